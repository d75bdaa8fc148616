#include "utils/event_loop.h"

#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
#include <emscripten.h>

#include <chrono>
#endif

namespace utils {

#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)

namespace {

// A turn of the host's event loop through Asyncify: the stack is put aside, the host runs the
// tasks that have come (a message from the page, a chunk of standard input), and the program
// goes on. setImmediate under Node; elsewhere a message to a channel of its own, which a
// browser does not hold back the way it holds back nested timers (by 4 ms at least).
// clang-format off
EM_ASYNC_JS(void, hostTurn, (int restMs), {
    await new Promise(resume => {
        if (restMs > 0) {
            setTimeout(resume, restMs);
        } else if (typeof setImmediate == "function") {
            setImmediate(resume);
        } else {
            if (!Module.turnChannel) {
                Module.turnChannel = new MessageChannel();
                Module.turnChannel.port1.onmessage = () => Module.turnResume();
            }
            Module.turnResume = resume;
            Module.turnChannel.port2.postMessage(0);
        }
    });
});
// clang-format on

// How long the work may hold the thread between two turns: short enough for "stop" to be
// taken at once, long enough for the turns to cost nothing that shows.
constexpr auto TurnInterval = std::chrono::milliseconds(10);

std::function<void()> turnHandler;
std::chrono::steady_clock::time_point lastTurn{};
bool inTurn = false;

void turn(int restMs) {
    inTurn = true;
    hostTurn(restMs);
    lastTurn = std::chrono::steady_clock::now();
    if (turnHandler) turnHandler();
    inTurn = false;
}

}  // namespace

void TakeTurn() {
    if (inTurn || std::chrono::steady_clock::now() - lastTurn < TurnInterval) return;
    turn(0);
}

void WaitATurn() {
    if (!inTurn) turn(1);
}

void SetTurnHandler(std::function<void()> handler) { turnHandler = std::move(handler); }

#else

void WaitATurn() {}

void SetTurnHandler(std::function<void()>) {}

#endif

}  // namespace utils
