// The processors the process may use: the affinity mask, not the machine's count.
#include <gtest/gtest.h>

#include <vector>

#include "process_util.h"
#include "utils/processors.h"

namespace {

TEST(Processors, CountTheAffinityMaskOfTheCallingThread) {
    const std::vector<int> allowed = testutil::AllowedCpus();
    ASSERT_FALSE(allowed.empty());
    std::vector<std::vector<int>> masks = {{allowed.front()}, allowed};
    if (allowed.size() >= 3) masks.push_back({allowed[0], allowed[2]});  // not a contiguous range
    for (const std::vector<int>& mask : masks) {
        int seen = 0;
        testutil::RunPinned(mask, [&] { seen = utils::AvailableProcessors(); });
        EXPECT_EQ(seen, static_cast<int>(mask.size()));
    }
}

}  // namespace
