// The settings a trov command line leaves, for the targets that run one
// over the archive held in memory: made once, with no defaults file, no
// FIFO process and no compression filter; and what each run resets.
#pragma once
#include <initializer_list>
#include <string>
#include <vector>

#include "base/archive_stats.h"
#include "base/messages.h"
#include "base/settings.h"
#include "driver/operations.h"
#include "driver/wiring.h"
#include "exit_trap.h"
#include "formats/checksum.h"
#include "formats/header_state.h"
#include "formats/pax/xheader.h"
#include "formats/tar/tcb_to_info.h"
#include "io/buffer.h"
#include "personalities/personality.h"

namespace command_settings {

// `trov OPTIONS -f ARCHIVE`, parsed; call once and keep the result.
inline trov::Settings parsed(std::initializer_list<const char*> options) {
    static std::string archive = "/proc/self/fd/" + std::to_string(exit_trap::input_fd());
    // The words outlive the parse: the run keeps pointers to them.
    static std::vector<char*> args;
    args.assign(1, const_cast<char*>("trov"));
    for (const char* o : options) args.push_back(const_cast<char*>(o));
    args.push_back(const_cast<char*>("-f"));
    args.push_back(archive.data());
    int argc = static_cast<int>(args.size());
    args.push_back(nullptr);
    char** argv = args.data();
    trov::remember_args(argc, argv);
    trov::wire_modules();
    trov::buffer_hooks().start_compression_filter = nullptr;
    trov::Settings& s = trov::mutable_settings();
    s.derived.defaults_file = "/dev/null";
    s.command_name = "trov";
    s.personality = trov::personality_for("trov");
    s.command_family = trov::family_of(s.personality);
    trov::parse_personality_options(&argc, &argv);
    s.fifo.use_fifo = 0;
    trov::close_pattern_list();
    return s;
}

// What a run of the header reader leaves behind for the next.
inline void reset_reading() {
    trov::reset_header_reader();
    trov::reset_conversion_warnings();
    trov::set_checksum_signed(false);
    trov::xhdr_reset_state();
    for (auto& p : trov::archive_stats().problems) p.store(0);
}

}  // namespace command_settings
