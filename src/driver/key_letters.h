// Old-style key letters ("tar cvf a.tar dir"): the first argument's letters
// become options of their own before the personality parses the line, and
// the letters that take a value pick up the following arguments in order.
#pragma once

namespace trov {

// May replace *argc and *argv with a new vector; called once, after the
// personality was chosen. An "f" letter marks the archive as named by key
// letter (see io/buffer.h).
void rewrite_key_letters(int* argc, char*** argv);

}  // namespace trov
