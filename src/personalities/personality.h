#pragma once
#include "base/settings.h"

namespace trov {
// Personality chosen from the base name of the command.
Personality personality_for(const char* command_base_name);
CommandFamily family_of(Personality p);
const char* personality_title(Personality p);
}  // namespace trov
