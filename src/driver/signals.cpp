/*
 * Lets SIGHUP and SIGINT stop the program, and SIGQUIT and SIGUSR1 only report. The handlers share
 * volatile flags with the main program: while creating, an interrupt is just counted and noted for
 * interrupt_signalled; otherwise it ends the process. The create mode is copied at installation,
 * so the settings must be complete by then.
 */
#include "driver/signals.h"

#include <csignal>

#include "base/archive_stats.h"
#include "base/settings.h"

namespace trov {
namespace {

void (*volatile g_printer)() = nullptr;
volatile sig_atomic_t g_creating = 0;
volatile sig_atomic_t g_signalled = 0;

void print_statistics_now() {
    if (auto p = g_printer) p();
}

void install(int sig, void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(sig, &sa, nullptr);
}

void on_interrupt(int sig) {
    print_statistics_now();
    interrupt_count = interrupt_count + 1;
    g_signalled = 1;
    if (!g_creating) {
        // Not creating: end by the signal itself.
        signal(sig, SIG_DFL);
        // The signal is blocked while its handler runs, so the default action strikes on return.
        raise(sig);
    }
}

void on_statistics(int) { print_statistics_now(); }

// Installs only when the signal is not ignored (e.g. under nohup).
void install_unless_ignored(int sig, void (*handler)(int)) {
    struct sigaction old {};
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    // Ignoring first yields the old disposition with no gap in which the signal could kill.
    sigaction(sig, &ign, &old);
    if (old.sa_handler == SIG_IGN) return;
    install(sig, handler);
}

}  // namespace

void set_signal_statistics_printer(void (*printer)()) { g_printer = printer; }

bool interrupt_signalled() { return g_signalled != 0; }

void install_signal_handlers() {
    g_creating = settings().operation.create;
    install_unless_ignored(SIGHUP, on_interrupt);
    install_unless_ignored(SIGINT, on_interrupt);
    install_unless_ignored(SIGQUIT, on_statistics);
    install_unless_ignored(SIGUSR1, on_statistics);
}

}  // namespace trov
