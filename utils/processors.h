#pragma once
// How many processors this process may run on.

namespace utils {

// The processors in the calling thread's affinity mask: what a tournament manager's
// "taskset", a container's cpuset or the user allowed, which may be fewer than the machine
// has. Falls back to the machine's count where the mask cannot be read; never below 1.
int AvailableProcessors();

}  // namespace utils
