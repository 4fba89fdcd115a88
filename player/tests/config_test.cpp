// The settings blocks: defaults byte for byte, crafted and random files,
// crash-safe saving, and the small readers of single fields.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "CPublished.h"
#include "EngineSettings.h"
#include "FrameworkServices.h"
#include "PlayerConfig.h"
#include "PlayerState.h"
#include "ServerInfo.h"
#include "player_test_support.h"

using namespace zemplayer;

namespace {

// Checks the player's settings blocks by writing them to disk, loading them back and comparing
// both the files and the in-memory state. The tests work on the one shared state behind
// PlayerState(), so those that load or save set it up again first, and several put defaults back
// at the end. Most file tests build raw bytes at fixed offsets, write them under a scoped home
// folder, call a load and then read the fields, so the struct layout and the file layout are held
// to each other. The remaining tests cover publishing the sound settings, copying framework
// settings, web audio rates and the computer's display name.
constexpr const char* kConfig = ".ZEMPlayer_Config.dat";
constexpr const char* kNet = ".ZEMPlayer_NetConfig.dat";
constexpr const char* kServers = ".ZEMPlayer_ServerInfo.dat";

// Copies the bytes out because nothing promises that the string's data is aligned at off. The
// value is read in the machine's own byte order, and the caller must make sure that off + 4 lies
// within the string.
uint32_t U32At(const std::string& b, size_t off)
{
    uint32_t v;
    memcpy(&v, b.data() + off, 4);
    return v;
}

double F64At(const std::string& b, size_t off)
{
    double v;
    memcpy(&v, b.data() + off, 8);
    return v;
}

// The width written is that of T, so callers name the type where it matters. PutAt<uint16_t> at
// 0xC6E touches two bytes, while a plain int there would also overwrite 0xC70 and 0xC71.
template <class T>
void PutAt(std::string* b, size_t off, T v)
{
    memcpy(b->data() + off, &v, sizeof(v));
}

// The default block as bytes (what a first save writes).
std::string DefaultConfigBytes()
{
    // This resets the live config block as a side effect, so a caller must not count on earlier
    // changes to m_Config after asking for these bytes.
    setDefaultConfig();
    return std::string(reinterpret_cast<const char*>(&PlayerState().m_Config), sizeof(PlayerState().m_Config));
}

TEST(PlayerConfig, DefaultsAreWrittenByteForByteAtTheirOffsets)
{
    // The files are read back through this object, so it has to stand before the first save.
    ScopedPlayerHome home;
    // The display size decides the default window place: (1366 - 800) / 2 = 283 and (768 - 600) /
    // 2 = 84, the first two words in the table below. It must be set before the defaults are made.
    SetMainDisplaySize(1366, 768);
    setDefaultConfig();
    // The two saves report success differently: saveConfig gives 0, saveNetConfig gives 1. On
    // failure they give -1 and 0, so a 0 means opposite things.
    ASSERT_EQ(saveConfig(), 0);
    ASSERT_EQ(saveNetConfig(), 1);
    std::string c = zemtest::ReadFileText(home.File(kConfig));
    std::string n = zemtest::ReadFileText(home.File(kNet));
    // 3552 is 0xDE0, which is the offset of the last word, 0xDDC, plus its four bytes.
    ASSERT_EQ(c.size(), 3552u);
    ASSERT_EQ(n.size(), 672u);

    // A 32-bit field of the config file: its byte offset and the value the defaults must leave
    // there.
    struct Word {
        size_t off;
        uint32_t value;
    };
    const Word words[] = {
        {0xC28, 283}, {0xC2C, 84}, {0xC30, 800}, {0xC34, 600}, {0xC38, 3},  {0xC54, 1}, {0xC58, 1}, {0xC94, 50},
        {0xC98, 75},  {0xC9C, 90}, {0xCA0, 90},  {0xCA8, 75},  {0xCAC, 75}, {0xCB4, 1}, {0xCBC, 1}, {0xDDC, 0x12345678},
    };
    for (const Word& w : words) EXPECT_EQ(U32At(c, w.off), w.value) << "offset " << std::hex << w.off;
    // The cast is needed where char is signed, since 0x81 would otherwise be compared as -127.
    EXPECT_EQ(static_cast<uint8_t>(c[0xC6D]), 0x81);
    // The port is put together from its two bytes, low byte first: 0x90 | (0x1F << 8) = 8080.
    EXPECT_EQ(static_cast<uint8_t>(c[0xC6E]) | (static_cast<uint8_t>(c[0xC6F]) << 8), 8080);
    EXPECT_EQ(c[0xCB8], 4);
    EXPECT_EQ(c[0xCB9], 4);
    EXPECT_STREQ(c.data() + 0xCF0, "Flat");
    // The volume starts at full, 1.0, and the resume second at 0.
    EXPECT_EQ(F64At(c, 0xDD0), 1.0);
    EXPECT_EQ(F64At(c, 0xC5C), 0.0);
    EXPECT_EQ(U32At(n, 0x000), 55655u);
    EXPECT_STREQ(n.data() + 0x220, "ZEMPlayer");
    // Byte 671 is the last of the file and of the 64-byte name field. The name itself is not
    // compared, just that the field ends in a NUL.
    EXPECT_EQ(n[0x260 + 63], '\0');
    // Nothing else of the net block is set.
    for (size_t i = 4; i < 0x220; ++i) ASSERT_EQ(n[i], 0) << "net offset " << i;
    // The display size outlives the test, so it is set back to 0 by 0 for the tests that follow.
    SetMainDisplaySize(0, 0);
}

TEST(PlayerConfig, DefaultFrameIsCentredWithHalvesRoundedTowardZero)
{
    struct Row {
        int w, h, x, y;
    };
    // Odd differences drop their half toward zero: 1367 - 800 = 567 gives 283, and 799 - 800 = -1
    // gives 0 where rounding down would give -1. A display smaller than the window gives a
    // negative place, (700 - 800) / 2 = -50. A size of 0 by 0 is a case of its own and gives 0,
    // not -400.
    const Row rows[] = {
        {1920, 1080, 560, 240}, {1367, 769, 283, 84}, {799, 599, 0, 0}, {700, 500, -50, -50}, {0, 0, 0, 0}};
    for (const Row& r : rows) {
        SetMainDisplaySize(r.w, r.h);
        setDefaultConfig();
        EXPECT_EQ(PlayerState().m_Config.m_WindowFrame[0], r.x) << r.w;
        EXPECT_EQ(PlayerState().m_Config.m_WindowFrame[1], r.y) << r.h;
        EXPECT_EQ(PlayerState().m_Config.m_WindowFrame[2], 800);
        EXPECT_EQ(PlayerState().m_Config.m_WindowFrame[3], 600);
    }
    SetMainDisplaySize(0, 0);
}

// One row per crafted file: the bytes written, then what the launch's load
// must give.
TEST(PlayerConfig, CraftedFilesLoadAsTheRulesSay)
{
    // The check runs after the load and reads the shared state, while result is what the load
    // reports for the config file: 0 for a whole one, -1 for a short or missing one.
    struct Row {
        const char* name;
        std::function<std::string()> bytes;  // the config file; nullptr = none
        int result;
        std::function<void()> check;
    };
    const Row rows[] = {
        {"web port 0 becomes 8080 with audio 0x81",
         [] {
             // Rows start from a valid default block and spoil a few bytes, so a difference after
             // the load comes from those bytes alone.
             std::string b = DefaultConfigBytes();
             PutAt<uint16_t>(&b, 0xC6E, 0);
             // 0x05 differs from the default, so finding 0x81 afterwards shows that the audio byte
             // is reset together with the port.
             b[0xC6D] = 0x05;
             return b;
         },
         0,
         [] {
             EXPECT_EQ(PlayerState().m_Config.m_WebPort, 8080);
             EXPECT_EQ(PlayerState().m_Config.m_WebAudio, 0x81);
         }},
        {"web port 0 in a short file is mended too",
         [] {
             std::string b = DefaultConfigBytes();
             PutAt<uint16_t>(&b, 0xC6E, 0);
             b[0xC6D] = 0x05;
             // 0xC80 is 3200 bytes, which still covers the port at 0xC6E but is short of 3552. The
             // load reports -1 and yet keeps and mends what it read.
             b.resize(0xC80);
             return b;
         },
         -1,
         [] {
             EXPECT_EQ(PlayerState().m_Config.m_WebPort, 8080);
             EXPECT_EQ(PlayerState().m_Config.m_WebAudio, 0x81);
         }},
        {"a web port that is set keeps its audio byte",
         [] {
             std::string b = DefaultConfigBytes();
             // With a port that is not 0 the same 0x05 has to stay, which shows that the port
             // alone triggers the reset.
             PutAt<uint16_t>(&b, 0xC6E, 9000);
             b[0xC6D] = 0x05;
             return b;
         },
         0,
         [] {
             EXPECT_EQ(PlayerState().m_Config.m_WebPort, 9000);
             EXPECT_EQ(PlayerState().m_Config.m_WebAudio, 0x05);
         }},
        {"a 1000-byte file keeps its bytes and the defaults after them",
         [] {
             // 1000 is 0x3E8, which falls inside the resume path (0x028 to 0x427). Fields wholly
             // beyond it, such as the speed index at 0xC38, were not in the file and must show
             // their defaults.
             std::string b(1000, '\0');
             PutAt<uint32_t>(&b, 0x008, 0xFF336699);
             // The 14 bytes are the 13 characters of the path and its NUL.
             memcpy(b.data() + 0x028, "/movies/a.zem", 14);
             return b;
         },
         -1,
         [] {
             EXPECT_EQ(PlayerState().m_Config.m_DlgColor, 0xFF336699u);
             EXPECT_STREQ(PlayerState().m_Config.m_ResumePath, "/movies/a.zem");
             EXPECT_EQ(PlayerState().m_Config.m_SpeedIndex, 3);
             EXPECT_EQ(PlayerState().m_Config.m_WebPort, 8080);
             EXPECT_STREQ(PlayerState().m_Config.m_Sound.m_EqualizerName, "Flat");
             EXPECT_EQ(PlayerState().m_Config.m_Magic, 0x12345678u);
         }},
        {"a local seek preview of 0 sets both bytes to 4",
         [] {
             std::string b = DefaultConfigBytes();
             b[0xCB8] = 0;
             // The net byte holds a usable 2, but a local byte of 0 replaces both.
             b[0xCB9] = 2;
             return b;
         },
         0,
         [] {
             EXPECT_EQ(PlayerState().m_Config.m_SeekPreviewLocal, 4);
             EXPECT_EQ(PlayerState().m_Config.m_SeekPreviewNet, 4);
         }},
        {"a set local seek preview leaves the net byte",
         [] {
             std::string b = DefaultConfigBytes();
             b[0xCB8] = 2;
             b[0xCB9] = 1;
             return b;
         },
         0,
         [] {
             EXPECT_EQ(PlayerState().m_Config.m_SeekPreviewLocal, 2);
             EXPECT_EQ(PlayerState().m_Config.m_SeekPreviewNet, 1);
         }},
        {"the resume second at 0xC5C",
         [] {
             std::string b = DefaultConfigBytes();
             // 0xC5C is not a multiple of 8, so the double lies unaligned in the packed block.
             PutAt<double>(&b, 0xC5C, 83.5);
             return b;
         },
         0, [] { EXPECT_EQ(Field(PlayerState().m_Config.m_ResumeSec), 83.5); }},
        {"indexes outside their tables take their defaults",
         [] {
             std::string b = DefaultConfigBytes();
             // The three values try both ends: 14 and 6 lie past the end of their tables and -1
             // lies before the start. They go back to the default index, not to the nearest valid
             // one, so 14 becomes 3.
             PutAt<int32_t>(&b, 0xC38, 14);
             PutAt<int32_t>(&b, 0xC8C, -1);
             PutAt<int32_t>(&b, 0xC90, 6);
             return b;
         },
         0,
         [] {
             EXPECT_EQ(PlayerState().m_Config.m_SpeedIndex, 3);
             EXPECT_EQ(PlayerState().m_Config.m_CnvSize, 0);
             EXPECT_EQ(PlayerState().m_Config.m_CnvRate, 0);
         }},
        {"doubles that are not finite take their defaults; the volume is held to 1.0",
         [] {
             std::string b = DefaultConfigBytes();
             // NaN and infinity go back to 0.0, while the finite 7.5 is brought down to the upper
             // limit. The gain spoiled here is band 4, at 0xD70 + 32 = 0xD90.
             PutAt<double>(&b, 0xC5C, NAN);
             PutAt<double>(&b, 0xD70 + 8 * 4, INFINITY);
             PutAt<double>(&b, 0xDD0, 7.5);
             return b;
         },
         0,
         [] {
             EXPECT_EQ(Field(PlayerState().m_Config.m_ResumeSec), 0.0);
             EXPECT_EQ(Field(PlayerState().m_Config.m_Sound.m_EqualizerGain[4]), 0.0);
             EXPECT_EQ(Field(PlayerState().m_Config.m_Sound.m_Volume), 1.0);
         }},
        {"text fields without a NUL end in one",
         [] {
             std::string b = DefaultConfigBytes();
             // The three 1024-byte paths follow one another from 0x028 to 0xC27, so this leaves no
             // NUL between them. Unless each is ended separately, reading the first would run on
             // into the next; each must come out as 1023 characters.
             memset(b.data() + 0x028, 'a', 3 * 1024);
             // These 128 bytes fill the equalizer name exactly and stop before the gains at 0xD70.
             memset(b.data() + 0xCF0, 'b', 128);
             return b;
         },
         0,
         [] {
             EXPECT_EQ(strlen(PlayerState().m_Config.m_ResumePath), 1023u);
             EXPECT_EQ(strlen(PlayerState().m_Config.m_LibPath), 1023u);
             EXPECT_EQ(strlen(PlayerState().m_Config.m_LibReopenPath), 1023u);
             EXPECT_EQ(strlen(PlayerState().m_Config.m_Sound.m_EqualizerName), 127u);
         }},
        {"no file: the defaults", nullptr, -1,
         [] {
             EXPECT_EQ(PlayerState().m_Config.m_SpeedIndex, 3);
             EXPECT_EQ(Field(PlayerState().m_Config.m_Sound.m_Volume), 1.0);
         }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ScopedPlayerHome home;
        // A std::function made from nullptr tests as false, so that row writes no file into its
        // new home.
        if (r.bytes) {
            ASSERT_TRUE(zemtest::WriteFileText(home.File(kConfig), r.bytes()));
        }
        // 99 is neither of the expected results, so a load that left the variable alone would fail
        // the row.
        int result = 99;
        LoadPlayerSettings(&result, nullptr, nullptr);
        EXPECT_EQ(result, r.result);
        r.check();
    }
}

TEST(PlayerConfig, NetBlockIsTakenOnlyWhole)
{
    ScopedPlayerHome home;
    tagNetConfig custom{};
    custom.m_Port = 50000;
    custom.m_AddrNum = 500;  // held to 128 on loading
    strcpy(custom.m_Community, "Group");
    // All 64 bytes are filled without a NUL, so the load has to end the name itself, at 63
    // characters.
    memset(custom.m_MyName, 'x', sizeof(custom.m_MyName));
    std::string whole(reinterpret_cast<const char*>(&custom), sizeof(custom));

    // The result tells whether there was a file, not whether its content was taken: 0 without one,
    // but 1 both for the short file refused next and for the whole one after it.
    EXPECT_EQ(loadNetConfig(), 0);  // no file
    // One byte too few is enough to refuse the block. Unlike the config block, a short net file
    // contributes nothing, so the defaults show and not the 50000 it begins with.
    ASSERT_TRUE(zemtest::WriteFileText(home.File(kNet), whole.substr(0, 671)));
    EXPECT_EQ(loadNetConfig(), 1);
    EXPECT_EQ(PlayerState().m_NetConfig.m_Port, 55655u);
    EXPECT_STREQ(PlayerState().m_NetConfig.m_Community, "ZEMPlayer");

    ASSERT_TRUE(zemtest::WriteFileText(home.File(kNet), whole));
    EXPECT_EQ(loadNetConfig(), 1);
    EXPECT_EQ(PlayerState().m_NetConfig.m_Port, 50000u);
    EXPECT_EQ(PlayerState().m_NetConfig.m_AddrNum, 128u);
    EXPECT_STREQ(PlayerState().m_NetConfig.m_Community, "Group");
    EXPECT_EQ(strlen(PlayerState().m_NetConfig.m_MyName), 63u);
}

// Both blocks with every field away from its default (and within what the
// loads accept) come back byte for byte from a save and a load, and are
// saved again as the same bytes.
TEST(PlayerConfig, EveryFieldSurvivesASaveAndALoad)
{
    ScopedPlayerHome home;
    setDefaultConfig();
    // A reference to the live block, so the assignments below change what saveConfig will write.
    tagPlayerConfig& c = PlayerState().m_Config;
    // Reserved bytes get a pattern as well, since they must be carried through a load and a save
    // like the named fields.
    for (size_t i = 0; i < sizeof c.m_Reserved000; ++i) c.m_Reserved000[i] = static_cast<uint8_t>(0xA0 + i);
    c.m_DlgColor = 0xFF336699;
    c.m_NoAppNap = 1;
    for (size_t i = 0; i < sizeof c.m_Reserved00D; ++i) c.m_Reserved00D[i] = static_cast<uint8_t>(i + 1);
    // The path holds multi-byte UTF-8 characters, which must pass through as plain bytes.
    strcpy(c.m_ResumePath, "/home/u/\xe5\x8b\x95\xe7\x94\xbb/resume.zem");
    strcpy(c.m_LibPath, "/home/u/Movies");
    strcpy(c.m_LibReopenPath, "/home/u/Movies/Older");
    const int32_t frame[4] = {10, 20, 1024, 700};
    memcpy(c.m_WindowFrame, frame, sizeof frame);
    c.m_SpeedIndex = 7;
    c.m_PlayAll = 1;
    c.m_PlayAllNo = 4;
    c.m_Individual = 1;
    c.m_Continue = 1;
    c.m_FullScreen = 1;
    c.m_ReservedC50 = 0x11223344;
    c.m_ControlOn = 0;
    c.m_ReservedC58 = 2;
    c.m_ResumeSec = 1234.5;
    c.m_ResumePlay = 1;
    c.m_AlwaysOnTop = 1;
    c.m_VolumeTelop = 1;
    c.m_WebAudio = 0x42;
    // The port must not be 0 here, or the load would replace it and the audio byte set above it.
    c.m_WebPort = 9191;
    c.m_WheelSeek = 1;
    c.m_ToolTip = 1;
    c.m_AudioVideo = 1;
    c.m_NoRotation = 3;
    c.m_Startup = 1;
    c.m_ResumeMode = 2;
    for (size_t i = 0; i < sizeof c.m_ReservedC7C; ++i) c.m_ReservedC7C[i] = static_cast<uint8_t>(0x70 + i);
    c.m_CnvType = 2;
    // The last valid index of the table; one more would be sent back to the default by the load.
    c.m_CnvSize = kCnvSizeCount - 1;
    c.m_CnvRate = kCnvRateCount - 1;
    c.m_QualityDCTP = 60;
    c.m_QualityDCT = 65;
    c.m_ReservedC9C = 70;
    c.m_QualityMP4 = 80;
    c.m_FilterType = 1;
    c.m_FilterStrength = 40;
    c.m_FilterEdge = 45;
    c.m_ReservedCB0 = 7;
    c.m_MP4HWEncode = 0;
    // A local value of 0 would make the load set both preview bytes to 4, so 2 and 3 are used.
    c.m_SeekPreviewLocal = 2;
    c.m_SeekPreviewNet = 3;
    c.m_OverlayButton = 1;
    c.m_DlgStyle = 4;
    c.m_ReservedCBC = 0;
    c.m_ReservedCC0 = 9;
    c.m_VideoRatio = 2;
    c.m_VideoAspect = 1;
    c.m_BrightOn = 1;
    c.m_Bright = -12;
    c.m_ContrastOn = 1;
    c.m_Contrast = 15;
    c.m_SaturationOn = 1;
    c.m_Saturation = -20;
    c.m_TempOn = 1;
    c.m_Temp = 30;
    c.m_Sound.m_EqualizerOn = 1;
    strcpy(c.m_Sound.m_EqualizerName, "Rock");
    // The gains run from -4.0 to 3.5 in steps of 0.75, so the bands differ and a swapped or
    // shifted band shows up.
    for (int i = 0; i < 11; ++i) c.m_Sound.m_EqualizerGain[i] = i * 0.75 - 4.0;
    c.m_Sound.m_AutoVolume = 1;
    c.m_Sound.m_VirtualStereo = 1;
    c.m_Sound.m_Volume = 0.375;
    c.m_Sound.m_Mute = 1;
    tagNetConfig& n = PlayerState().m_NetConfig;
    n.m_Port = 50001;
    n.m_Mount = 1;
    n.m_LibServer = 1;
    // The count has to stay at or below 128, as a larger one is cut to that on loading.
    n.m_AddrNum = 3;
    n.m_TransCode = 2;
    n.m_TransSize = 1;
    n.m_TransRate = 3;
    n.m_TransZEM = 1;
    // Adding i to the top byte makes three different entries, with top bytes 1, 2 and 3.
    for (uint32_t i = 0; i < 3; ++i) n.m_Addr[i] = 0x0100007Fu + (i << 24);
    strcpy(n.m_Community, "Family");
    strcpy(n.m_MyName, "Study PC");
    // Real copies are needed, because c and n refer to the live blocks that the loads below
    // overwrite.
    const tagPlayerConfig savedConfig = c;
    const tagNetConfig savedNet = n;

    ASSERT_EQ(saveConfig(), 0);
    ASSERT_EQ(saveNetConfig(), 1);
    const std::string configFile = zemtest::ReadFileText(home.File(kConfig));
    const std::string netFile = zemtest::ReadFileText(home.File(kNet));
    // The file is the block's memory as it stands, with no header and nothing converted, so any
    // change to the struct's layout changes the file format.
    ASSERT_EQ(configFile, std::string(reinterpret_cast<const char*>(&savedConfig), sizeof savedConfig));
    ASSERT_EQ(netFile, std::string(reinterpret_cast<const char*>(&savedNet), sizeof savedNet));

    // Without this reset, a config load that did nothing would still find the saved values in
    // memory and pass.
    setDefaultConfig();
    ASSERT_EQ(loadConfig(), 0);
    ASSERT_EQ(loadNetConfig(), 1);
    EXPECT_EQ(memcmp(&PlayerState().m_Config, &savedConfig, sizeof savedConfig), 0);
    EXPECT_EQ(memcmp(&PlayerState().m_NetConfig, &savedNet, sizeof savedNet), 0);
    // Saving once more shows that the load changed nothing that a later save would then write
    // differently.
    ASSERT_EQ(saveConfig(), 0);
    ASSERT_EQ(saveNetConfig(), 1);
    EXPECT_EQ(zemtest::ReadFileText(home.File(kConfig)), configFile);
    EXPECT_EQ(zemtest::ReadFileText(home.File(kNet)), netFile);
}

// A file laid out by hand at the block's offsets (not from the struct): the
// sound run loads into the fields at 0xCEC..0xDDB, the sound chain's record
// is those 240 bytes, and saving writes the file back byte for byte.
TEST(PlayerConfig, SoundRunAtItsOffsetsLoadsAndSavesByteForByte)
{
    ScopedPlayerHome home;
    std::string file = DefaultConfigBytes();
    // The braces fix the type at 32 bits, and with it the number of bytes PutAt writes.
    PutAt(&file, 0xCEC, uint32_t{1});
    // Five bytes take the NUL along, so the name ends properly whatever was there before.
    memcpy(file.data() + 0xCF0, "Jazz\0", 5);
    // The eleven gains run from -2.5 to 2.5 and take 88 bytes, ending at 0xDC8, where the next
    // field begins.
    for (int i = 0; i < 11; ++i) PutAt(&file, 0xD70 + 8 * static_cast<size_t>(i), 0.5 * i - 2.5);
    PutAt(&file, 0xDC8, uint32_t{1});
    PutAt(&file, 0xDCC, uint32_t{0});
    PutAt(&file, 0xDD0, 0.625);
    PutAt(&file, 0xDD8, uint32_t{1});
    PutAt(&file, 0xCE8, int32_t{-7});  // m_Temp, just before the run
    ASSERT_TRUE(zemtest::WriteFileText(home.File(kConfig), file));

    setDefaultConfig();
    ASSERT_EQ(loadConfig(), 0);
    const tagSoundSettings sound = PlayerState().m_Config.m_Sound;
    EXPECT_EQ(sound.m_EqualizerOn, 1u);
    EXPECT_STREQ(sound.m_EqualizerName, "Jazz");
    // EXPECT_EQ takes its arguments by reference, which a packed field cannot offer, so double{}
    // makes an aligned copy first.
    for (int i = 0; i < 11; ++i) EXPECT_EQ(double{sound.m_EqualizerGain[i]}, 0.5 * i - 2.5) << "band " << i;
    EXPECT_EQ(sound.m_AutoVolume, 1u);
    EXPECT_EQ(sound.m_VirtualStereo, 0u);
    EXPECT_EQ(double{sound.m_Volume}, 0.625);
    EXPECT_EQ(sound.m_Mute, 1u);
    EXPECT_EQ(PlayerState().m_Config.m_Temp, -7);
    // The struct in memory must equal the same 240 bytes of the file, so no padding may appear
    // between its fields.
    EXPECT_EQ(memcmp(&sound, file.data() + 0xCEC, sizeof sound), 0);

    ASSERT_EQ(saveConfig(), 0);
    EXPECT_EQ(zemtest::ReadFileText(home.File(kConfig)), file);
}

// What the shared engine reads of the blocks: the sound run as the sound
// chain's settings, and the net block's transfer settings, as they stand
// at the moment it asks.
TEST(PlayerConfig, EngineReadsTheSoundRunAndTheTransferSettings)
{
    setDefaultConfig();
    PlayerState().m_Config.m_Sound.m_EqualizerOn = 1;
    strcpy(PlayerState().m_Config.m_Sound.m_EqualizerName, "Vocal");
    for (int i = 0; i < 11; ++i) PlayerState().m_Config.m_Sound.m_EqualizerGain[i] = 1.5 * i - 6.0;
    PlayerState().m_Config.m_Sound.m_AutoVolume = 1;
    PlayerState().m_Config.m_Sound.m_VirtualStereo = 1;
    PlayerState().m_Config.m_Sound.m_Volume = 0.25;
    PlayerState().m_Config.m_Sound.m_Mute = 1;
    const tagSoundSettings sound = PlayerState().m_Config.m_Sound;
    EXPECT_EQ(sound.m_EqualizerOn, 1u);
    EXPECT_STREQ(sound.m_EqualizerName, "Vocal");
    for (int i = 0; i < 11; ++i) EXPECT_EQ(double{sound.m_EqualizerGain[i]}, 1.5 * i - 6.0) << "band " << i;
    EXPECT_EQ(sound.m_AutoVolume, 1u);
    EXPECT_EQ(sound.m_VirtualStereo, 1u);
    EXPECT_EQ(double{sound.m_Volume}, 0.25);  // copies: the packed fields are not aligned
    EXPECT_EQ(sound.m_Mute, 1u);

    // The sound run is the same 240 bytes in the block.
    EXPECT_EQ(offsetof(tagPlayerConfig, m_Magic) - offsetof(tagPlayerConfig, m_Sound), sizeof(tagSoundSettings));

    // The second round changes the four fields and asks again, so an answer remembered from the
    // first call would fail.
    for (int round = 0; round < 2; ++round) {
        PlayerState().m_NetConfig.m_TransCode = 1 + round;
        PlayerState().m_NetConfig.m_TransSize = 2 + round;
        PlayerState().m_NetConfig.m_TransRate = 3 + round;
        PlayerState().m_NetConfig.m_TransZEM = static_cast<uint32_t>(round);
        const tagTransferSettings transfer = CurrentTransferSettings();
        EXPECT_EQ(transfer.m_TransCode, 1 + round);
        EXPECT_EQ(transfer.m_TransSize, 2 + round);
        EXPECT_EQ(transfer.m_TransRate, 3 + round);
        EXPECT_EQ(transfer.m_TransZEM, static_cast<uint32_t>(round));
    }
    // This test changes the shared block directly and puts the defaults back for later tests.
    setDefaultConfig();
}

// The defaults and a load write the whole block, the sound run with it:
// the sound thread's copy has what they wrote.
TEST(PlayerConfig, DefaultsAndLoadsPublishTheSoundRunForTheSoundThread)
{
    ScopedPlayerHome home;
    // The reader's side of the published settings. Its values are looked at after a Refresh, not
    // read from the live block.
    CPublishedCopy<tagSoundSettings> soundThread(PlayerState().m_PublishedSound);
    ChangeSoundSettings([](tagPlayerConfig& c) {
        strcpy(c.m_Sound.m_EqualizerName, "Rock");
        c.m_Sound.m_Volume = 0.375;
        c.m_Sound.m_Mute = 1;
    });
    // The changed settings go to disk before the defaults replace them, so that the later load has
    // something different to publish.
    ASSERT_EQ(saveConfig(), 0);

    setDefaultConfig();
    // Two changes came before this first Refresh, the edit and the reset, and the copy must show
    // the later one.
    ASSERT_TRUE(soundThread.Refresh());
    EXPECT_STREQ(soundThread->m_EqualizerName, "Flat");
    EXPECT_EQ(Field(soundThread->m_Volume), 1.0);
    EXPECT_EQ(soundThread->m_Mute, 0u);

    // The load has to publish too: memory held "Flat" until now, so "Rock" can come only from the
    // file.
    ASSERT_EQ(loadConfig(), 0);
    ASSERT_TRUE(soundThread.Refresh());
    EXPECT_STREQ(soundThread->m_EqualizerName, "Rock");
    EXPECT_EQ(Field(soundThread->m_Volume), 0.375);
    EXPECT_EQ(soundThread->m_Mute, 1u);
}

TEST(PlayerConfig, WebAudioRateIndexes)
{
    // Indexes 6 and 7 have no rate of their own and fall back to 48000, the rate of index 0.
    const int rates[8] = {48000, 44100, 32000, 22050, 11025, 8000, 48000, 48000};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(WebAudioSampleRate(static_cast<uint8_t>(i)), rates[i]) << i;
        // The top two bits must not affect the choice: 0xC3 gives 22050 just as 3 does.
        EXPECT_EQ(WebAudioSampleRate(static_cast<uint8_t>(0xC0 | i)), rates[i]) << "with mono and ADPCM bits " << i;
    }
}

// Files of random bytes and lengths: whatever they hold, every index the
// program takes from them lies inside its table and every text ends.
TEST(PlayerConfig, RandomFilesLoadIntoUsableSettings)
{
    // The seed differs from run to run and is printed with a failure. To repeat a failed run, put
    // that number here.
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto randomBytes = [&rng](size_t n) {
        std::string b(n, '\0');
        for (char& ch : b) ch = static_cast<char>(rng());
        return b;
    };
    for (int round = 0; round < 200; ++round) {
        ScopedPlayerHome home;
        // Even rounds write files of the exact size, so their random content is really taken. Odd
        // rounds vary the length as well, from 0 to 3999 bytes for the config file.
        bool whole = round % 2 == 0;
        ASSERT_TRUE(zemtest::WriteFileText(home.File(kConfig), randomBytes(whole ? 3552 : rng() % 4000)));
        ASSERT_TRUE(zemtest::WriteFileText(home.File(kNet), randomBytes(whole ? 672 : rng() % 800)));
        // The whole form is a 4-byte count followed by five records of 80 bytes, 404 bytes in all.
        std::string servers = randomBytes(whole ? 4 + 80 * 5 : rng() % 12000);
        // Every fourth round has a count that matches the five records. The other whole rounds
        // have a random count, nearly always far more than the file holds.
        if (whole) PutAt<uint32_t>(&servers, 0, round % 4 == 0 ? 5u : static_cast<uint32_t>(rng()));
        ASSERT_TRUE(zemtest::WriteFileText(home.File(kServers), servers));
        LoadPlayerSettings(nullptr, nullptr, nullptr);

        const tagPlayerConfig& c = PlayerState().m_Config;
        ASSERT_GE(c.m_SpeedIndex, 0);
        ASSERT_LT(c.m_SpeedIndex, kSpeedCount);
        ASSERT_GT(g_SpeedTable[c.m_SpeedIndex], 0.0);
        ASSERT_GE(c.m_CnvSize, 0);
        ASSERT_LT(c.m_CnvSize, kCnvSizeCount);
        ASSERT_GE(c.m_CnvRate, 0);
        ASSERT_LT(c.m_CnvRate, kCnvRateCount);
        // The lower limit is 1, since a 0 here turns into 4. For the net byte 0 can stay, so just
        // its upper limit is checked.
        ASSERT_GE(c.m_SeekPreviewLocal, 1);
        ASSERT_LE(c.m_SeekPreviewLocal, 4);
        ASSERT_LE(c.m_SeekPreviewNet, 4);
        ASSERT_TRUE(std::isfinite(c.m_ResumeSec));
        // A NaN would fail the next two lines, because comparisons with it are false.
        double volume = c.m_Sound.m_Volume;
        ASSERT_GE(volume, 0.0);
        ASSERT_LE(volume, 1.0);
        for (int i = 0; i < 11; ++i) ASSERT_TRUE(std::isfinite(c.m_Sound.m_EqualizerGain[i]));
        // strnlen gives the full field size when there is no NUL, so a smaller result proves that
        // the text ends inside its field, without reading past it.
        ASSERT_LT(strnlen(c.m_ResumePath, sizeof(c.m_ResumePath)), sizeof(c.m_ResumePath));
        ASSERT_LT(strnlen(c.m_LibPath, sizeof(c.m_LibPath)), sizeof(c.m_LibPath));
        ASSERT_LT(strnlen(c.m_LibReopenPath, sizeof(c.m_LibReopenPath)), sizeof(c.m_LibReopenPath));
        ASSERT_LT(strnlen(c.m_Sound.m_EqualizerName, sizeof(c.m_Sound.m_EqualizerName)),
                  sizeof(c.m_Sound.m_EqualizerName));
        const tagNetConfig& n = PlayerState().m_NetConfig;
        ASSERT_LE(n.m_AddrNum, 128u);
        // The sum serves to make the loop read the entries; its value does not matter.
        uint32_t sum = 0;
        for (uint32_t i = 0; i < n.m_AddrNum; ++i) sum += n.m_Addr[i];  // every counted entry is inside m_Addr
        (void)sum;
        ASSERT_LT(strnlen(n.m_Community, sizeof(n.m_Community)), sizeof(n.m_Community));
        ASSERT_LT(strnlen(n.m_MyName, sizeof(n.m_MyName)), sizeof(n.m_MyName));
        int count = ServerInfo_Num();
        ASSERT_LE(count, kMaxServerInfo);
        // A record that is counted must also be obtainable, with its name ended inside its field.
        for (int i = 0; i < count; ++i) {
            tagServerInfo r;
            ASSERT_TRUE(ServerInfo_Get(i, &r, nullptr));
            ASSERT_LT(strnlen(r.name, sizeof(r.name)), sizeof(r.name));
        }
    }
}

// The sound run's rules on their own: a block of random bytes comes out of
// ValidateSoundSettings with the run as ValidatePlayerConfig leaves it and
// every byte beside the run as it was.
TEST(PlayerConfig, TheSoundRunIsValidatedAloneAsInTheWholeBlock)
{
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    constexpr size_t kRunStart = offsetof(tagPlayerConfig, m_Sound);
    constexpr size_t kRunEnd = kRunStart + sizeof(tagSoundSettings);
    for (int round = 0; round < 200; ++round) {
        tagPlayerConfig block;
        // Filling through a byte pointer is allowed for any plain struct and reaches the reserved
        // bytes too.
        auto* bytes = reinterpret_cast<unsigned char*>(&block);
        for (size_t i = 0; i < sizeof block; ++i) bytes[i] = static_cast<unsigned char>(rng());
        // Every other round the doubles of the run are numbers, some out of range.
        if (round % 2 == 1) {
            // Random bits rarely make a double near the limits, so this picks a whole number from
            // -2 to 2: some below the range, some inside it and some above.
            block.m_Sound.m_Volume = static_cast<double>(static_cast<int32_t>(rng() % 5) - 2);
            // The band that gets an ordinary number moves with the round, and 3.5 is finite, so
            // both ways of validating have to treat it alike.
            block.m_Sound.m_EqualizerGain[round % 11] = 3.5;
        }
        // Both functions change their block in place, so each gets its own copy and the original
        // stays for the comparisons.
        tagPlayerConfig whole = block;
        tagPlayerConfig alone = block;
        ValidatePlayerConfig(&whole);
        ValidateSoundSettings(&alone.m_Sound);
        const auto* wholeBytes = reinterpret_cast<const unsigned char*>(&whole);
        const auto* aloneBytes = reinterpret_cast<const unsigned char*>(&alone);
        ASSERT_EQ(std::memcmp(aloneBytes + kRunStart, wholeBytes + kRunStart, kRunEnd - kRunStart), 0) << round;
        // The bytes before and after the run are compared with the original and not with the other
        // copy, as ValidatePlayerConfig may change fields there.
        ASSERT_EQ(std::memcmp(aloneBytes, bytes, kRunStart), 0) << round;
        ASSERT_EQ(std::memcmp(aloneBytes + kRunEnd, bytes + kRunEnd, sizeof block - kRunEnd), 0) << round;
        const double volume = alone.m_Sound.m_Volume;
        ASSERT_TRUE(volume >= 0.0 && volume <= 1.0) << round;
    }
}

// The old file stays whole when the temporary file cannot be made (here a
// folder stands at its name, which stops root as well as anyone).
TEST(PlayerConfig, SavesThatCannotMakeTheTemporaryFileLeaveTheOldFile)
{
    ScopedPlayerHome home;
    // The first saves succeed, which gives old files to protect and shows that the temporary name
    // is free again afterwards.
    ASSERT_EQ(saveConfig(), 0);
    ASSERT_EQ(saveNetConfig(), 1);
    ASSERT_EQ(saveServerInfo(), 1);
    for (const char* name : {kConfig, kNet, kServers}) {
        EXPECT_FALSE(FileExists(home.File(name) + ".tmp")) << name << ": no temporary file is left";
    }
    const std::string oldConfig = zemtest::ReadFileText(home.File(kConfig));
    const std::string oldNet = zemtest::ReadFileText(home.File(kNet));
    const std::string oldServers = zemtest::ReadFileText(home.File(kServers));
    for (const char* name : {kConfig, kNet, kServers}) {
        ASSERT_EQ(mkdir((home.File(name) + ".tmp").c_str(), 0755), 0);
    }
    // The state has to differ from the files now; otherwise a save that did overwrite them would
    // write the same bytes and go unnoticed.
    PlayerState().m_Config.m_SpeedIndex = 9;
    PlayerState().m_NetConfig.m_Port = 1234;
    ASSERT_TRUE(ServerInfo_Set(55655, 0x0100007F));
    // Failure must be reported as well as survived, and again with different values: -1 for the
    // config, 0 for the other two.
    EXPECT_EQ(saveConfig(), -1);
    EXPECT_EQ(saveNetConfig(), 0);
    EXPECT_EQ(saveServerInfo(), 0);
    EXPECT_EQ(zemtest::ReadFileText(home.File(kConfig)), oldConfig);
    EXPECT_EQ(zemtest::ReadFileText(home.File(kNet)), oldNet);
    EXPECT_EQ(zemtest::ReadFileText(home.File(kServers)), oldServers);
}

TEST(PlayerConfig, SaveIntoAMissingFolderFails)
{
    // Saving does not create missing folders, so the three calls must report failure.
    SetPlayerHomeFolder("/nonexistent-zem-folder/sub");
    EXPECT_EQ(saveConfig(), -1);
    EXPECT_EQ(saveNetConfig(), 0);
    EXPECT_EQ(saveServerInfo(), 0);
    // The home folder is shared by later tests, so the missing one must not stay set.
    SetPlayerHomeFolder(nullptr);
}

TEST(PlayerConfig, FrameworkSettingsCopyBothWays)
{
    setDefaultConfig();
    PlayerState().m_Config.m_DlgStyle = 4;
    PlayerState().m_Config.m_DlgColor = 0xFF102030;
    PlayerState().m_Config.m_NoAppNap = 1;
    PlayerState().m_Config.m_WebPort = 8181;
    // Left without values on purpose of the check: the copy has to fill in the four fields read
    // below.
    tagFrameworkSettings fw;
    CopyConfigToFrameworkSettings(PlayerState().m_Config, &fw);
    EXPECT_EQ(fw.dialogStyle, 4);
    EXPECT_EQ(fw.customColor, 0xFF102030u);
    EXPECT_EQ(fw.appNap, 1);
    EXPECT_EQ(fw.webPort, 8181);

    // All four values differ from those in the config, so a field that is not copied back shows
    // up.
    fw.dialogStyle = 1;
    fw.customColor = 0xFFABCDEF;
    fw.appNap = 0;
    fw.webPort = 9090;
    CopyFrameworkSettingsToConfig(fw, &PlayerState().m_Config);
    EXPECT_EQ(PlayerState().m_Config.m_DlgStyle, 1);
    EXPECT_EQ(PlayerState().m_Config.m_DlgColor, 0xFFABCDEFu);
    EXPECT_EQ(PlayerState().m_Config.m_NoAppNap, 0);
    EXPECT_EQ(PlayerState().m_Config.m_WebPort, 9090);
}

TEST(PlayerConfig, ComputerNameFromMachineInfoOrHostName)
{
    TempDir dir;
    std::string longName;
    for (int i = 0; i < 30; ++i) longName += "あ";  // 90 bytes
    struct Row {
        const char* content;   // nullptr: no file
        std::string expected;  // "" = the host name
    };
    // The rows cover double quotes, single quotes around double ones, and a backslash before a
    // space outside quotes. A missing file and an empty value both lead to the host name.
    const Row rows[] = {
        {"PRETTY_HOSTNAME=\"Kitchen Mac\"\nICON_NAME=computer\n", "Kitchen Mac"},
        {"ICON_NAME=x\nPRETTY_HOSTNAME='居間の \"PC\"'\n", "居間の \"PC\""},
        {"PRETTY_HOSTNAME=Plain\\ Name\n", "Plain Name"},
        {nullptr, ""},
        {"PRETTY_HOSTNAME=\n", ""},
    };
    char host[256] = {};
    // One byte is held back because gethostname need not write a NUL when the name is cut; the
    // zeroed last byte then ends it.
    gethostname(host, sizeof(host) - 1);
    for (const Row& r : rows) {
        std::string path = dir / "machine-info";
        // The file of the row before must go, or the row without a file would read it. On the
        // first row there is nothing to remove, which does no harm.
        unlink(path.c_str());
        if (r.content) {
            ASSERT_TRUE(zemtest::WriteFileText(path, r.content));
        }
        char name[64];
        GetComputerDisplayName(name, path.c_str());
        // The result has to fit 64 bytes with its NUL, so a longer host name is expected to be cut
        // to 63.
        std::string expected = r.expected.empty() ? std::string(host).substr(0, 63) : r.expected;
        EXPECT_EQ(std::string(name), expected) << (r.content ? r.content : "(no file)");
    }
    // Cut to 63 bytes at a character boundary: "a" + 20 three-byte characters.
    ASSERT_TRUE(zemtest::WriteFileText(dir / "machine-info", "PRETTY_HOSTNAME=a" + longName + "\n"));
    char name[64];
    GetComputerDisplayName(name, (dir / "machine-info").c_str());
    // One byte for "a" and 20 times 3 make 61. A 21st character would end at byte 64, past the
    // limit of 63, so it is dropped whole and not split.
    EXPECT_EQ(strlen(name), 61u);
    EXPECT_EQ(std::string(name), "a" + longName.substr(0, 60));
}

}  // namespace
