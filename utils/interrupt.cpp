#include "utils/interrupt.h"

#include <csignal>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#else
#include <pthread.h>
#include <signal.h>
#endif

namespace utils {

#ifdef _WIN32

namespace {

std::mutex requestMutex;
std::condition_variable requestArrived;
std::deque<DWORD> requests;

// Runs on a thread of its own that the system starts for each event.
BOOL WINAPI onConsoleEvent(DWORD event) {
    {
        std::lock_guard lock(requestMutex);
        requests.push_back(event);
    }
    requestArrived.notify_one();
    // Closing the console ends the process once this returns: give the waiter the time the
    // system allows to finish, until the process ends by itself.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) Sleep(INFINITE);
    return TRUE;
}

}  // namespace

void HoldInterrupts() { SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

InterruptRequest WaitForInterrupt() {
    std::unique_lock lock(requestMutex);
    requestArrived.wait(lock, [] { return !requests.empty(); });
    const DWORD event = requests.front();
    requests.pop_front();
    return InterruptRequest{static_cast<int>(event)};
}

void EndByRequest(InterruptRequest) {
    // The status the system's own handler ends a console process with.
    ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

#else

namespace {

sigset_t heldSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

void HoldInterrupts() {
    // Blocked here and in every thread started from now on, the signals stay pending until
    // sigwait takes them.
    const sigset_t set = heldSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

InterruptRequest WaitForInterrupt() {
    const sigset_t set = heldSignals();
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) == 0) return InterruptRequest{sig};
    }
}

void EndByRequest(InterruptRequest request) {
    std::signal(request.code, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, request.code);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    std::raise(request.code);
    std::_Exit(128 + request.code);  // not reached: the default action ends the process
}

#endif

}  // namespace utils
