// The library, user-folder and upload listings over loopback: levels and
// entry types of the library, folders outside it refused, links out of it
// left out, the user folder's files and the odd names that must survive
// the lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "AFUtil.h"
#include "CFileObj.h"
#include "CQrvFiler.h"
#include "CQrvImage.h"
#include "PlayerServices.h"
#include "ServerGlue.h"
#include "avf_test_support.h"
#include "delivery_test_support.h"
#include "http_client_support.h"

using namespace screnvo;

namespace fs = std::filesystem;
using deliverytest::DeliveryServerTest;
using deliverytest::ParseFlatJson;
using deliverytest::SplitList;
using httptest::BodyOf;
using httptest::StatusOf;

namespace {

// The && chain stops at the first failed ffmpeg run, so true means both one-second files were
// made. movie.mp4 has picture and sound, tone.m4a sound alone, which gives the listing two
// different media types.
bool MakeListingMovies(const std::string& dir)
{
    auto at = [&dir](const char* name) { return dir + "/" + name; };
    using avftest::Ffmpeg;
    return Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x96:rate=25", "-f", "lavfi", "-i",
                   "sine=frequency=1000:sample_rate=48000", "-t", "1", "-c:v", "libx264", "-preset", "ultrafast",
                   "-pix_fmt", "yuv420p", "-c:a", "aac", at("movie.mp4")}) &&
           Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "1", "-ac", "2", "-c:a", "aac",
                   at("tone.m4a")});
}

std::string ListingMovies()
{
    // A function-local static runs its initialiser once per process, so the tool search and the
    // fixture lookup are not repeated. An empty string means ffmpeg is missing, and the caller
    // skips on it.
    static const std::string dir = [] {
        if (avftest::FindTool("ffmpeg").empty()) return std::string();
        return avftest::FixtureDir("screnvo_listing_movies_1", MakeListingMovies);
    }();
    return dir;
}

// ZEM files are known by their name here; the rest as the system decoder
// finds them.
int IsZemByName(CFileObj* file)
{
    // A null file or a null name ends as 0 before strstr could read it. The match is anywhere in
    // the name, not just at its end.
    const char* name = file != nullptr ? file->GetName() : nullptr;
    return name != nullptr && std::strstr(name, ".zem") != nullptr ? 1 : 0;
}
int IsSupportedByDecoder(const char* path) { return CAFUtil::IsSupported(path) != 0 ? 1 : 0; }

// Tests put their files in the fixture's folders, call StartServer themselves, and read the
// replies through GetJson and Types.
class DeliveryListingsTest : public DeliveryServerTest {
protected:
    void SetUp() override
    {
        DeliveryServerTest::SetUp();
        tagPlayerServices services;
        services.isZEMFile = IsZemByName;
        services.isSupported = IsSupportedByDecoder;
        // Only two services are set; the others keep the defaults of tagPlayerServices. Tests
        // start the server after this, so it runs with both functions in place.
        SetPlayerServices(services);
    }
    void TearDown() override
    {
        DeliveryServerTest::TearDown();
        // Reset after the base teardown, so the two functions stay registered while that runs and
        // the next test does not inherit them.
        SetPlayerServices(tagPlayerServices{});
    }

    std::map<std::string, std::string> GetJson(const std::string& target)
    {
        // A bad status or unparsable body is recorded without ending the test, since a helper that
        // returns a value cannot use ASSERT. The caller then goes on with whatever was parsed.
        const std::string reply = Get(target);
        std::map<std::string, std::string> members;
        EXPECT_EQ(StatusOf(reply), 200) << target;
        EXPECT_TRUE(ParseFlatJson(BodyOf(reply), &members)) << target << "\n" << BodyOf(reply);
        return members;
    }

    // Name -> type of a library listing.
    std::map<std::string, int> Types(const std::map<std::string, std::string>& json)
    {
        // at() throws when the member is absent, which fails the test instead of passing as an
        // empty list.
        const std::vector<std::string> names = SplitList(json.at("FileList_Name"));
        const std::vector<std::string> types = SplitList(json.at("FileList_Type"));
        EXPECT_EQ(names.size(), types.size());
        std::map<std::string, int> out;
        // Bounded by the shorter list, so unequal lengths fail the check above without reading
        // past the end. A repeated name would overwrite its earlier entry.
        for (size_t i = 0; i < names.size() && i < types.size(); i++) out[names[i]] = std::stoi(types[i]);
        return out;
    }
};

}  // namespace

