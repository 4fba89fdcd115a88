// The desktop folder behind the default paths, and the computer's name.

#include <gtest/gtest.h>

#include <unistd.h>

#include "DesktopFolder.h"
#include "TestSupport.h"
#include "settings_support.h"

using namespace screnvo;

using namespace zemtest;

namespace {

TEST(DesktopFolder, FollowsTheUserDirsFileElseDesktopInHome)
{
    struct Case {
        const char* name;
        const char* file;  // user-dirs.dirs, or null for none
        const char* want;  // under the home folder; "/" first: absolute
    };
    // A relative or empty value falls back to Desktop, and a slash at the end is dropped. Text
    // after the closing quote is ignored, and a line that is commented out does not count.
    // XDG_DESKTOP_DIRS checks that the key is compared whole, not by its beginning.
    const Case cases[] = {
        {"German desktop", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n",
         "Schreibtisch"},
        {"no file", nullptr, "Desktop"},
        {"relative value", "XDG_DESKTOP_DIR=\"Schreibtisch\"\n", "Desktop"},
        {"empty value", "XDG_DESKTOP_DIR=\"\"\n", "Desktop"},
        {"absolute value with a slash", "XDG_DESKTOP_DIR=\"/srv/desk/\"\n", "/srv/desk"},
        {"comment and the last line wins",
         "# XDG_DESKTOP_DIR=\"$HOME/old\"\nXDG_DESKTOP_DIR=\"$HOME/a\"\n"
         "XDG_DESKTOP_DIR=\"$HOME/Mein Tisch\"  # set by hand\n",
         "Mein Tisch"},
        {"other key only", "XDG_DESKTOP_DIRS=\"$HOME/x\"\n", "Desktop"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ScopedHome home(dir.Dir());
        // With a null file not even .config is made, so the fallback also covers a missing folder.
        if (c.file != nullptr) {
            ASSERT_EQ(mkdir((dir.Dir() + "/.config").c_str(), 0700), 0);
            ASSERT_TRUE(WriteFileText(dir.Dir() + "/.config/user-dirs.dirs", c.file));
        }
        // Relative expectations go under this case's own home: "Schreibtisch" becomes the
        // temporary folder plus "/Schreibtisch".
        std::string want = c.want[0] == '/' ? c.want : dir.Dir() + "/" + c.want;
        EXPECT_EQ(DesktopFolder(), want);
    }
}

TEST(DesktopFolder, ComputerNameIsThePrettyNameElseTheHostName)
{
    TempDir dir;
    char host[256] = {};
    // One byte less than the buffer is passed: the array starts zeroed, so the name stays
    // terminated even if gethostname() cuts it without adding a zero.
    ASSERT_EQ(gethostname(host, sizeof(host) - 1), 0);
    // Single and double quotes are both stripped. An empty value counts like a missing key and
    // gives the host name.
    const struct {
        const char* file;
        std::string want;
    } cases[] = {
        {"PRETTY_HOSTNAME=\"Küche PC\"\nCHASSIS=desktop\n", "Küche PC"},
        {"PRETTY_HOSTNAME='Quoted one'\n", "Quoted one"},
        {"CHASSIS=laptop\n", host},
        {"PRETTY_HOSTNAME=\n", host},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(WriteFileText(dir / "machine-info", c.file));
        EXPECT_EQ(ComputerName(dir / "machine-info"), c.want);
    }
    EXPECT_EQ(ComputerName(dir / "absent"), host);
}

}  // namespace
