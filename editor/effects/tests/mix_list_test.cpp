// The mixer list file over WAV files written here: the exact bytes written,
// a round trip, a table of value lines, and damaged files (refused before
// the mixer changes, or stopped with the entries read so far kept).
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "AudioTestFiles.h"
#include "MixAudio.h"
#include "MixList.h"
#include "avf_test_support.h"

using namespace zemcut;

namespace {

// c.wav is the odd one out: mono, at 22050, and 2.0 seconds long, the length the round trip checks
// after loading. The chain stops at the first write that fails and returns false.
bool MakeFiles(const std::string& dir)
{
    return audiotest::WriteConstWav(dir + "/a.wav", 2, 44100, 16, 1000, 1.0) &&
           audiotest::WriteConstWav(dir + "/b.wav", 2, 44100, 16, 2000, 0.5) &&
           audiotest::WriteConstWav(dir + "/c.wav", 1, 22050, 16, 3000, 2.0);
}

std::string Dir() { return avftest::FixtureDir("mix_list_v1", MakeFiles); }
std::string File(const std::string& name) { return Dir() + "/" + name; }

// Binary mode hands back the bytes as stored, which the exact comparison of a saved list needs. A
// file that cannot be opened gives an empty string.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Reads `text` as a list file into mix.
MixListRead ReadText(const std::string& text, CMixAudio& mix, std::string* failed = nullptr)
{
    // The stream reads straight from the memory of `text`, so it is closed before the string can
    // go away. Mode "r" only reads, so the const_cast leads to no write into the string.
    FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    EXPECT_NE(f, nullptr);
    const MixListRead r = ReadMixList(f, mix, failed);
    std::fclose(f);
    return r;
}

// The count is written as given, so a test can claim more entries than it supplies, or a negative
// number.
std::string Head(int count) { return std::string(kMixListHeader) + "\n" + std::to_string(count) + "\n"; }

TEST(MixList, SavesExactBytesAndReadsThemBack)
{
    CMixAudio mix;
    ASSERT_TRUE(mix.AddFile(File("a.wav").c_str(), -1));
    ASSERT_TRUE(mix.AddFile(File("b.wav").c_str(), -1));
    ASSERT_TRUE(mix.AddFile(File("c.wav").c_str(), -1));
    // A third is saved with three decimals as 0.333, so 0.333 is all the reader can give back.
    // Entry 0 gets no volume here; the 100 in its saved line is what AddFile left there.
    mix.SetStartSec(0, 1.0 / 3.0);
    mix.SetStartSec(1, 2.5);
    mix.SetVolume(1, 70);
    mix.SetStartSec(2, 0.0);
    mix.SetVolume(2, 250);
    const std::string out = Dir() + "/saved.zeal";
    ASSERT_TRUE(SaveMixListFile(out.c_str(), mix));
    const std::string want = std::string(kMixListHeader) + "\n3\n#" + File("a.wav") + "\n>0.333:100:\n#" +
                             File("b.wav") + "\n>2.500:70:\n#" + File("c.wav") + "\n>0.000:250:\n";
    EXPECT_EQ(ReadAll(out), want);
    EXPECT_EQ(std::string(kMixListHeader).size() + 1, 57u);

    CMixAudio back;
    std::string failed;
    ASSERT_EQ(LoadMixListFile(out.c_str(), back, &failed), MixListRead::Ok);
    ASSERT_EQ(back.GetFileNum(), 3);
    EXPECT_DOUBLE_EQ(back.GetStartSec(0), 0.333);
    EXPECT_DOUBLE_EQ(back.GetStartSec(1), 2.5);
    EXPECT_EQ(back.GetVolume(1), 70);
    EXPECT_EQ(back.GetVolume(2), 250);
    // The list holds no length, so this one comes from the sound file, opened again during the
    // load.
    EXPECT_NEAR(back.GetLengthSec(2), 2.0, 0.01);
    EXPECT_STREQ(back.GetPath(2), File("c.wav").c_str());
}

TEST(MixList, SaveIntoMissingFolderFails)
{
    CMixAudio mix;
    EXPECT_FALSE(SaveMixListFile((Dir() + "/no/such/dir/x.zeal").c_str(), mix));
}

TEST(MixList, ValueLines)
{
    // The volume is read as a floating-point number and cut toward zero: 70.9 gives 70, -70.9
    // gives -70. Beyond 32 bits it stops at the nearest limit, and nan gives 0. Without its
    // closing colon it counts as 0. A start that is no number gives 0.0 and does not spoil the
    // volume after it.
    struct Case {
        const char* value;
        double start;
        int32_t volume;
    } cases[] = {
        {">1.000:70.9:", 1.0, 70},
        {">1.000:70", 1.0, 0},
        {">1.000:1e12:", 1.0, INT32_MAX},
        {">1.000:nan:", 1.0, 0},
        {">1.000:inf:", 1.0, INT32_MAX},
        {">1.000:-1e12:", 1.0, INT32_MIN},
        {">2.5:-70.9:", 2.5, -70},
        {">x:50:", 0.0, 50},
        {">", 0.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        CMixAudio mix;
        ASSERT_EQ(ReadText(Head(1) + "#" + File("a.wav") + "\n" + c.value + "\n", mix), MixListRead::Ok);
        ASSERT_EQ(mix.GetFileNum(), 1);
        EXPECT_DOUBLE_EQ(mix.GetStartSec(0), c.start);
        EXPECT_EQ(mix.GetVolume(0), c.volume);
    }
}

TEST(MixList, LinesWithoutHashCountAsEntries)
{
    CMixAudio mix;
    // "junk" uses up the first of the three counted entries, a.wav and b.wav the other two, so
    // c.wav is not reached. The result is still Ok.
    const std::string text = Head(3) + "junk\n#" + File("a.wav") + "\n>0.000:100:\n#" + File("b.wav") +
                             "\n>1.000:50:\n#" + File("c.wav") + "\n>0.000:100:\n";
    ASSERT_EQ(ReadText(text, mix), MixListRead::Ok);
    EXPECT_EQ(mix.GetFileNum(), 2);
}

// Files refused before anything changes: the mixer keeps its entry.
TEST(MixList, RefusedFilesLeaveTheListAlone)
{
    const std::string header(kMixListHeader);
    const std::string entry = "#" + File("b.wav") + "\n>0.000:100:\n";
    // The header has to match to the byte, so a trailing space or a CR is enough to refuse the
    // file. The count must be a number from 0 up that fits 32 bits.
    const std::string cases[] = {
        "",
        header + " \n1\n" + entry,
        header + "\r\n1\n" + entry,
        header.substr(0, 20) + "\n1\n" + entry,
        header + "\n-1\n" + entry,
        header + "\nx\n" + entry,
        header + "\n\n" + entry,
        header + "\n99999999999\n" + entry,
        header + "\n",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text.substr(0, 70));
        CMixAudio mix;
        // The mixer holds a.wav while the texts name b.wav, so an entry taken from a refused file
        // would show in the number or in the path.
        ASSERT_TRUE(mix.AddFile(File("a.wav").c_str(), -1));
        EXPECT_EQ(ReadText(text, mix), MixListRead::Refused);
        ASSERT_EQ(mix.GetFileNum(), 1);
        EXPECT_STREQ(mix.GetPath(0), File("a.wav").c_str());
    }
}

// Failures after the count keep the entries read before them.
TEST(MixList, FailuresAfterTheCountKeepEarlierEntries)
{
    const std::string first = "#" + File("a.wav") + "\n>0.500:80:\n";
    // A blank line where a path belongs fails, unlike the "junk" line above. With gone.wav in the
    // middle, reading stops there: the third entry is valid, yet only the first is kept.
    struct Case {
        std::string text;
        MixListRead result;
        int32_t kept;
    } cases[] = {
        {Head(0), MixListRead::Ok, 0},
        {Head(2) + first, MixListRead::Failed, 1},
        {Head(2) + first + "#" + File("b.wav") + "\n", MixListRead::Failed, 1},
        {Head(2) + first + "#" + File("b.wav") + "\nvalue\n", MixListRead::Failed, 1},
        {Head(2) + first + "\n", MixListRead::Failed, 1},
        {Head(2) + first + std::string(5000, '#') + "\n>0:0:\n", MixListRead::Failed, 1},
        {Head(3) + first + "#" + Dir() + "/gone.wav\n>0:0:\n" + first, MixListRead::MissingFile, 1},
        {Head(1) + "#" + std::string(1100, 'p') + "\n>0:0:\n", MixListRead::MissingFile, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 200));
        CMixAudio mix;
        // This entry is in none of the `kept` numbers. A valid count drops what the mixer held, so
        // even Head(0) leaves it empty.
        ASSERT_TRUE(mix.AddFile(File("c.wav").c_str(), -1));
        std::string failed;
        EXPECT_EQ(ReadText(c.text, mix, &failed), c.result);
        ASSERT_EQ(mix.GetFileNum(), c.kept);
        if (c.kept > 0) {
            EXPECT_STREQ(mix.GetPath(0), File("a.wav").c_str());
            EXPECT_EQ(mix.GetVolume(0), 80);
        }
        if (c.result == MixListRead::MissingFile && c.kept == 1) {
            EXPECT_EQ(failed, Dir() + "/gone.wav");
        }
    }
}

}  // namespace
