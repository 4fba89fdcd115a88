// The settings table over the in-memory store: first-launch defaults, how
// stored values read, writing (shortened lists, display marks, the camera
// record, a failed write) and a round trip of every key.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "MemoryDefaultsStore.h"
#include "ScrenvoState.h"
#include "ServerGlue.h"
#include "Settings.h"
#include "TestSupport.h"
#include "Tools.h"
#include "settings_support.h"

using namespace screnvo;

using namespace zemtest;

namespace {

// Takes the values back through getString, so numbers written with setInt and texts written with
// setString both come out as text and compare with one map. The value held by the iteration itself
// is not used.
std::map<std::string, std::string> StoredInts(const MemoryDefaultsStore& store)
{
    std::map<std::string, std::string> out;
    for (const auto& [key, value] : store.values()) {
        std::string text;
        store.getString(key, text);
        out[key] = text;
    }
    return out;
}

class SettingsTest : public ::testing::Test {
protected:
    // Members are built in the order they are declared and destroyed in reverse. m_Home needs the
    // folder's path, so m_Dir must stay first; the environment is then also put back before the
    // folder object goes.
    TempDir m_Dir;
    ScopedHome m_Home{m_Dir.Dir()};
};

TEST_F(SettingsTest, FirstLaunchReadsTheDefaultsAndWritesTheirStoredForms)
{
    MemoryDefaultsStore store;
    ScrenvoStateInit();
    SettingsStore settings(store);
    settings.initConfig();
    auto dumped = settings.dump();
    std::map<std::string, std::string> got(dumped.begin(), dumped.end());
    const std::string desktop = m_Dir.Dir() + "/Desktop";
    // Differences looks up the entries of its first map, so this is a selection: a key of the dump
    // that is not listed here is not compared.
    const std::map<std::string, std::string> want = {
        {"WebServer_PortNo", "8080"},
        {"ZEMServer_PortNo", "55655"},
        {"RecMode_FrameRate", "30"},
        {"RecMode_Quality", "90"},
        {"RecMode_OutWidth", "854"},
        {"RecMode_OutHeight", "480"},
        {"RecMode_Path", desktop + "/Screnvo.mp4"},
        {"WebCam_Path", desktop + "/ScrenvoCam"},
        {"WebServer_WebFolderPath", desktop},
        // Uploads land apart from the served desktop.
        {"WebServer_UploaderPath", desktop + "/ScrenvoUploads"},
        {"WebServer_LibFolderPath", m_Dir.Dir() + "/ZEMLibrary"},
        {"Mirror_Ratio", "5"},
        {"Mirror_V0", "1"},
        {"Mirror_V7", "0"},
        {"Mirror_W7", "128"},
        {"Mirror_X7", "0"},
        {"Effect_LColor", "1"},
        {"Effect_RColor", "6"},
        {"Effect_CColor", "4"},
        {"Effect_SColor", "2"},
        {"Shortcut_NormalNum", "30"},
        {"Shortcut_NormaExtlNum", "2"},
        {"Shortcut_NormalKeyCode1", "46"},
        {"Shortcut_NormalModeKey1", "768"},
        {"Basic_RecMonDevName", " "},
        {"WebCam_CurDevName", "----"},
        {"ZEMServer_Community", "ZEMPlayer"},
        {"ZEMWebServerOption_PlaySpeed", "3"},
        {"ZEMWebServerOption_Booster", "6"},
        {"Basic_ResMenuWNH", "9999"},
        {"WebServer_AudioFreqType", "1"},
        {"RecMode_LimitSize", "10"},
        {"WebCam_MaxFPS", "15"},
    };
    EXPECT_EQ(Differences(want, got), "");
    // The text of this name is not fixed by the test, just its length of at most 31 bytes.
    EXPECT_LE(got["ZEMServer_Name"].size(), 31u);
    std::string registered;
    // This key has a registered default, yet the save below must not write it: a registered
    // default and a stored value are different things.
    EXPECT_TRUE(settings.registeredDefault("CacheDataAgressively", registered));

    ASSERT_TRUE(settings.saveConfig());
    // Several rows are stored one higher than they read: quality 90 is stored as 91, width 854 as
    // 855, Mirror_V0 1 as 2. Others, such as the shortcut count 30, are stored as they are. A
    // change to either side of that shift alone would make old stored values read wrongly.
    const std::map<std::string, std::string> stored = {
        {"RecMode_Quality", "91"},
        {"RecMode_OutWidth", "855"},
        {"Mirror_Ratio", "6"},
        {"Mirror_V0", "2"},
        {"Mirror_V1", "1"},
        {"Effect_LColor", "2"},
        {"Basic_Mirror", "1"},
        {"Mirror_Pointer", "2"},
        {"WebServer_StartDlg", "2"},
        {"Shortcut_NormalNum", "30"},
        {"Shortcut_NormaExtlNum", "2"},
        {"WebServer_ZEMWebServerQuality", "65586"},
        {"ClipViewer_DispRatio", "100"},
    };
    auto storedGot = StoredInts(store);
    EXPECT_EQ(Differences(stored, storedGot), "");
    EXPECT_EQ(storedGot.count("CacheDataAgressively"), 0u);
    // The script list starts empty, so not even its entry 0 may be written.
    EXPECT_EQ(storedGot.count("Shortcut_ScriptNum0"), 0u);
}

TEST_F(SettingsTest, StoredValuesReadAsTheirRowsSay)
{
    for (const StoredCase& c : StoredCases()) {
        SCOPED_TRACE(c.name);
        // A new store for each row, together with the fresh globals of LoadAndDump, keeps one
        // row's values from showing up in the next.
        MemoryDefaultsStore store;
        for (const auto& [key, value] : c.stored) store.setString(key, value);
        auto got = LoadAndDump(store);
        // The row's own keys are compared and no others, so a row may name just the keys its
        // stored values affect.
        EXPECT_EQ(Differences({c.expect.begin(), c.expect.end()}, got), "");
    }
}

TEST_F(SettingsTest, ShortenedListsLeaveNoStaleEntries)
{
    MemoryDefaultsStore store;
    ScrenvoStateInit();
    SettingsStore settings(store);
    settings.initConfig();
    // The fixed seed gives the same sequence of random numbers on each run, so a failure can be
    // repeated.
    std::mt19937 rng(7);
    SetRandomValues(settings, rng);
    // The random fill also sets the counts, so they are fixed afterwards. With 5 scripts and 10
    // addresses the last entries are numbers 4 and 9, which the checks after the save look for.
    ASSERT_TRUE(settings.set("Shortcut_ScriptNum", "5"));
    ASSERT_TRUE(settings.set("WebServer_AllowIPAddrNum", "10"));
    ASSERT_TRUE(settings.saveConfig());
    ASSERT_TRUE(store.has("Shortcut_ScriptText4"));
    ASSERT_TRUE(store.has("WebServer_AllowIPAddr9"));

    // Going from 5 to 3 scripts and from 10 to 2 addresses, this save must remove script entries 3
    // and 4 and addresses 2 to 9. Without that they would stay in the store beside the smaller
    // count.
    ASSERT_TRUE(settings.set("Shortcut_ScriptNum", "3"));
    ASSERT_TRUE(settings.set("WebServer_AllowIPAddrNum", "2"));
    ASSERT_TRUE(settings.saveConfig());
    // One script is spread over six keys that share its number, so a shortened list has to be
    // cleared in all six families.
    for (const char* family : {"Shortcut_ScriptName", "Shortcut_ScriptModeKey", "Shortcut_ScriptKeyCode",
                               "Shortcut_ScriptEnable", "Shortcut_ScriptAdmin", "Shortcut_ScriptText"}) {
        EXPECT_TRUE(store.has(family + std::string("2"))) << family;
        // The search runs on to the number 127, not just over the entries that were there before,
        // so a stray entry further up is found too.
        for (int i = 3; i < 128; ++i) EXPECT_FALSE(store.has(family + std::to_string(i))) << family << i;
    }
    EXPECT_TRUE(store.has("WebServer_AllowIPAddr1"));
    for (int i = 2; i < 256; ++i) EXPECT_FALSE(store.has("WebServer_AllowIPAddr" + std::to_string(i))) << i;
}

// The address lists' entries in the store agree with their counts: every
// entry below the count stored, none at or above it.
std::string ListMismatches(const MemoryDefaultsStore& store)
{
    std::string out;
    for (const char* list : {"WebServer_AllowIPAddr", "WebServer_DenyIPAddr"}) {
        // With the count missing, n stays -1 and no index is below it, so any stored entry is
        // reported as well as the count.
        int64_t n = -1;
        if (!store.getInt(list + std::string("Num"), n)) out += std::string(list) + "Num missing\n";
        // A difference counts in both directions: with a count of 2, a missing entry 1 and a
        // present entry 2 each add a line.
        for (int i = 0; i < kServerAddrMax; ++i)
            if (store.has(list + std::to_string(i)) != (i < n)) out += list + std::to_string(i) + "\n";
    }
    return out;
}

// A connection check appends to the servers' address lists under their lock
// while the main thread saves and reads the settings: the settings take the
// lists under the same lock, so a count is saved with its own entries.
TEST_F(SettingsTest, AddressListsAreSavedAndReadWhileAConnectionCheckAppends)
{
    MemoryDefaultsStore store;
    ScrenvoStateInit();
    SettingsStore settings(store);
    settings.initConfig();
    std::atomic<bool> done{false};
    std::thread check([&done] {
        uint32_t address = 0x0100000a;
        while (!done.load()) {
            // The count and the entry it covers change inside one locked call, so whoever takes
            // the same lock sees both or neither.
            DeliveryServer_WithAddressLists([address] {
                tagServerSettings& s = g_Screnvo.Server;
                // A full list is left alone. The thread then keeps running without adding until a
                // load makes the list shorter again.
                if (s.AllowIPAddrNum < kServerAddrMax) s.AllowIPAddr[s.AllowIPAddrNum++] = address;
                if (s.DenyIPAddrNum < kServerAddrMax) s.DenyIPAddr[s.DenyIPAddrNum++] = address + 1;
            });
            // Each pass uses two neighbouring addresses, one per list, so the next pass starts two
            // further on.
            address += 2;
        }
    });
    for (int i = 0; i < 20; ++i) {
        // EXPECT and not ASSERT while the thread runs: an ASSERT would return from the test at
        // once, and destroying a std::thread that was not joined ends the whole program.
        EXPECT_TRUE(settings.saveConfig());
        EXPECT_EQ(ListMismatches(store), "") << i;
        // A load puts the lists back as saved, under the lock too.
        if (i % 4 == 3) settings.initConfig();
    }
    // The thread has to be stopped and joined before the last comparison, which reads the global
    // count without the lock.
    done = true;
    check.join();
    ASSERT_TRUE(settings.saveConfig());
    EXPECT_EQ(ListMismatches(store), "");
    int64_t n = 0;
    ASSERT_TRUE(store.getInt("WebServer_AllowIPAddrNum", n));
    // With nobody appending any more, the saved count must equal the one in memory exactly.
    EXPECT_EQ(n, g_Screnvo.Server.AllowIPAddrNum);
}

TEST_F(SettingsTest, EveryKeyKeepsItsValueThroughASaveAndALoad)
{
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        MemoryDefaultsStore store;
        ScrenvoStateInit();
        // Display marks are written for displays inside the catalog, so it is made large enough to
        // hold all the marks; otherwise some of the random marks would not reach the store.
        g_Screnvo.Displays.ModeInfoNum = kMarkDisplays;
        SettingsStore settings(store);
        settings.initConfig();
        std::mt19937 rng(seed);
        SetRandomValues(settings, rng);
        // Taken before the save, so a value that the save itself changed in memory would also show
        // as a difference.
        auto dumped = settings.dump();
        std::map<std::string, std::string> want(dumped.begin(), dumped.end());
        const tagRecMode recMode = settings.m_RecMode;
        ASSERT_TRUE(settings.saveConfig());
        // Differences looks from its first map to its second, so it is called both ways round:
        // once for keys lost or changed by the load, once for keys that appeared.
        EXPECT_EQ(Differences(want, LoadAndDump(store, kMarkDisplays)), "");
        EXPECT_EQ(Differences(LoadAndDump(store, kMarkDisplays), want), "");
        // The doubles bit for bit, not only their texts.
        SettingsStore again(store);
        again.initConfig();
        // Comparing the bytes is stricter than ==, which for example treats 0.0 and -0.0 as equal.
        EXPECT_EQ(memcmp(&again.m_RecMode.framerate, &recMode.framerate, sizeof(double)), 0);
        EXPECT_EQ(memcmp(&again.m_RecMode.limitsize, &recMode.limitsize, sizeof(double)), 0);
    }
}

