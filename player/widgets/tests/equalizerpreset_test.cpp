// The equalizer preset file: what the reader refuses (and that a refusal
// keeps the caller's list), what the writer stores, checked by an outside
// reader, and that a write cut short leaves the old file whole.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

#include "EqualizerPreset.h"
#include "TestSupport.h"

namespace {

// Builds preset files byte by byte for the loader, and checks what the writer stores by loading it
// again, by a Python script and by file size. The layout is a 32-bit count, low byte first, then
// for each preset a length byte, the name without a terminator and eleven 32-bit gains in
// thousandths. Refusal tests start from a marker list, so a loader that changes the list before it
// fails is noticed. The save test needs a child process, because the file-size limit it sets must
// not reach the other tests.
void PutI32(std::vector<uint8_t>* out, int32_t v)
{
    // The unsigned cast keeps the shift well defined for negative values; 1500 (0x5DC) becomes DC
    // 05 00 00 and -1 becomes four FF bytes.
    for (int s = 0; s < 32; s += 8) out->push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> s));
}

// The length is a single byte, so a name may have at most 255 bytes here. A preset takes 1 + name
// + 44 bytes: 46 for "A".
void PutPreset(std::vector<uint8_t>* out, const std::string& name, int32_t gain0)
{
    out->push_back(static_cast<uint8_t>(name.size()));
    out->insert(out->end(), name.begin(), name.end());
    PutI32(out, gain0);
    for (int i = 1; i < 11; ++i) PutI32(out, i * 100);
}

std::vector<tagEqualizerPreset> Marker()
{
    std::vector<tagEqualizerPreset> list(1);
    list[0] = {};
    std::strcpy(list[0].name, "marker");
    return list;
}

TEST(EqualizerPresetFile, BrokenFilesAreRefusedAndKeepTheList)
{
    std::vector<uint8_t> one;
    PutPreset(&one, "A", 1500);
    struct Row {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Row> rows;
    // The count is written apart from the body, so a row can claim more or fewer presets than
    // follow.
    auto withCount = [&](int32_t count, const std::vector<uint8_t>& body) {
        std::vector<uint8_t> b;
        PutI32(&b, count);
        b.insert(b.end(), body.begin(), body.end());
        return b;
    };
    rows.push_back({"empty file", {}});
    rows.push_back({"count cut short", {1, 0}});
    rows.push_back({"count 0", withCount(0, {})});
    rows.push_back({"negative count", withCount(-1, one)});
    // The first preset is complete and the second is missing, so a loader that filled the caller's
    // list as it read would be caught.
    rows.push_back({"count 2, one preset", withCount(2, one)});
    rows.push_back({"count 2,000,000,000", withCount(2000000000, one)});
    // Cuts 3 of the last gain's 4 bytes: 43 of the 46 bytes remain.
    std::vector<uint8_t> cutGains(one.begin(), one.end() - 3);
    rows.push_back({"gains cut short", withCount(1, cutGains)});
    std::vector<uint8_t> zeroName = {0};
    // Twelve values give 48 bytes, more than the 44 that eleven gains need, so the refusal cannot
    // come from missing gain bytes.
    for (int i = 0; i < 12; ++i) PutI32(&zeroName, 0);
    rows.push_back({"name length 0", withCount(1, zeroName)});
    std::vector<uint8_t> cutName = {10, 'a', 'b'};
    rows.push_back({"name cut short", withCount(1, cutName)});
    // The explicit lengths keep the NUL inside the strings; built from the bare literals they
    // would end at it.
    for (const std::string& name : {std::string("\0", 1), std::string("a\0b", 3)}) {
        std::vector<uint8_t> withNul;
        PutPreset(&withNul, name, 0);
        rows.push_back({"a NUL in the name", withCount(1, withNul)});
    }

    zemtest::TempDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = dir / "broken.zemeq";
        ASSERT_TRUE(zemtest::WriteFileBytes(path, row.bytes));
        auto list = Marker();
        EXPECT_FALSE(LoadEqualizerPresets(path.c_str(), &list));
        ASSERT_EQ(list.size(), 1u);
        EXPECT_STREQ(list[0].name, "marker");
    }
    auto list = Marker();
    EXPECT_FALSE(LoadEqualizerPresets((dir / "missing").c_str(), &list));
    EXPECT_EQ(list.size(), 1u);
}

