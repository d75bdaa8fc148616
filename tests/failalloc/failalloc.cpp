// An LD_PRELOAD library that makes one chosen heap allocation fail, so that tests can walk a
// failure through every allocation a run makes and watch how the program copes. glibc only:
// it forwards to glibc's own allocator entry points. Not for the sanitizer builds, whose
// runtimes replace the allocator themselves.
//
// Threads are numbered in the order of their first allocation: 0 is the main thread, which
// allocates before any other exists. Settings, from the environment:
//   FAILALLOC_THREAD=T  the thread whose allocation fails
//   FAILALLOC_INDEX=K   which of its allocations fails, counting from 0 (unset: none fails)
//   FAILALLOC_COUNTS=F  a file of at least sizeof(FailallocCounts) bytes, shared with the
//                       caller: each thread's allocation count so far, and whether the chosen
//                       allocation was failed. It outlives a process that ends without exit
//                       handlers (_Exit).
// Nothing here allocates: malloc is called before the C runtime is fully up.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "failalloc.h"

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
}

namespace {

FailallocCounts localCounts;  // when no file is shared
FailallocCounts* counts = nullptr;
std::atomic<int> nextThread{0};
int failThread = -1;
uint64_t failIndex = 0;
bool failing = false;
__attribute__((tls_model("initial-exec"))) thread_local int threadNumber = -1;

long envNumber(const char* name, bool& set) {
    const char* text = getenv(name);
    set = text != nullptr && *text != '\0';
    return set ? atol(text) : 0;
}

// First called from the main thread's first allocation, before any other thread exists.
void configure() {
    counts = &localCounts;
    if (const char* path = getenv("FAILALLOC_COUNTS")) {
        const int fd = open(path, O_RDWR);
        if (fd >= 0) {
            void* shared = mmap(nullptr, sizeof(FailallocCounts), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            close(fd);
            if (shared != MAP_FAILED) counts = static_cast<FailallocCounts*>(shared);
        }
    }
    bool threadSet = false, indexSet = false;
    failThread = static_cast<int>(envNumber("FAILALLOC_THREAD", threadSet));
    failIndex = static_cast<uint64_t>(envNumber("FAILALLOC_INDEX", indexSet));
    failing = threadSet && indexSet;
}

// Counts this allocation; true when it is the one to fail.
bool shouldFail() {
    if (counts == nullptr) configure();
    if (threadNumber < 0) threadNumber = nextThread.fetch_add(1, std::memory_order_relaxed);
    if (threadNumber >= FailallocMaxThreads) return false;
    const uint64_t index = __atomic_fetch_add(&counts->allocations[threadNumber], 1, __ATOMIC_RELAXED);
    if (!failing || threadNumber != failThread || index != failIndex) return false;
    __atomic_store_n(&counts->failed, 1, __ATOMIC_RELAXED);
    return true;
}

}  // namespace

extern "C" {

void* malloc(size_t n) {
    if (shouldFail()) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(n);
}

void* calloc(size_t count, size_t n) {
    if (shouldFail()) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_calloc(count, n);
}

void* realloc(void* p, size_t n) {
    if (shouldFail()) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_realloc(p, n);
}

void* memalign(size_t alignment, size_t n) {
    if (shouldFail()) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_memalign(alignment, n);
}

void* aligned_alloc(size_t alignment, size_t n) { return memalign(alignment, n); }

int posix_memalign(void** out, size_t alignment, size_t n) {
    if (shouldFail()) return ENOMEM;
    void* p = __libc_memalign(alignment, n);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}

}  // extern "C"
