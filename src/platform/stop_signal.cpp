/*
 * Installs one handler for three signals that just stores the signal's number in a flag, which
 * release_stop_signals leaves set.
 */
#include "platform/stop_signal.h"

#include <csignal>

namespace vortak::platform {

namespace {

// The handler can interrupt the program anywhere, so the flag is of the type that C++ lets a
// handler write.
volatile std::sig_atomic_t received = 0;

void on_stop_signal(int signal_number) {
    if (received == 0) received = signal_number;
}

void set_action(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a read that waits must give way
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

}  // namespace

void catch_stop_signals() { set_action(on_stop_signal); }
void release_stop_signals() { set_action(SIG_DFL); }
int stop_signal() { return received; }
void clear_stop_signal() { received = 0; }
void raise_stop_flag(int signal_number) { received = signal_number; }

}  // namespace vortak::platform
