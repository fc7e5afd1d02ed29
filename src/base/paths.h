// Tests on path names shared by extraction and find expressions.
#pragma once

namespace trov {

// True when a component of path is "..".
bool has_dotdot(const char* path);

}  // namespace trov
