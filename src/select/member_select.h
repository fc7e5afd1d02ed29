// Which members a reading run works on. Until the pattern lists arrive,
// file arguments select a member whose name equals one of them or lies
// beneath one (a directory argument selects its contents).
#pragma once

namespace trov {

void add_selection_argument(const char* name);
bool selection_arguments_given();
bool member_selected(const char* name);
void clear_selection();

}  // namespace trov
