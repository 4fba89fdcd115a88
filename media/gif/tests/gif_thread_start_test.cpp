// Split workers the system refuses to start: their shares run on the calling
// thread and the pictures come out the same.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "GifObj.h"
#include "winport.h"

namespace {

struct Made {
    std::vector<uint8_t> index;
    std::vector<uint32_t> raw;
    int32_t workers;
};

// Colour mapping and raw-image expansion of one picture, the two split runs
// of the GIF object.
Made MakeAndExpand(const std::vector<uint32_t>& rgba, int w, int h)
{
    CGifObj gif;
    gif.AddImageObj();
    gif.MakeOptimalColorTbl(-1, const_cast<uint32_t*>(rgba.data()), w, h, 8, 0);
    gif.MakeImageCode(0, const_cast<uint32_t*>(rgba.data()), w, h, 0, 0);
    Made m{gif.GetImageObj(0)->index, gif.GetRawImage(0), gif.GetLastWorkerCount()};
    return m;
}

TEST(GifThreadStart, RefusedSplitWorkersLeaveTheWorkToTheCaller)
{
    const int W = 301, H = 97;
    std::mt19937 rng(7);
    std::vector<uint32_t> rgba(size_t(W * H));
    for (uint32_t& v : rgba) v = 0xFF000000u | (rng() & 0x3F3F3Fu) * 3;
    const Made want = MakeAndExpand(rgba, W, H);
    SYSTEM_INFO si{};
    GetSystemInfo(&si);
    const int32_t shares = int32_t(std::clamp<uint32_t>(si.dwNumberOfProcessors, 1, 32));
    struct Case {
        int refused, startedBeforeRefusal;
        int32_t workers;  // threads that ran shares, the caller included
    } cases[] = {{-1, 0, 1}, {1, 1, shares}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.startedBeforeRefusal << " started before the refusal");
        CThreadStartRefusalForTest refusal(c.refused, c.startedBeforeRefusal);
        const Made got = MakeAndExpand(rgba, W, H);
        EXPECT_EQ(got.index, want.index);
        EXPECT_EQ(got.raw, want.raw);
        EXPECT_EQ(got.workers, c.workers);
    }
}

}  // namespace