TEST_F(DeliveryListingsTest, LibraryLevelsAndEntryTypes)
{
    if (ListingMovies().empty()) GTEST_SKIP() << "ffmpeg is missing";
    const std::string shows = m_Library + "/movies/shows";
    fs::create_directories(shows + "/deep");
    fs::copy_file(ListingMovies() + "/movie.mp4", shows + "/movie.mp4");
    fs::copy_file(ListingMovies() + "/tone.m4a", shows + "/tone.m4a");
    // Three bytes of text are enough, because IsZemByName looks at the name and not the content.
    ASSERT_TRUE(zemtest::WriteFileText(shows + "/kept.zem", "zem"));
    ASSERT_TRUE(zemtest::WriteFileText(shows + "/fresh.zem", "zem"));
    // A link to a folder outside the library and one to a movie inside it.
    fs::create_directory_symlink(m_Temp / "outside", shows + "/away");
    fs::create_symlink(shows + "/movie.mp4", shows + "/again.mp4");
    {
        // A resume point stored by an earlier player.
        CQrvImage icon(0, 0, 0u);
        CFileObj top(m_Library.c_str());
        CQrvFiler filer(nullptr, &icon, &icon, &icon);
        filer.SetTopDir(&top);
        filer.SetDir(shows.c_str());
        CFileObj kept((shows + "/kept.zem").c_str());
        // The index is checked before use: a negative one means the entry was not found, and the
        // test ends there. 5000 is in milliseconds, five seconds into the file.
        const int index = filer.FindEntry(&kept);
        ASSERT_GE(index, 0);
        filer.SetSuspendPos(index, 5000);
    }
    ASSERT_TRUE(StartServer());

    auto root = GetJson("/zemserver.json?D=");
    EXPECT_EQ(root["CategoryPathNum"], "1");
    EXPECT_EQ(root["CategoryPath_Name"], "ライブラリ");
    EXPECT_EQ(root["MyServerName"], "配信 - Screnvo");
    // The link "out" of the fixture leads outside: only "movies" is left.
    EXPECT_EQ(root["FileListNum"], "1");
    EXPECT_EQ(Types(root), (std::map<std::string, int>{{"movies", 100}}));

    // The value of the outer D itself begins with "D=". The path has three levels: the library,
    // movies and shows.
    auto listing = GetJson("/zemserver.json?D=D=/movies/shows");
    EXPECT_EQ(listing["CategoryPathNum"], "3");
    EXPECT_EQ(SplitList(listing["CategoryPath_Name"]), (std::vector<std::string>{"ライブラリ", "movies", "shows"}));
    // kept.zem and fresh.zem have the same content and differ in the resume point alone: 17
    // against 1, so the stored point adds 16. The link "away" is absent, while "again.mp4" is
    // listed like the movie it leads to.
    const std::map<std::string, int> expected = {{"deep", 100},   {"movie.mp4", 2}, {"again.mp4", 2},
                                                 {"tone.m4a", 3}, {"kept.zem", 17}, {"fresh.zem", 1}};
    EXPECT_EQ(Types(listing), expected);
    // Types folds equal names into one entry, so this count of 6 is what would show a file listed
    // twice.
    EXPECT_EQ(listing["FileListNum"], std::to_string(expected.size()));
    // The page's own form: the folder encoded after the second "D=".
    EXPECT_EQ(GetJson("/zemserver.json?D=D=%2Fmovies%2Fshows")["CategoryPathNum"], "3");

    // Switched off and applied, as the settings dialog's OK applies it.
    m_Setting.usezemwebserver = 0;
    DeliveryServer_ApplySetting();
    auto off = GetJson("/zemserver.json?D=D=/movies");
    // -1 tells a listing switched off from a folder with nothing to list, which gives 0.
    EXPECT_EQ(off["FileListNum"], "-1");
    EXPECT_EQ(off["FileList_Name"], "");
    EXPECT_EQ(off["FileList_Type"], "");
}

TEST_F(DeliveryListingsTest, LibraryFoldersOutsideAreRefused)
{
    ASSERT_TRUE(StartServer());
    // The climb is tried escaped, plain and by way of an existing folder: /movies/../.. ends one
    // level above the library. /out has no dots and leaves through a link.
    for (const char* target : {"/zemserver.json?D=D=%2F..%2F..", "/zemserver.json?D=D=/../..",
                               "/zemserver.json?D=D=/movies/../..", "/zemserver.json?D=D=/out"}) {
        EXPECT_EQ(StatusOf(Get(target)), 404) << target;
    }
    // A folder inside still answers, so the refusals above are not a server that refuses
    // everything.
    EXPECT_EQ(StatusOf(Get("/zemserver.json?D=D=/movies")), 200);
    // A folder that cannot be read lists nothing.
    const std::string missing = BodyOf(Get("/zemserver.json?D=D=/missing"));
    EXPECT_NE(missing.find("\"FileListNum\" : \"0\""), std::string::npos) << missing;
}