TEST(EqualizerPresetFile, WrittenFileReadsBackAndMatchesAnOutsideReader)
{
    zemtest::TempDir dir;
    auto list = BuiltinEqualizerPresets();
    ASSERT_EQ(list.size(), 23u);
    EXPECT_STREQ(list[0].name, "Flat");
    EXPECT_STREQ(list[16].name, "Rock");
    EXPECT_STREQ(list[22].name, "カスタム");
    EXPECT_EQ(list[1].gain[0], 4.5);
    EXPECT_EQ(list[3].gain[0], -6.0);
    list[22].gain[0] = -2.5;
    list[22].gain[1] = 0.0019;   // truncated toward zero: 1
    list[22].gain[2] = -0.0019;  // -1
    const std::string name255(255, 'n');
    // 255 is the longest name the length byte can express. No terminator is copied, so the byte
    // after the name must already be zero.
    std::memcpy(list[0].name, name255.data(), 255);

    const std::string path = dir / "user.equalizer";
    ASSERT_TRUE(SaveEqualizerPresets(path.c_str(), list));
    std::vector<tagEqualizerPreset> back;
    ASSERT_TRUE(LoadEqualizerPresets(path.c_str(), &back));
    ASSERT_EQ(back.size(), 23u);
    EXPECT_EQ(std::string(back[0].name), name255);
    EXPECT_EQ(back[22].gain[0], -2.5);
    EXPECT_EQ(back[22].gain[1], 0.001);
    EXPECT_EQ(back[22].gain[2], -0.001);
    EXPECT_EQ(back[1].gain[9], 1.5);

    const std::string python = zemtest::FindTool("python3");
    // The skip leaves the test here, which is why the read-back checks that need no Python come
    // first.
    if (python.empty()) GTEST_SKIP() << "python3 is not installed";
    std::string out;
    ASSERT_EQ(zemtest::RunTool({python, ZEM_TEST_TOOLS "/eqpreset_dump.py", path}, &out), 0);
    EXPECT_EQ(out.substr(0, 3), "23\n");
    // The line breaks on both sides pin the whole line: 4.5 is stored as 4500, and the eleventh
    // gain is 0.
    EXPECT_NE(out.find("\nAcoustic|4500,4500,4000,1000,1500,1500,3000,4000,3000,1500,0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nカスタム|-2500,1,-1,0,0,0,0,0,0,0,0\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("trailing"), std::string::npos) << out;
}

// No stray temporary files beside the preset file.
std::vector<std::string> Entries(const std::string& dir)
{
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty list, which fails the comparison with the one
    // expected name.
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

TEST(EqualizerPresetFile, AWriteCutShortLeavesTheOldFileWhole)
{
    zemtest::TempDir dir;
    const std::string path = dir / "user.equalizer";
    auto old = Marker();
    ASSERT_TRUE(SaveEqualizerPresets(path.c_str(), old));
    const auto before = zemtest::ReadFileBytes(path);
    // Count 4, length byte 1, "marker" 6 and eleven gains 44: 55 bytes.
    ASSERT_EQ(before.size(), 4u + 1 + 6 + 44);

    // A child under a file-size limit smaller than the new list: its write
    // fails part-way (SIGXFSZ ignored, so write returns an error).
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        // 200 bytes lie above the old file's 55 but far below the 23 built-in presets, whose
        // length bytes and gains alone take 23 x 45 = 1035.
        rlimit limit{200, 200};
        setrlimit(RLIMIT_FSIZE, &limit);
        // Exit code 0 means the save returned false. _exit skips the exit handlers and buffered
        // output the child inherited from the test program.
        _exit(SaveEqualizerPresets(path.c_str(), BuiltinEqualizerPresets()) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the cut write must report failure";
    EXPECT_EQ(zemtest::ReadFileBytes(path), before);
    EXPECT_EQ(Entries(dir.Dir()), std::vector<std::string>{"user.equalizer"});

    // A folder that does not exist: nothing made, failure.
    EXPECT_FALSE(SaveEqualizerPresets((dir / "no/such/file").c_str(), old));
}

TEST(EqualizerPresetFile, NamesAreCutForTheSettingsAtACharacterBoundary)
{
    struct Row {
        std::string name;
        std::string stored;
    } rows[] = {
        {"Rock", "Rock"},
        {std::string(127, 'a'), std::string(127, 'a')},
        {std::string(200, 'b'), std::string(127, 'b')},
        // 126 ASCII bytes then a 3-byte character: the character does not fit.
        {std::string(126, 'c') + "音", std::string(126, 'c')},
        {std::string(124, 'd') + "音x", std::string(124, 'd') + "音"},
    };
    for (const Row& row : rows) {
        char field[128];
        // With no zero left in the field, reading it back as a string works only if the copy wrote
        // its own terminator. That leaves 127 bytes for the name: 124 + 3 just fits, and the "x"
        // after it is dropped.
        std::memset(field, 'Z', sizeof field);
        CopyEqualizerName(field, sizeof field, row.name.c_str());
        EXPECT_EQ(std::string(field), row.stored) << row.name.size();
    }
}

}  // namespace
