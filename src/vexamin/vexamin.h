/*
 * Declares the checker's entry point, kept apart from main itself.
 */
#pragma once

namespace trov {
int vexamin_main(int argc, char** argv);
}
