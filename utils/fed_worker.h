#pragma once
// A worker thread fed one item at a time: the start-up's magic search runs on one, so that its
// random draws come in the order the items are handed over, whatever else runs. Where the
// program has no threads (the WebAssembly build without them), the work runs on the calling
// thread, over the same items in the same order, with the same outcome.
#include <functional>
#include <optional>

namespace utils {

// The next item for the work, or nullopt once every item has been taken.
using NextItem = std::function<std::optional<int>()>;

// Runs work(next) on a worker thread of its own, handing it the items 0 .. count - 1 through a
// rendezvous queue, and returns once the work has ended. A failure of the work (memory running
// out, say) does not end the process: the items still to come are dropped, and it is raised
// here, on the calling thread.
void RunFedWorker(int count, const std::function<void(const NextItem& next)>& work);

}  // namespace utils
