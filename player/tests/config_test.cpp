// The settings blocks: defaults byte for byte, crafted and random files,
// crash-safe saving, and the small readers of single fields.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "FrameworkServices.h"
#include "PlayerConfig.h"
#include "ServerInfo.h"
#include "player_test_support.h"

namespace {

constexpr const char* kConfig = ".ZEMPlayer_Config.dat";
constexpr const char* kNet = ".ZEMPlayer_NetConfig.dat";
constexpr const char* kServers = ".ZEMPlayer_ServerInfo.dat";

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

template <class T>
void PutAt(std::string* b, size_t off, T v)
{
    memcpy(b->data() + off, &v, sizeof(v));
}

// The default block as bytes (what a first save writes).
std::string DefaultConfigBytes()
{
    setDefaultConfig();
    return std::string(reinterpret_cast<const char*>(&g_PlayerConfig), sizeof(g_PlayerConfig));
}

TEST(PlayerConfig, DefaultsAreWrittenByteForByteAtTheirOffsets)
{
    ScopedPlayerHome home;
    SetMainDisplaySize(1366, 768);
    setDefaultConfig();
    ASSERT_EQ(saveConfig(), 0);
    ASSERT_EQ(saveNetConfig(), 1);
    std::string c = zemtest::ReadFileText(home.File(kConfig));
    std::string n = zemtest::ReadFileText(home.File(kNet));
    ASSERT_EQ(c.size(), 3552u);
    ASSERT_EQ(n.size(), 672u);

    struct Word {
        size_t off;
        uint32_t value;
    };
    const Word words[] = {
        {0xC28, 283}, {0xC2C, 84}, {0xC30, 800}, {0xC34, 600}, {0xC38, 3},  {0xC54, 1}, {0xC58, 1}, {0xC94, 50},
        {0xC98, 75},  {0xC9C, 90}, {0xCA0, 90},  {0xCA8, 75},  {0xCAC, 75}, {0xCB4, 1}, {0xCBC, 1}, {0xDDC, 0x12345678},
    };
    for (const Word& w : words) EXPECT_EQ(U32At(c, w.off), w.value) << "offset " << std::hex << w.off;
    EXPECT_EQ(static_cast<uint8_t>(c[0xC6D]), 0x81);
    EXPECT_EQ(static_cast<uint8_t>(c[0xC6E]) | (static_cast<uint8_t>(c[0xC6F]) << 8), 8080);
    EXPECT_EQ(c[0xCB8], 4);
    EXPECT_EQ(c[0xCB9], 4);
    EXPECT_STREQ(c.data() + 0xCF0, "Flat");
    EXPECT_EQ(F64At(c, 0xDD0), 1.0);
    EXPECT_EQ(F64At(c, 0xC5C), 0.0);
    EXPECT_EQ(U32At(n, 0x000), 55655u);
    EXPECT_STREQ(n.data() + 0x220, "ZEMPlayer");
    EXPECT_EQ(n[0x260 + 63], '\0');
    // Nothing else of the net block is set.
    for (size_t i = 4; i < 0x220; ++i) ASSERT_EQ(n[i], 0) << "net offset " << i;
    SetMainDisplaySize(0, 0);
}

TEST(PlayerConfig, DefaultFrameIsCentredWithHalvesRoundedTowardZero)
{
    struct Row {
        int w, h, x, y;
    };
    const Row rows[] = {
        {1920, 1080, 560, 240}, {1367, 769, 283, 84}, {799, 599, 0, 0}, {700, 500, -50, -50}, {0, 0, 0, 0}};
    for (const Row& r : rows) {
        SetMainDisplaySize(r.w, r.h);
        setDefaultConfig();
        EXPECT_EQ(g_PlayerConfig.m_WindowFrame[0], r.x) << r.w;
        EXPECT_EQ(g_PlayerConfig.m_WindowFrame[1], r.y) << r.h;
        EXPECT_EQ(g_PlayerConfig.m_WindowFrame[2], 800);
        EXPECT_EQ(g_PlayerConfig.m_WindowFrame[3], 600);
    }
    SetMainDisplaySize(0, 0);
}

// One row per crafted file: the bytes written, then what the launch's load
// must give.
TEST(PlayerConfig, CraftedFilesLoadAsTheRulesSay)
{
    struct Row {
        const char* name;
        std::function<std::string()> bytes;  // the config file; nullptr = none
        int result;
        std::function<void()> check;
    };
    const Row rows[] = {
        {"web port 0 becomes 8080 with audio 0x81",
         [] {
             std::string b = DefaultConfigBytes();
             PutAt<uint16_t>(&b, 0xC6E, 0);
             b[0xC6D] = 0x05;
             return b;
         },
         0,
         [] {
             EXPECT_EQ(g_PlayerConfig.m_WebPort, 8080);
             EXPECT_EQ(g_PlayerConfig.m_WebAudio, 0x81);
         }},
        {"web port 0 in a short file is mended too",
         [] {
             std::string b = DefaultConfigBytes();
             PutAt<uint16_t>(&b, 0xC6E, 0);
             b[0xC6D] = 0x05;
             b.resize(0xC80);
             return b;
         },
         -1,
         [] {
             EXPECT_EQ(g_PlayerConfig.m_WebPort, 8080);
             EXPECT_EQ(g_PlayerConfig.m_WebAudio, 0x81);
         }},
        {"a web port that is set keeps its audio byte",
         [] {
             std::string b = DefaultConfigBytes();
             PutAt<uint16_t>(&b, 0xC6E, 9000);
             b[0xC6D] = 0x05;
             return b;
         },
         0,
         [] {
             EXPECT_EQ(g_PlayerConfig.m_WebPort, 9000);
             EXPECT_EQ(g_PlayerConfig.m_WebAudio, 0x05);
         }},
        {"a 1000-byte file keeps its bytes and the defaults after them",
         [] {
             std::string b(1000, '\0');
             PutAt<uint32_t>(&b, 0x008, 0xFF336699);
             memcpy(b.data() + 0x028, "/movies/a.zem", 14);
             return b;
         },
         -1,
         [] {
             EXPECT_EQ(g_PlayerConfig.m_DlgColor, 0xFF336699u);
             EXPECT_STREQ(g_PlayerConfig.m_ResumePath, "/movies/a.zem");
             EXPECT_EQ(g_PlayerConfig.m_SpeedIndex, 3);
             EXPECT_EQ(g_PlayerConfig.m_WebPort, 8080);
             EXPECT_STREQ(g_PlayerConfig.m_EqualizerName, "Flat");
             EXPECT_EQ(g_PlayerConfig.m_Magic, 0x12345678u);
         }},
        {"a local seek preview of 0 sets both bytes to 4",
         [] {
             std::string b = DefaultConfigBytes();
             b[0xCB8] = 0;
             b[0xCB9] = 2;
             return b;
         },
         0,
         [] {
             EXPECT_EQ(g_PlayerConfig.m_SeekPreviewLocal, 4);
             EXPECT_EQ(g_PlayerConfig.m_SeekPreviewNet, 4);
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
             EXPECT_EQ(g_PlayerConfig.m_SeekPreviewLocal, 2);
             EXPECT_EQ(g_PlayerConfig.m_SeekPreviewNet, 1);
         }},
        {"the resume second at 0xC5C",
         [] {
             std::string b = DefaultConfigBytes();
             PutAt<double>(&b, 0xC5C, 83.5);
             return b;
         },
         0, [] { EXPECT_EQ(Field(g_PlayerConfig.m_ResumeSec), 83.5); }},
        {"indexes outside their tables take their defaults",
         [] {
             std::string b = DefaultConfigBytes();
             PutAt<int32_t>(&b, 0xC38, 14);
             PutAt<int32_t>(&b, 0xC8C, -1);
             PutAt<int32_t>(&b, 0xC90, 6);
             return b;
         },
         0,
         [] {
             EXPECT_EQ(g_PlayerConfig.m_SpeedIndex, 3);
             EXPECT_EQ(g_PlayerConfig.m_CnvSize, 0);
             EXPECT_EQ(g_PlayerConfig.m_CnvRate, 0);
         }},
        {"doubles that are not finite take their defaults; the volume is held to 1.0",
         [] {
             std::string b = DefaultConfigBytes();
             PutAt<double>(&b, 0xC5C, NAN);
             PutAt<double>(&b, 0xD70 + 8 * 4, INFINITY);
             PutAt<double>(&b, 0xDD0, 7.5);
             return b;
         },
         0,
         [] {
             EXPECT_EQ(Field(g_PlayerConfig.m_ResumeSec), 0.0);
             EXPECT_EQ(Field(g_PlayerConfig.m_EqualizerGain[4]), 0.0);
             EXPECT_EQ(Field(g_PlayerConfig.m_Volume), 1.0);
         }},
        {"text fields without a NUL end in one",
         [] {
             std::string b = DefaultConfigBytes();
             memset(b.data() + 0x028, 'a', 3 * 1024);
             memset(b.data() + 0xCF0, 'b', 128);
             return b;
         },
         0,
         [] {
             EXPECT_EQ(strlen(g_PlayerConfig.m_ResumePath), 1023u);
             EXPECT_EQ(strlen(g_PlayerConfig.m_LibPath), 1023u);
             EXPECT_EQ(strlen(g_PlayerConfig.m_LibReopenPath), 1023u);
             EXPECT_EQ(strlen(g_PlayerConfig.m_EqualizerName), 127u);
         }},
        {"no file: the defaults", nullptr, -1,
         [] {
             EXPECT_EQ(g_PlayerConfig.m_SpeedIndex, 3);
             EXPECT_EQ(Field(g_PlayerConfig.m_Volume), 1.0);
         }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ScopedPlayerHome home;
        if (r.bytes) {
            ASSERT_TRUE(zemtest::WriteFileText(home.File(kConfig), r.bytes()));
        }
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
    memset(custom.m_MyName, 'x', sizeof(custom.m_MyName));
    std::string whole(reinterpret_cast<const char*>(&custom), sizeof(custom));

    EXPECT_EQ(loadNetConfig(), 0);  // no file
    ASSERT_TRUE(zemtest::WriteFileText(home.File(kNet), whole.substr(0, 671)));
    EXPECT_EQ(loadNetConfig(), 1);
    EXPECT_EQ(g_NetConfig.m_Port, 55655u);
    EXPECT_STREQ(g_NetConfig.m_Community, "ZEMPlayer");

    ASSERT_TRUE(zemtest::WriteFileText(home.File(kNet), whole));
    EXPECT_EQ(loadNetConfig(), 1);
    EXPECT_EQ(g_NetConfig.m_Port, 50000u);
    EXPECT_EQ(g_NetConfig.m_AddrNum, 128u);
    EXPECT_STREQ(g_NetConfig.m_Community, "Group");
    EXPECT_EQ(strlen(g_NetConfig.m_MyName), 63u);
}

TEST(PlayerConfig, WebAudioRateIndexes)
{
    const int rates[8] = {48000, 44100, 32000, 22050, 11025, 8000, 48000, 48000};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(WebAudioSampleRate(static_cast<uint8_t>(i)), rates[i]) << i;
        EXPECT_EQ(WebAudioSampleRate(static_cast<uint8_t>(0xC0 | i)), rates[i]) << "with mono and ADPCM bits " << i;
    }
}

// Files of random bytes and lengths: whatever they hold, every index the
// program takes from them lies inside its table and every text ends.
TEST(PlayerConfig, RandomFilesLoadIntoUsableSettings)
{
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
        bool whole = round % 2 == 0;
        ASSERT_TRUE(zemtest::WriteFileText(home.File(kConfig), randomBytes(whole ? 3552 : rng() % 4000)));
        ASSERT_TRUE(zemtest::WriteFileText(home.File(kNet), randomBytes(whole ? 672 : rng() % 800)));
        std::string servers = randomBytes(whole ? 4 + 80 * 5 : rng() % 12000);
        if (whole) PutAt<uint32_t>(&servers, 0, round % 4 == 0 ? 5u : static_cast<uint32_t>(rng()));
        ASSERT_TRUE(zemtest::WriteFileText(home.File(kServers), servers));
        LoadPlayerSettings(nullptr, nullptr, nullptr);

        const tagPlayerConfig& c = g_PlayerConfig;
        ASSERT_GE(c.m_SpeedIndex, 0);
        ASSERT_LT(c.m_SpeedIndex, kSpeedCount);
        ASSERT_GT(g_SpeedTable[c.m_SpeedIndex], 0.0);
        ASSERT_GE(c.m_CnvSize, 0);
        ASSERT_LT(c.m_CnvSize, kCnvSizeCount);
        ASSERT_GE(c.m_CnvRate, 0);
        ASSERT_LT(c.m_CnvRate, kCnvRateCount);
        ASSERT_GE(c.m_SeekPreviewLocal, 1);
        ASSERT_LE(c.m_SeekPreviewLocal, 4);
        ASSERT_LE(c.m_SeekPreviewNet, 4);
        ASSERT_TRUE(std::isfinite(c.m_ResumeSec));
        double volume = c.m_Volume;
        ASSERT_GE(volume, 0.0);
        ASSERT_LE(volume, 1.0);
        for (int i = 0; i < 11; ++i) ASSERT_TRUE(std::isfinite(c.m_EqualizerGain[i]));
        ASSERT_LT(strnlen(c.m_ResumePath, sizeof(c.m_ResumePath)), sizeof(c.m_ResumePath));
        ASSERT_LT(strnlen(c.m_LibPath, sizeof(c.m_LibPath)), sizeof(c.m_LibPath));
        ASSERT_LT(strnlen(c.m_LibReopenPath, sizeof(c.m_LibReopenPath)), sizeof(c.m_LibReopenPath));
        ASSERT_LT(strnlen(c.m_EqualizerName, sizeof(c.m_EqualizerName)), sizeof(c.m_EqualizerName));
        const tagNetConfig& n = g_NetConfig;
        ASSERT_LE(n.m_AddrNum, 128u);
        uint32_t sum = 0;
        for (uint32_t i = 0; i < n.m_AddrNum; ++i) sum += n.m_Addr[i];  // every counted entry is inside m_Addr
        (void)sum;
        ASSERT_LT(strnlen(n.m_Community, sizeof(n.m_Community)), sizeof(n.m_Community));
        ASSERT_LT(strnlen(n.m_MyName, sizeof(n.m_MyName)), sizeof(n.m_MyName));
        int count = ServerInfo_Num();
        ASSERT_LE(count, kMaxServerInfo);
        for (int i = 0; i < count; ++i) {
            tagServerInfo r;
            ASSERT_TRUE(ServerInfo_Get(i, &r, nullptr));
            ASSERT_LT(strnlen(r.name, sizeof(r.name)), sizeof(r.name));
        }
    }
}

// The old file stays whole when the temporary file cannot be made (here a
// folder stands at its name, which stops root as well as anyone).
TEST(PlayerConfig, SavesThatCannotMakeTheTemporaryFileLeaveTheOldFile)
{
    ScopedPlayerHome home;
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
    g_PlayerConfig.m_SpeedIndex = 9;
    g_NetConfig.m_Port = 1234;
    ASSERT_TRUE(ServerInfo_Set(55655, 0x0100007F));
    EXPECT_EQ(saveConfig(), -1);
    EXPECT_EQ(saveNetConfig(), 0);
    EXPECT_EQ(saveServerInfo(), 0);
    EXPECT_EQ(zemtest::ReadFileText(home.File(kConfig)), oldConfig);
    EXPECT_EQ(zemtest::ReadFileText(home.File(kNet)), oldNet);
    EXPECT_EQ(zemtest::ReadFileText(home.File(kServers)), oldServers);
}

TEST(PlayerConfig, SaveIntoAMissingFolderFails)
{
    SetPlayerHomeFolder("/nonexistent-zem-folder/sub");
    EXPECT_EQ(saveConfig(), -1);
    EXPECT_EQ(saveNetConfig(), 0);
    EXPECT_EQ(saveServerInfo(), 0);
    SetPlayerHomeFolder(nullptr);
}

TEST(PlayerConfig, FrameworkSettingsCopyBothWays)
{
    setDefaultConfig();
    g_PlayerConfig.m_DlgStyle = 4;
    g_PlayerConfig.m_DlgColor = 0xFF102030;
    g_PlayerConfig.m_NoAppNap = 1;
    g_PlayerConfig.m_WebPort = 8181;
    tagFrameworkSettings fw;
    CopyConfigToFrameworkSettings(g_PlayerConfig, &fw);
    EXPECT_EQ(fw.dialogStyle, 4);
    EXPECT_EQ(fw.customColor, 0xFF102030u);
    EXPECT_EQ(fw.appNap, 1);
    EXPECT_EQ(fw.webPort, 8181);

    fw.dialogStyle = 1;
    fw.customColor = 0xFFABCDEF;
    fw.appNap = 0;
    fw.webPort = 9090;
    CopyFrameworkSettingsToConfig(fw, &g_PlayerConfig);
    EXPECT_EQ(g_PlayerConfig.m_DlgStyle, 1);
    EXPECT_EQ(g_PlayerConfig.m_DlgColor, 0xFFABCDEFu);
    EXPECT_EQ(g_PlayerConfig.m_NoAppNap, 0);
    EXPECT_EQ(g_PlayerConfig.m_WebPort, 9090);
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
    const Row rows[] = {
        {"PRETTY_HOSTNAME=\"Kitchen Mac\"\nICON_NAME=computer\n", "Kitchen Mac"},
        {"ICON_NAME=x\nPRETTY_HOSTNAME='居間の \"PC\"'\n", "居間の \"PC\""},
        {"PRETTY_HOSTNAME=Plain\\ Name\n", "Plain Name"},
        {nullptr, ""},
        {"PRETTY_HOSTNAME=\n", ""},
    };
    char host[256] = {};
    gethostname(host, sizeof(host) - 1);
    for (const Row& r : rows) {
        std::string path = dir / "machine-info";
        unlink(path.c_str());
        if (r.content) {
            ASSERT_TRUE(zemtest::WriteFileText(path, r.content));
        }
        char name[64];
        GetComputerDisplayName(name, path.c_str());
        std::string expected = r.expected.empty() ? std::string(host).substr(0, 63) : r.expected;
        EXPECT_EQ(std::string(name), expected) << (r.content ? r.content : "(no file)");
    }
    // Cut to 63 bytes at a character boundary: "a" + 20 three-byte characters.
    ASSERT_TRUE(zemtest::WriteFileText(dir / "machine-info", "PRETTY_HOSTNAME=a" + longName + "\n"));
    char name[64];
    GetComputerDisplayName(name, (dir / "machine-info").c_str());
    EXPECT_EQ(strlen(name), 61u);
    EXPECT_EQ(std::string(name), "a" + longName.substr(0, 60));
}

}  // namespace
