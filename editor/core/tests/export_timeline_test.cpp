// The movie export's timeline clock on two ZEM clips whose sound is not a
// whole number of blocks (1.2 s is 12.9 blocks of 4096 samples): every
// item's sound is written to its last sample and the next item's follows
// at once (no silent block at the cut, no item made longer), the pictures
// keep their place beside it, and a split export is the one-part export
// sample for sample.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CutClips.h"
#include "EditorConfig.h"
#include "EditorState.h"
#include "ZemExport.h"

using namespace zemcut;

using namespace cuttest;

class ExportTimeline : public CutExportTest {
protected:
    void SetUp() override
    {
        CutExportTest::SetUp();
        UseExportDefaults();
    }

    CutContent Export(const std::string& out, int parts)
    {
        EditorState().m_Config.m_ZemSplitEncode = parts > 1;
        EditorState().m_Config.m_ZemSplitNum = static_cast<uint8_t>(parts);
        EXPECT_TRUE(Run([this](const char* p) { return StartZemExport(*app, p); }, out, -1.0, -1.0).empty());
        return ReadCut(out);
    }
};

TEST_F(ExportTimeline, EveryItemsSoundToItsLastSampleAndSplitEqualsOnePart)
{
    const std::string a = dir + "/a.zem", b = dir + "/b.zem";
    std::vector<uint8_t> pa, pb;
    ASSERT_TRUE(WriteClip(a, 30, Sound::Pcm, 1, &pa));
    ASSERT_TRUE(WriteClip(b, 30, Sound::Pcm, 2, &pb));
    ASSERT_TRUE(Add(a));
    ASSERT_TRUE(Add(b));
    std::vector<uint8_t> both = pa;
    both.insert(both.end(), pb.begin(), pb.end());
    ASSERT_EQ(both.size(), static_cast<size_t>(2.4 * kRate) * 4);

    std::vector<int32_t> numbers = Range(0, 29);
    const std::vector<int32_t> second = Range(0, 29);
    numbers.insert(numbers.end(), second.begin(), second.end());
    for (int parts : {1, 3}) {
        SCOPED_TRACE(std::to_string(parts) + " parts");
        const CutContent c = Export(dir + "/out" + std::to_string(parts) + ".zem", parts);
        ASSERT_TRUE(c.ok);
        // The sound of both clips, sample for sample, and nothing more.
        ASSERT_EQ(c.sound.size(), both.size());
        size_t firstDiff = both.size();
        for (size_t k = 0; k < both.size() && firstDiff == both.size(); ++k)
            if (c.sound[k] != both[k]) firstDiff = k;
        EXPECT_EQ(firstDiff, both.size()) << "at " << firstDiff / 4.0 / kRate << " s";
        // Each picture in its place: 30 of each clip at 25 fps.
        EXPECT_EQ(c.numbers, numbers);
    }
}
