// The settings through the settings file: stored values and what they
// read, a round trip of every key, and damaged files.

#include <gtest/gtest.h>

#include "MemoryDefaultsStore.h"
#include "QSettingsDefaultsStore.h"
#include "ScrenvoState.h"
#include "Settings.h"
#include "TestSupport.h"
#include "settings_support.h"

using namespace screnvo;

using namespace zemtest;

namespace {

// Writes each pair as it stands, with no escaping, so a stored value has to be given in the form
// the file itself would hold.
std::string IniText(const KeyValues& values)
{
    std::string text = "[General]\n";
    for (const auto& [key, value] : values) text += key + "=" + value + "\n";
    return text;
}

// Opens a store of its own for each call and drops it on return, so the dump comes from the path
// given and not from an object the caller still holds.
std::map<std::string, std::string> LoadFile(const std::string& path)
{
    QSettingsDefaultsStore store(path);
    return LoadAndDump(store);
}

TEST(SettingsFile, StoredValuesReadAsTheirRowsSay)
{
    for (const StoredCase& c : StoredCases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Declared after dir, so it is undone first, while the directory object still exists.
        ScopedHome home(dir.Dir());
        ASSERT_TRUE(WriteFileText(dir / "Screnvo.conf", IniText(c.stored)));
        EXPECT_EQ(Differences({c.expect.begin(), c.expect.end()}, LoadFile(dir / "Screnvo.conf")), "");
    }
}

TEST(SettingsFile, EveryKeyKeepsItsValueThroughTheFile)
{
    TempDir dir;
    ScopedHome home(dir.Dir());
    const std::string path = dir / "Screnvo.conf";
    QSettingsDefaultsStore store(path);
    ScrenvoStateInit();
    // Has to come after ScrenvoStateInit and before initConfig. The reread below is given the same
    // kMarkDisplays, so both dumps are taken for the same number.
    g_Screnvo.Displays.ModeInfoNum = kMarkDisplays;
    SettingsStore settings(store);
    settings.initConfig();
    // A fixed seed gives the same number sequence on each run, so a failure can be repeated.
    std::mt19937 rng(5);
    SetRandomValues(settings, rng);
    // Taken before the save and from the settings themselves, so the file is compared with what
    // they hold, not with what was passed to them.
    auto dumped = settings.dump();
    std::map<std::string, std::string> want(dumped.begin(), dumped.end());
    ASSERT_TRUE(settings.saveConfig());
    QSettingsDefaultsStore reread(path);
    auto got = LoadAndDump(reread, kMarkDisplays);
    // Compared both ways round, so a key found in only one of the dumps shows up whichever
    // argument the helper walks.
    EXPECT_EQ(Differences(want, got), "");
    EXPECT_EQ(Differences(got, want), "");
}

// The file a few settings leave, and what a damaged copy of it reads as.
TEST(SettingsFile, DamagedFilesReadDefaultsWhereUnreadableAndKeepTheRest)
{
    TempDir dir;
    ScopedHome home(dir.Dir());
    MemoryDefaultsStore empty;
    const auto defaults = LoadAndDump(empty);
    std::string saved;
    {
        QSettingsDefaultsStore store(dir / "base.conf");
        ScrenvoStateInit();
        SettingsStore settings(store);
        settings.initConfig();
        for (auto [key, value] : KeyValues{{"Basic_Mirror", "1"},
                                           {"WebServer_PortNo", "9000"},
                                           {"ZEMServer_PortNo", "9001"},
                                           {"RecMode_Path", "/films/x.mp4"}}) {
            ASSERT_TRUE(settings.set(key, value));
        }
        ASSERT_TRUE(settings.saveConfig());
        // Read while the store is still open: saveConfig must have reached the disk by now, not
        // only when the store is destroyed.
        saved = ReadFileText(dir / "base.conf");
    }
    // The edits below search for this text and use the position unchecked, so the test stops here
    // if it is absent.
    ASSERT_NE(saved.find("RecMode_Path=/films/x.mp4\n"), std::string::npos);

    std::mt19937 rng(3);
    std::string randomBytes(4096, '\0');
    for (char& c : randomBytes) c = static_cast<char>(rng());
    // Ends the text right after "/fil": the start of the line plus 17 characters. The lines after
    // it go too, which is why this case expects both ports at their defaults.
    std::string cut = saved.substr(0, saved.find("RecMode_Path=/films/") + strlen("RecMode_Path=/fil"));
    std::string huge = saved;
    huge.replace(huge.find("/films/x.mp4"), strlen("/films/x.mp4"), std::string(10 << 20, 'x'));
    std::string allText;
    for (size_t at = 0; at < saved.size();) {
        size_t eol = saved.find('\n', at);
        std::string line = saved.substr(at, eol - at);
        size_t eq = line.find('=');
        // Splits at the first '='; a line without one, such as the section header, is copied. The
        // newline ending the last line brings at to saved.size() and ends the loop.
        allText += (eq == std::string::npos ? line : line.substr(0, eq) + "=zz") + "\n";
        at = eol + 1;
    }

    auto with = [&](KeyValues changes) {
        auto want = defaults;
        for (const auto& [key, value] : changes) want[key] = value;
        return want;
    };
    std::map<std::string, std::string> everyText = defaults;
    {
        MemoryDefaultsStore probe;
        SettingsStore settings(probe);
        for (const SettingsStore::KeyInfo& k : settings.keys()) {
            // Only keys of type 's' can take "zz"; the others are expected at their defaults. The
            // count check keeps operator[] from adding a key that the dump lacks.
            if (k.type == 's' && everyText.count(k.key) != 0) everyText[k.key] = "zz";
        }
    }
    const struct {
        const char* name;
        // A reference, to avoid copying the 10 MB text; the strings above must outlive the table.
        const std::string& bytes;
        std::map<std::string, std::string> want;
    } cases[] = {
        {"random bytes", randomBytes, defaults},
        {"cut inside a line", cut, with({{"Basic_Mirror", "1"}, {"RecMode_Path", "/fil"}})},
        {"a 10 MB value", huge,
         with({{"Basic_Mirror", "1"},
               {"WebServer_PortNo", "9000"},
               {"ZEMServer_PortNo", "9001"},
               {"RecMode_Path", std::string(511, 'x')}})},
        {"every value text", allText, everyText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / (std::string(c.name) + ".conf");
        ASSERT_TRUE(WriteFileText(path, c.bytes));
        auto got = LoadFile(path);
        EXPECT_EQ(Differences(c.want, got), "");
        // The next save replaces the damage; the file then reads the same.
        {
            QSettingsDefaultsStore store(path);
            SettingsStore settings(store);
            settings.initConfig();
            ASSERT_TRUE(settings.saveConfig());
        }
        // Compared with the first read of the damaged file, so saving must not change what was
        // salvaged.
        EXPECT_EQ(Differences(got, LoadFile(path)), "");
    }
}

}  // namespace