TEST_F(DeliveryListingsTest, OddNamesSurviveTheLists)
{
    // A bare double quote would end a JSON string, angle brackets would form tags in a page, and
    // the percent sign here is not followed by two hex digits as a URL escape would be.
    const std::vector<std::string> odd = {"a;b \"q\" <b>x.zem", "50% off.zem", "<img src=x onerror=alert(1)>.zem"};
    for (const std::string& name : odd) {
        ASSERT_TRUE(zemtest::WriteFileText(m_Library + "/movies/" + name, "zem"));
        ASSERT_TRUE(zemtest::WriteFileText(m_UserFolder + "/" + name, "file"));
    }
    ASSERT_TRUE(StartServer());
    auto library = Types(GetJson("/zemserver.json?D=D=/movies"));
    auto files = GetJson("/filelist.json");
    const std::vector<std::string> names = SplitList(files["FileList_Name"]);
    const std::vector<std::string> urls = SplitList(files["FileList_URL"]);
    for (const std::string& name : odd) {
        // The whole name must be a key: one cut or split on its way through the list would not be
        // found.
        EXPECT_EQ(library.count(name), 1u) << name;
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
        EXPECT_NE(std::find(urls.begin(), urls.end(), "user/" + name), urls.end()) << name;
    }
}

TEST_F(DeliveryListingsTest, UserFolderListsVisibleRegularFilesSorted)
{
    // Emptied first, so that the counts below cover just the entries made here.
    fs::remove_all(m_UserFolder);
    fs::create_directories(m_UserFolder + "/sub");
    ASSERT_TRUE(zemtest::WriteFileText(m_UserFolder + "/.hidden", "h"));
    ASSERT_TRUE(zemtest::WriteFileText(m_UserFolder + "/b.txt", "b"));
    // Needs a file system that tells case apart, or this would overwrite b.txt. Written second but
    // expected first, as 'B' (0x42) sorts before 'b' (0x62).
    ASSERT_TRUE(zemtest::WriteFileText(m_UserFolder + "/B.txt", "B"));
    fs::create_symlink(m_Temp / "outside/secret.txt", m_UserFolder + "/link.txt");
    ASSERT_TRUE(StartServer());

    auto files = GetJson("/filelist.json");
    // Two of five entries count: the folder, the dot file and the link are left out.
    EXPECT_EQ(files["MyTitle"], "user - ファイル数:2");
    EXPECT_EQ(files["FileListNum"], "2");
    EXPECT_EQ(SplitList(files["FileList_Name"]), (std::vector<std::string>{"B.txt", "b.txt"}));
    EXPECT_EQ(SplitList(files["FileList_URL"]), (std::vector<std::string>{"user/B.txt", "user/b.txt"}));
    EXPECT_EQ(BodyOf(Get("/user/B.txt")), "B");

    fs::remove(m_UserFolder + "/b.txt");
    fs::remove(m_UserFolder + "/B.txt");
    // The files went while the server was running, so the list follows the folder's present state.
    // The three entries still in it do not count as files to deliver.
    EXPECT_EQ(GetJson("/filelist.json")["MyTitle"], "user - 配信ファイルなし");

    m_Setting.usewebfolder = 0;
    DeliveryServer_ApplySetting();
    auto off = GetJson("/filelist.json");
    EXPECT_EQ(off["MyTitle"], "機能停止中");
    // Unlike the library listing, this one reports 0 when off, so the title is what tells it from
    // an empty folder.
    EXPECT_EQ(off["FileListNum"], "0");
}

TEST_F(DeliveryListingsTest, UploadSettingAndDirectoryPage)
{
    ASSERT_TRUE(zemtest::WriteFileText(m_WebData + "/vdirectory.html", "<html>directory</html>"));
    ASSERT_TRUE(StartServer());
    auto upload = GetJson("/uploader.json");
    EXPECT_EQ(upload["useuploader"], "1");
    // The folder's name, never its path on this machine.
    EXPECT_EQ(upload["uploaderpath"], "upload");

    EXPECT_EQ(BodyOf(Get("/libfolder")), "<html>directory</html>");
    // The whole page, whatever range is asked.
    const std::string ranged = Get("/libfolder", "Range: bytes=2-5\r\n");
    // 200 and not 206: bytes 2-5 alone would be "tml>".
    EXPECT_EQ(StatusOf(ranged), 200);
    EXPECT_EQ(BodyOf(ranged), "<html>directory</html>");
    fs::remove(m_WebData + "/vdirectory.html");
    // With the file gone the running server answers 404, so no earlier copy of the page is served.
    EXPECT_EQ(StatusOf(Get("/libfolder")), 404);
}
