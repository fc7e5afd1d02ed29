// Second threads that take no signals: the handlers count interrupts and
// print statistics in the main thread, which they must find there.
#pragma once
#include <pthread.h>
#include <signal.h>

#include <thread>
#include <utility>

namespace trov {

// The started thread (never destroyed by the caller's exit, so that exit
// with it running is no error), or null when it cannot be started.
template <class Fn, class... Args>
std::thread* start_quiet_thread(Fn&& fn, Args&&... args) {
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    std::thread* t = nullptr;
    try {
        t = new std::thread(std::forward<Fn>(fn), std::forward<Args>(args)...);
    } catch (...) {
        t = nullptr;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return t;
}

// Waits for the thread to end and forgets it.
inline void join_quiet_thread(std::thread*& t) {
    t->join();
    delete t;
    t = nullptr;
}

}  // namespace trov