TEST_F(SettingsTest, MarksOfDisplaysOutsideTheCatalogKeepTheirStoredValues)
{
    MemoryDefaultsStore store;
    store.setInt("Basic_MarkResNo5", 8);
    store.setInt("Basic_MarkVendor5", 1552);
    ScrenvoStateInit();
    // Two displays make indexes 0 and 1 part of the catalog and leave 5 outside it.
    g_Screnvo.Displays.ModeInfoNum = 2;
    SettingsStore settings(store);
    settings.initConfig();
    // Marks are stored one higher than they are in memory: the stored 8 reads as 7.
    EXPECT_EQ(g_Screnvo.Basic.MarkResNo[5], 7);
    // These changes for display 5 must not be saved, while the one for display 1 must be: 3 in
    // memory becomes 4 in the store.
    g_Screnvo.Basic.MarkResNo[5] = 1;
    g_Screnvo.Basic.MarkVendor[5] = 0;
    g_Screnvo.Basic.MarkResNo[1] = 3;
    ASSERT_TRUE(settings.saveConfig());
    auto stored = StoredInts(store);
    EXPECT_EQ(stored["Basic_MarkResNo5"], "8");
    EXPECT_EQ(stored["Basic_MarkVendor5"], "1552");
    EXPECT_EQ(stored["Basic_MarkResNo1"], "4");
    // Display 0 has no mark, which is -1 in memory and so 0 in the store.
    EXPECT_EQ(stored["Basic_MarkResNo0"], "0");
    // Display 2 is outside the catalog and had no stored value, and the save must not create one.
    EXPECT_EQ(stored.count("Basic_MarkResNo2"), 0u);
}

