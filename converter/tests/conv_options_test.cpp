// The command line and the platform reader's rotation setting: parsing only
// fills the settings record; the run applies -rn to the reader itself.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AvfMovie.h"
#include "ConvOptions.h"
#include "drivers_support.h"

namespace {

using namespace zemconv;

// Restores the reader's process-wide rotation mode whatever a case leaves.
class RotationModeGuard {
public:
    RotationModeGuard() : m_saved(g_RotationMode) {}
    ~RotationModeGuard() { g_RotationMode = m_saved; }

private:
    int32_t m_saved;
};

std::vector<const char*> Argv(const std::vector<std::string>& args)
{
    std::vector<const char*> argv{"ZEMConv"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    return argv;
}

// A value the converter never sets, so any write shows.
constexpr int32_t kUntouched = 3;

TEST(ConvOptions, ParsingLeavesTheReaderSettingAlone)
{
    struct Case {
        std::vector<std::string> args;
        int32_t goesOn;
        uint8_t norotation;
    } cases[] = {
        {{"-rn", "-i", "in.mp4", "out.zem"}, 1, 1},
        {{"-i", "in.mp4", "-RN"}, 1, 1},  // options are matched in any case
        {{"-i", "in.mp4", "out.zem"}, 1, 0},
        {{"-rn", "-bogus", "out.zem"}, 0, 1},  // refused after -rn was read
        {{"-rn", "-version"}, 0, 1},
    };
    RotationModeGuard guard;
    for (const Case& c : cases) {
        SCOPED_TRACE(drvtest::Label(c.args));
        g_RotationMode = kUntouched;
        auto param = std::make_unique<tagConvParam>();
        InitConvParam(param.get());
        std::vector<const char*> argv = Argv(c.args);
        int32_t status = -1;
        EXPECT_EQ(ReadConvOptions(static_cast<int>(argv.size()), argv.data(), param.get(), &status), c.goesOn);
        EXPECT_EQ(param->norotation, c.norotation);
        EXPECT_EQ(g_RotationMode, kUntouched);
    }
}

// A run sets the reader's mode from its own options only: -rn of one run
// does not stay for the next.
TEST(ConvOptions, EachRunAppliesItsOwnRotationOption)
{
    RotationModeGuard guard;
    const std::string missing = avftest::Scratch("no such movie.mp4");
    struct Case {
        std::vector<std::string> args;
        int32_t mode;
    } cases[] = {
        {{"-rn", "-i", missing}, 1},
        {{"-i", missing}, 0},
        {{"-i", missing, "-rn"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(drvtest::Label(c.args));
        g_RotationMode = kUntouched;
        auto param = std::make_unique<tagConvParam>();
        std::vector<const char*> argv = Argv(c.args);
        RunZemConv(static_cast<int>(argv.size()), argv.data(), param.get());
        EXPECT_EQ(g_RotationMode, c.mode);
    }
}

// The option still reaches the reader: a movie whose track says "turn 90
// degrees" lists upright (sides exchanged) unless -rn is given.
TEST(ConvOptions, NoRotationListsThePicturesAsStored)
{
    if (avftest::FindTool("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is needed for the rotated movie";
    const std::string flat = avftest::Scratch("flat64x32.mp4");
    const std::string turned = avftest::Scratch("turned64x32.mp4");
    ASSERT_TRUE(avftest::Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x32:rate=10", "-t", "0.3", "-c:v", "mpeg4",
                                 flat}));
    // The display matrix is written only when the stream is copied.
    ASSERT_TRUE(avftest::Ffmpeg({"-i", flat, "-c", "copy", "-metadata:s:v", "rotate=90", turned}));
    const struct {
        std::vector<std::string> args;
        const char* size;
    } cases[] = {
        {{"-i", turned}, " 32x64 "},
        {{"-rn", "-i", turned}, " 64x32 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(drvtest::Label(c.args));
        const drvtest::RunResult r = drvtest::RunConv(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find(c.size), std::string::npos) << r.out;
    }
}

}  // namespace
