#pragma once
// The host's event loop, in the one build that has no threads of its own: WebAssembly without
// threads, in a browser's worker or under Node. There, input only arrives while the program has
// handed control back to its host, so work that takes long (a search, a wait for "stop") gives
// the event loop a turn now and then, where it looks at its cancellation token anyway. In every
// other build there is nothing to do: TakeTurn is empty and inlined away.
#include <functional>

namespace utils {

#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
inline constexpr bool HasThreads = false;
// Gives the event loop a turn when the last one was a few milliseconds ago (nothing
// otherwise), then runs the turn handler. Not reentrant: a call from the handler returns at once.
void TakeTurn();
#else
inline constexpr bool HasThreads = true;
inline void TakeTurn() {}
#endif

// Without threads: gives the event loop a turn now, and rests about a millisecond in it, for a
// wait that has nothing to compute; then runs the turn handler. With threads, never called.
void WaitATurn();
// Without threads: what runs after each turn (the front end takes the lines that came in it).
// An empty handler removes it. With threads, never called.
void SetTurnHandler(std::function<void()> handler);

}  // namespace utils