// Stands in for the camera window: the settings get a copy of m_WebCam, which the test fills
// directly.
class FakeCamera : public IWebCamera {
public:
    void getWebCam(tagWebCam& out) const override { out = m_WebCam; }
    tagWebCam m_WebCam{};
};

TEST_F(SettingsTest, CameraRecordIsTheWindowsOrElseAsLoaded)
{
    MemoryDefaultsStore store;
    store.setString("WebCam_Path", "/cams/desk");
    // The frame rate is stored one higher than it reads, so this 16 is a rate of 15.
    store.setInt("WebCam_MaxFPS", 16);
    ScrenvoStateInit();
    SettingsStore settings(store);
    settings.initConfig();
    // No camera is set yet, so the save has to write back the record that was loaded, and fill in
    // the default for the device name that was not stored.
    ASSERT_TRUE(settings.saveConfig());
    auto stored = StoredInts(store);
    EXPECT_EQ(stored["WebCam_Path"], "/cams/desk");
    EXPECT_EQ(stored["WebCam_MaxFPS"], "16");
    EXPECT_EQ(stored["WebCam_CurDevName"], "----");

    FakeCamera camera;
    strcpy(camera.m_WebCam.path, "/cams/window");
    camera.m_WebCam.maxfps = 24;
    // From here on the save asks the camera for its record, which replaces the loaded one: the
    // rate 24 is stored as 25.
    settings.setWebCamera(&camera);
    ASSERT_TRUE(settings.saveConfig());
    stored = StoredInts(store);
    EXPECT_EQ(stored["WebCam_Path"], "/cams/window");
    EXPECT_EQ(stored["WebCam_MaxFPS"], "25");
    // The save also leaves the camera's record in the settings object, not just in the store.
    EXPECT_STREQ(settings.m_WebCam.path, "/cams/window");
}

