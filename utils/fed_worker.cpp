#include "utils/fed_worker.h"

#include <exception>
#include <thread>

#include "utils/channel.h"
#include "utils/event_loop.h"

namespace utils {

void RunFedWorker(int count, const std::function<void(const NextItem& next)>& work) {
    if constexpr (!HasThreads) {
        int item = 0;
        work([&]() -> std::optional<int> {
            if (item == count) return std::nullopt;
            return item++;
        });
        return;
    }
    Channel<int> items(0);
    WaitGroup done;
    done.Add(1);
    std::exception_ptr failure;
    std::thread worker([&] {
        struct Finish {
            WaitGroup& group;
            ~Finish() { group.Done(); }
        } finish{done};
        try {
            work([&] { return items.Receive(); });
        } catch (...) {
            // The failure must not escape this thread, which would end the process. The items
            // still to come are taken and dropped, and it is raised on the calling thread.
            failure = std::current_exception();
            while (items.Receive()) {
            }
        }
    });
    for (int item = 0; item < count; ++item) items.Send(item);
    items.Close();
    done.Wait();
    worker.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace utils
