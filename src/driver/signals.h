#pragma once

namespace trov {
// SIGHUP/SIGINT stop (after the current argument when creating); SIGQUIT
// and SIGUSR1 print the statistics and continue.
void install_signal_handlers();
// Async-signal-safe statistics printer (the archive buffer's, installed by
// driver/wiring.cpp).
void set_signal_statistics_printer(void (*printer)());
// True once SIGHUP or SIGINT arrived (error-control aborts raise the
// interrupt count too, but interrupt nothing).
bool interrupt_signalled();
}  // namespace trov
