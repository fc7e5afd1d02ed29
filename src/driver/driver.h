// Program entry of trov: personality choice, start-up, one run, exit.
#pragma once

namespace trov {
[[noreturn]] int driver_main(int argc, char** argv);
}
