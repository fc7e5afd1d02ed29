#include "personalities/personality.h"

#include <cstring>

namespace trov {

Personality personality_for(const char* name) {
    if (name[0] == 'g') return Personality::gnutar;
    if (std::strcmp(name, "suntar") == 0) return Personality::suntar;
    if (std::strcmp(name, "tcpio") == 0) return Personality::cpio;
    if (std::strcmp(name, "tpax") == 0) return Personality::pax;
    if (std::strcmp(name, "trov") == 0) return Personality::own;
    if (name[0] == 't') return Personality::suntar;
    if (name[0] == 'c') return Personality::cpio;
    if (name[0] == 'p') return Personality::pax;
    return Personality::own;
}

CommandFamily family_of(Personality p) {
    switch (p) {
    case Personality::pax: return CommandFamily::pax;
    case Personality::cpio: return CommandFamily::cpio;
    default: return CommandFamily::tar_like;
    }
}

const char* personality_title(Personality p) {
    switch (p) {
    case Personality::own: return "trov";
    case Personality::suntar: return "Solaris tar";
    case Personality::gnutar: return "GNU tar";
    case Personality::pax: return "pax";
    case Personality::cpio: return "cpio";
    }
    return "?";
}

}  // namespace trov