TEST_F(SettingsTest, FailedWriteSaysSoOnceAndKeepsMemory)
{
    MemoryDefaultsStore store;
    ScrenvoStateInit();
    SettingsStore settings(store);
    settings.initConfig();
    ASSERT_TRUE(settings.set("RecMode_Path", "/films/a.mp4"));
    auto before = settings.dump();
    store.setSyncError("/home/u/.config/Screnvo/Screnvo.conf: the file could not be written");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(settings.saveConfig());
    // The whole captured text is compared, so a second message or a missing line end fails too.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Screnvo: settings not saved: /home/u/.config/Screnvo/Screnvo.conf: the file could not be written\n");
    EXPECT_EQ(settings.dump(), before);
}

TEST_F(SettingsTest, UnreadableValuesReadTheirDefaults)
{
    MemoryDefaultsStore store;
    // An empty store gives the defaults that the numbers must fall back to later.
    auto defaults = LoadAndDump(store);
    {
        // A save of random values puts the keys in the store; the loop below then spoils each of
        // them.
        SettingsStore settings(store);
        settings.initConfig();
        std::mt19937 rng(11);
        SetRandomValues(settings, rng);
        ASSERT_TRUE(settings.saveConfig());
    }
    std::vector<std::string> keys;
    // The names are collected first, so the store is not written to while its values are being
    // walked.
    for (const auto& [key, value] : store.values()) keys.push_back(key);
    for (const std::string& key : keys) store.setString(key, "zz");
    auto got = LoadAndDump(store);
    // Every number reads its default; texts read the text.
    std::map<std::string, std::string> want = defaults;
    SettingsStore settings(store);
    for (const SettingsStore::KeyInfo& k : settings.keys()) {
        // Text rows have type 's' and take "zz" as it is. The count check keeps out keys that the
        // dump does not report, which would otherwise be added to the expected map.
        if (k.type == 's' && want.count(k.key) != 0) want[k.key] = "zz";
    }
    EXPECT_EQ(Differences(want, got), "");
}

TEST_F(SettingsTest, HotKeysAreDroppedBeforeTheTablesAreRead)
{
    MemoryDefaultsStore store;
    store.setInt("Shortcut_NormalNum", 30);
    store.setInt("Shortcut_NormalKeyCode0", 5);
    ScrenvoStateInit();
    SettingsStore settings(store);
    int calls = 0;
    // -1 shows that the hook never ran, as it matches none of the key codes expected here.
    int keyDuringCall = -1;
    settings.setHotKeyClearHook([&] {
        ++calls;
        keyDuringCall = g_Screnvo.Shortcut.Normal[0].keycode;
    });
    settings.initConfig();
    EXPECT_EQ(calls, 1);
    // During the call entry 0 still has the key 29 from the initial tables, and the stored 5
    // arrives afterwards. Clearing after the read would find the new keys in the table instead of
    // the ones still in use.
    EXPECT_EQ(keyDuringCall, 29);
    EXPECT_EQ(g_Screnvo.Shortcut.Normal[0].keycode, 5);
}

}  // namespace
