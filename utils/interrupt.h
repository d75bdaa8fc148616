#pragma once
// Waiting for an interrupt (Ctrl+C, SIGINT) or a termination request (SIGTERM; on Windows
// Ctrl+Break and closing the console) instead of being ended by it, so that a long run can
// finish cleanly.

namespace utils {

// Which request arrived; EndByRequest takes it back.
struct InterruptRequest {
    int code;
};

// From now on the two requests no longer end the process: they wait for WaitForInterrupt.
// Call before the process starts any other thread (POSIX threads inherit the choice).
void HoldInterrupts();

// Blocks until a request arrives and returns it. Only one thread should wait.
InterruptRequest WaitForInterrupt();

// Ends the process as the request would have ended it without HoldInterrupts.
[[noreturn]] void EndByRequest(InterruptRequest request);

}  // namespace utils
