// ZEM stream copy end to end: the copied picture packets are the input's
// own (ffmpeg's framemd5 of both, and ffprobe's key flags).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ZemFrontEnd.h"
#include "drivers_support.h"

namespace {

using drvtest::Fixture;
using drvtest::Range;
using drvtest::RunConv;

// MD5 of every picture packet, in file order.
std::vector<std::string> PacketHashes(const std::string& path)
{
    std::string out;
    avftest::RunTool({avftest::FindTool("ffmpeg"), "-v", "error", "-i", path, "-map", "0:v", "-c", "copy", "-f",
                      "framemd5", "-"},
                     &out);
    std::vector<std::string> hashes;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        hashes.push_back(line.substr(line.rfind(',') + 1));
    }
    return hashes;
}

std::vector<bool> KeyFlags(const std::string& path)
{
    std::string out;
    avftest::RunTool({avftest::FindTool("ffprobe"), "-v", "error", "-select_streams", "v:0", "-show_entries",
                      "packet=flags", "-of", "csv=p=0", path},
                     &out);
    std::vector<bool> keys;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) keys.push_back(line[0] == 'K');
    return keys;
}

class ZemCopy : public testing::Test {
protected:
    void SetUp() override
    {
        if (!ZemFrontEndHasDecoder()) GTEST_SKIP() << "ZEM decode thread not in this build";
        const std::string n25 = Fixture("n25.mp4");
        ASSERT_FALSE(n25.empty());
        // 100 pictures, a key frame every 10.
        ASSERT_EQ(RunConv({"-y", "-i", n25, "-vcodec", "ZEM2-YV12", "-vk", "10", in}).status, 0);
        ASSERT_EQ(RunConv({"-y", "-i", n25, "-t", "1", "-vcodec", "ZEM3-YV12", other}).status, 0);
        inHashes = PacketHashes(in);
        ASSERT_EQ(inHashes.size(), 100u);
    }
    const std::string in = avftest::Scratch("copy_in.zem");
    const std::string other = avftest::Scratch("copy_other.zem");
    const std::string out = avftest::Scratch("copy_out.zem");
    const std::string back = avftest::Scratch("copy_back.mp4");
    std::vector<std::string> inHashes;
};

struct CopyCase {
    std::vector<std::string> args;
    int first, count;  // input pictures in the output
    int copiedFrom;    // first input packet copied as it stands
};

void CheckCopies(const std::string& in, const std::string& out, const std::string& back,
                 const std::vector<std::string>& inHashes, const std::vector<CopyCase>& cases)
{
    for (const CopyCase& c : cases) {
        std::vector<std::string> args{"-y", "-i", in, "-vcodec", "copy"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(out);
        const drvtest::RunResult r = RunConv(args);
        ASSERT_EQ(r.status, 0) << r.out;
        const std::vector<std::string> got = PacketHashes(out);
        ASSERT_EQ(got.size(), static_cast<size_t>(c.count));
        for (int i = c.copiedFrom; i < c.first + c.count; ++i)
            EXPECT_EQ(got[static_cast<size_t>(i - c.first)], inHashes[static_cast<size_t>(i)]) << i;
        const std::vector<bool> keys = KeyFlags(out);
        ASSERT_FALSE(keys.empty());
        EXPECT_TRUE(keys[0]);
        ASSERT_EQ(RunConv({"-y", "-i", out, back}).status, 0);
        EXPECT_EQ(drvtest::FrameNumbers(back), Range(c.first, c.count));
    }
}

TEST_F(ZemCopy, PacketsAreCopied)
{
    CheckCopies(in, out, back, inHashes,
                {
                    {{}, 0, 100, 0},
                    {{"-ss", "2"}, 50, 50, 50},  // starts on a key frame
                    {{"-ss", "2", "-t", "1"}, 50, 25, 50},
                });
}

// The pictures before the first key frame are encoded again, and the copied
// chunks that follow never overtake them in the file.
TEST_F(ZemCopy, PicturesBeforeTheFirstKeyFrameAreEncodedAgain)
{
    CheckCopies(in, out, back, inHashes,
                {
                    {{"-ss", "1.3"}, 32, 68, 40},  // 32..39 encoded again up to key frame 40
                    {{"-ss", "1.3", "-t", "1"}, 32, 25, 40},
                });
}

TEST_F(ZemCopy, JoinsAndKeepsASoundStream)
{
    ASSERT_EQ(RunConv({"-y", "-i", in, "-i", in, "-vcodec", "copy", out}).status, 0);
    std::vector<std::string> twice = inHashes;
    twice.insert(twice.end(), inHashes.begin(), inHashes.end());
    EXPECT_EQ(PacketHashes(out), twice);
    EXPECT_NE(RunConv({"-i", out}).out.find(" Time: 8.00Sec"), std::string::npos);
    // -an: the sound stream is still there (44100 Hz stereo ZE-ADPCM).
    ASSERT_EQ(RunConv({"-y", "-i", in, "-an", "-vcodec", "copy", out}).status, 0);
    EXPECT_NE(RunConv({"-i", out}).out.find(" Audio: 44100Hz 2Ch 4Bit\n"), std::string::npos);
    ASSERT_EQ(RunConv({"-y", "-i", in, "-ar", "22050", "-ac", "1", "-as", "16", "-vcodec", "copy", out}).status, 0);
    EXPECT_NE(RunConv({"-i", out}).out.find(" Audio: 22050Hz 1Ch 16Bit\n"), std::string::npos);
}

TEST_F(ZemCopy, Refusals)
{
    const std::string n25 = Fixture("n25.mp4");
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        // A movie that is no ZEM file has no chunks a copy could take.
        {{"-i", n25}, "Copy Needs Same Codec, Size And FPS (" + n25 + ")\n"},
        {{"-i", n25, "-i", in}, "Copy Needs Same Codec, Size And FPS (" + n25 + ")\n"},
        {{"-i", in, "-i", n25}, "Copy Needs Same Codec, Size And FPS (" + n25 + ")\n"},
        {{"-i", in, "-i", other}, "Copy Needs Same Codec, Size And FPS (" + other + ")\n"},
        {{"-i", in, "-s", "32x24"}, "Copy Can't Change Size (32x24)\n"},
        {{"-i", in, "-ss", "4"}, "Illegal Start Time 4.00 Sec\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-vcodec", "copy", out});
        std::remove(out.c_str());
        const drvtest::RunResult r = RunConv(args);
        EXPECT_EQ(r.status, 255) << c.out;
        EXPECT_EQ(r.out, c.out);
        // Refused before anything is written: no file is left.
        EXPECT_FALSE(std::ifstream(out).good()) << c.out;
    }
    // The same size given with -s is no change.
    EXPECT_EQ(RunConv({"-y", "-i", in, "-s", "64x48", "-vcodec", "copy", out}).status, 0);
}

}  // namespace
