#include "utils/processors.h"

#ifdef _WIN32
#include <windows.h>
#elif defined(__EMSCRIPTEN__)
#include <emscripten.h>
#else
#include <sched.h>
#endif

#include <bit>
#include <cerrno>
#include <cstddef>
#include <thread>

namespace utils {

int AvailableProcessors() {
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
    return 1;  // the build without threads searches on its own one
#elif defined(__EMSCRIPTEN__)
    // The runtime's own count is the machine's; under Node the processors this process may run
    // on (its affinity, as natively) where Node can say (18.14 on), as a browser says.
    const int host = MAIN_THREAD_EM_ASM_INT({
        if (typeof process == "object" && typeof require == "function") {
            const os = require("os");
            return os.availableParallelism ? os.availableParallelism() : os.cpus().length;
        }
        return navigator.hardwareConcurrency || 1;
    });
    if (host > 0) return host;
#elif defined(__linux__)
    // The kernel refuses a mask smaller than its own (EINVAL): grow it for machines with more
    // processors than a cpu_set_t holds.
    for (size_t cpus = CPU_SETSIZE; cpus <= (size_t{1} << 20); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (!set) break;
        const size_t bytes = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(bytes, set);
        const bool read = sched_getaffinity(0, bytes, set) == 0;
        const bool tooSmall = !read && errno == EINVAL;
        const int count = read ? CPU_COUNT_S(bytes, set) : 0;
        CPU_FREE(set);
        if (count > 0) return count;
        if (!tooSmall) break;
    }
#elif defined(_WIN32)
    // The process's mask (as `start /affinity` sets it); a process over several processor
    // groups gets none, and the machine's count stands.
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
        return std::popcount(static_cast<unsigned long long>(process));
#endif
    const unsigned machine = std::thread::hardware_concurrency();
    return machine > 0 ? static_cast<int>(machine) : 1;
}

}  // namespace utils
