/*
 * Selects which command line the program imitates and sends each request to the matching front
 * end. The base name of the command gives the personality; parsing, usage and the walk formats
 * then switch on the personality held in the settings, so it has to be stored there before they
 * are called.
 */
#include "personalities/personality.h"

#include <cstring>

#include "driver/options/own_options.h"
#include "personalities/cpio.h"
#include "personalities/gnu_tar.h"
#include "personalities/pax.h"
#include "personalities/solaris_tar.h"

namespace trov {

// The full names are compared before the first letters, since trov, tcpio and tpax would otherwise
// be taken for suntar by their t. An empty name matches nothing and gives the program's own
// personality.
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

void parse_personality_options(int* argc, char*** argv) {
    switch (settings().personality) {
    case Personality::suntar: parse_solaris_tar_options(*argc, *argv); return;
    case Personality::gnutar: parse_gnu_tar_options(argc, argv); return;
    case Personality::pax: parse_pax_options(argc, argv); return;
    case Personality::cpio: parse_cpio_options(argc, argv); return;
    default: parse_own_options(*argc, *argv); return;
    }
}

// The cases have no break, so each usage function must end the program or control would run into
// the next one.
void personality_usage(int code) {
    switch (settings().personality) {
    case Personality::suntar: solaris_tar_usage(code);
    case Personality::gnutar: gnu_tar_usage(code);
    case Personality::pax: pax_usage(code);
    case Personality::cpio: cpio_usage(code);
    default: own_usage(code);
    }
}

const char* personality_walk_format() {
    switch (settings().personality) {
    case Personality::suntar: return solaris_tar_walk_format();
    case Personality::gnutar: return gnu_tar_walk_format();
    case Personality::pax: return pax_walk_format();
    case Personality::cpio: return cpio_walk_format();
    default: return walk_option_format();
    }
}

const char* personality_chdir_format() {
    return settings().personality == Personality::gnutar ? "C*,directory*" : "C*";
}

}  // namespace trov
