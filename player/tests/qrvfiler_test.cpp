// The folder model over real folders made by the tests: listing, order,
// the cache file kept in step (checked from outside with zemcache.py), what
// a new model finds again, and what damage or interruption costs.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CFileData.h"
#include "CFileObj.h"
#include "CQrvFiler.h"
#include "CQrvImage.h"
#include "FakeRemoteLibClient.h"
#include "FolderInfoFile.h"
#include "IVideoFile.h"
#include "LinkFile.h"
#include "PlayParam.h"
#include "PlayerConfig.h"
#include "PlayerFolderHost.h"
#include "PlayerState.h"
#include "RemoteLibClient.h"
#include "ServerInfo.h"
#include "TestSupport.h"
#include "folder_test_support.h"

using namespace zemplayer;

namespace {

using zemtest::TempDir;

// Three colours with full alpha in the top byte, each different, so the first pixel of an entry's
// picture tells which of the three it came from.
constexpr uint32_t kFolderColour = 0xFF0000FFu;
constexpr uint32_t kLiveColour = 0xFF00FF00u;
constexpr uint32_t kOfflineColour = 0xFFFF0000u;

// The three pictures are locals and end with this function, so the model may read them only while
// it is being constructed. The box is set before a folder is entered, as the size of the pictures
// depends on it.
std::unique_ptr<CQrvFiler> NewFiler(int boxW = 128, int boxH = 128)
{
    CQrvImage folder(64, 48, kFolderColour);
    CQrvImage live(64, 64, kLiveColour);
    CQrvImage offline(64, 64, kOfflineColour);
    auto filer = std::make_unique<CQrvFiler>(new CPlayerFolderHost(), &folder, &live, &offline);
    filer->SetThumbnailSize(boxW, boxH);
    return filer;
}

std::vector<std::string> Names(CQrvFiler& filer)
{
    std::vector<std::string> names;
    for (int i = 0; i < filer.GetCount(); ++i) names.emplace_back(filer.GetEntry(i)->m_Name);
    return names;
}

// Movies b, a, 10 and 9, folders Z and Y, a sound file and a text file.
void MakeFixture(const TempDir& dir)
{
    // The names have no extension, so what makes them movies is their content. They are created
    // out of order, and the sound and text files must not show up in a listing.
    for (const char* name : {"b", "a", "10", "9"}) zemtest::WriteFileText(dir / name, MovieBytes(1));
    for (const char* name : {"Z", "Y"}) mkdir((dir / name).c_str(), 0755);
    zemtest::WriteFileText(dir / "tone.wav", "RIFF....WAVE");
    zemtest::WriteFileText(dir / "notes.txt", "plain text");
}

std::string CachePath(const TempDir& dir) { return dir / CQrvFiler::kInfoFileName; }

// Runs each test in a folder of its own, with the mounting of servers off so that a listing holds
// just what the test put there.
class FolderModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir.Dir().empty());
        PlayerState().m_NetConfig.m_Mount = 0;
    }
    ScopedPlayerServices services;
    TempDir dir;
};

}  // namespace

// On entering, folders come first and the one-character names 9, a and b stand before 10.
// Sort(false) compares as text and puts 10 before 9; Sort(true) turns the order round within
// folders and within movies but leaves the folders in front.
TEST_F(FolderModel, FolderWithoutCacheListsSortedAndWritesTheCache)
{
    MakeFixture(dir);
    auto filer = NewFiler();
    filer->SetDir(dir.Dir().c_str());
    EXPECT_EQ(Names(*filer), (std::vector<std::string>{"Y", "Z", "9", "a", "b", "10"}));
    EXPECT_EQ(filer->GetFileCount(), 4);
    // File numbers count movies from 1 and leave folders out. Entry 3 is a, the second movie, so
    // its number is 2; the fourth movie, 10, is entry 5; a fifth does not exist, which gives -1.
    EXPECT_EQ(filer->GetFileNo(3), 2);
    EXPECT_EQ(filer->GetFileIndex(4), 5);
    EXPECT_EQ(filer->GetFileIndex(5), -1);
    EXPECT_EQ(filer->GetImage(0)->GetPixels()[0], kFolderColour);
    EXPECT_EQ(filer->GetImage(0)->GetWidth(), 128);  // 64 x 48 fitted into 128 x 128
    // The scale is the smaller of 128/64 and 128/48, which is 2, so a height of 48 becomes 96 and
    // the proportions are kept.
    EXPECT_EQ(filer->GetImage(0)->GetHeight(), 96);
    EXPECT_EQ(filer->GetImage(2), nullptr);  // no thumbnail made yet

    filer->Sort(false);
    EXPECT_EQ(Names(*filer), (std::vector<std::string>{"Y", "Z", "10", "9", "a", "b"}));
    filer->Sort(true);
    EXPECT_EQ(Names(*filer), (std::vector<std::string>{"Z", "Y", "b", "a", "9", "10"}));

    // The cache as written on entering, seen from outside.
    std::string json = ReadCacheWithTool(CachePath(dir));
    // The outside check needs python3 and its script. Without them the rest of the test is
    // skipped, not failed, and the model checks above have already counted.
    if (json.empty()) GTEST_SKIP() << "python3 or zemcache.py missing";
    EXPECT_NE(json.find("\"magic\": \"zem0\""), std::string::npos);
    EXPECT_EQ(JsonInts(json, "count"), std::vector<long long>{6});
    // The tags of one record in their file order, closed by tag 0. There are three fewer than in
    // the layout test, whose record has a thumbnail and stored settings. The same row is expected
    // for folders and movies, six times over.
    std::vector<long long> oneRecord = {1, 2, 3, 9, 10, 7, 8, 0};
    std::vector<long long> tags;
    for (int i = 0; i < 6; ++i) tags.insert(tags.end(), oneRecord.begin(), oneRecord.end());
    EXPECT_EQ(JsonInts(json, "tag"), tags);
}

// The player's block and the model's record: the run from m_ReservedCC0
// through the sound settings goes across whole, and nothing beside it.
TEST(PlayParam, BlockRunGoesAcrossWholeAndAlone)
{
    // The fields set here lie inside the run and also on both sides of it: m_ReservedCBC before
    // and m_Magic after. They differ from zero, so a run copied one field too far at either end
    // shows up.
    tagPlayerConfig block{};
    block.m_DlgStyle = 3;
    block.m_ReservedCBC = 0xAAAAAAAAu;
    block.m_ReservedCC0 = 5;
    block.m_VideoRatio = 2;
    block.m_Temp = -9;
    block.m_Sound.m_EqualizerOn = 1;
    std::strcpy(block.m_Sound.m_EqualizerName, "Rock");
    block.m_Sound.m_Volume = 0.3;
    block.m_Sound.m_Mute = 1;
    block.m_Magic = 0x12345678u;
    const tagPlayParam param = PlayParamOf(block);
    EXPECT_EQ(param.m_ReservedCC0, 5u);
    EXPECT_EQ(param.m_VideoRatio, 2);
    EXPECT_EQ(param.m_Temp, -9);
    EXPECT_EQ(param.m_Sound.m_EqualizerOn, 1u);
    EXPECT_STREQ(param.m_Sound.m_EqualizerName, "Rock");
    EXPECT_DOUBLE_EQ(param.m_Sound.m_Volume, 0.3);
    EXPECT_EQ(param.m_Sound.m_Mute, 1u);

    tagPlayerConfig other{};
    // A fill of 0x5A makes each byte of the target recognisable as untouched, whether or not it
    // belongs to a field this test names.
    std::memset(&other, 0x5A, sizeof other);
    const tagPlayerConfig before = other;
    ApplyPlayParam(param, &other);
    // The run is half open: it starts at m_ReservedCC0 and stops right before m_Magic. Inside it
    // each byte has to equal the source block, outside it the target as it was. A field added
    // between the two therefore has to be carried across as well.
    const size_t from = offsetof(tagPlayerConfig, m_ReservedCC0);
    const size_t to = offsetof(tagPlayerConfig, m_Magic);
    const auto* a = reinterpret_cast<const unsigned char*>(&other);
    const auto* b = reinterpret_cast<const unsigned char*>(&before);
    const auto* c = reinterpret_cast<const unsigned char*>(&block);
    for (size_t i = 0; i < sizeof other; ++i) {
        ASSERT_EQ(a[i], (i >= from && i < to) ? c[i] : b[i]) << "offset " << i;
    }
}

// Pins the byte layout of a stored record through a reader that is not part of the model. A change
// of tag order or lengths would break other readers of the cache even if the model could still
// read it itself.
TEST_F(FolderModel, WrittenRecordsCarryTheLayoutOtherReadersExpect)
{
    zemtest::WriteFileText(dir / "m", MovieBytes(2));
    auto filer = NewFiler();
    filer->SetDir(dir.Dir().c_str());
    ASSERT_EQ(filer->GetCount(), 1);
    filer->MakeThumbnail(0);
    // The settings go in after the thumbnail was made, and the model writes them at once: the
    // cache is read below without a call to SaveInfoFile. The volume of 0.8 is stored as the whole
    // number 80.
    tagPlayParam cfg{};
    cfg.m_Sound.m_Mute = 1;
    cfg.m_Sound.m_Volume = 0.8;
    cfg.m_Sound.m_EqualizerName[0] = 0;
    filer->SetPlayParam(0, &cfg);

    std::string json = ReadCacheWithTool(CachePath(dir));
    if (json.empty()) GTEST_SKIP() << "python3 or zemcache.py missing";
    EXPECT_EQ(JsonInts(json, "tag"), (std::vector<long long>{1, 2, 3, 11, 4, 5, 9, 10, 7, 8, 0}));
    // The lists run parallel to the tags: index 2 is tag 3, index 4 is tag 4 and index 8 is tag 7.
    std::vector<long long> lengths = JsonInts(json, "length");
    std::vector<long long> steps = JsonInts(json, "step");
    ASSERT_EQ(lengths.size(), 11u);
    EXPECT_EQ(lengths[2], 47);  // tag 3 with an empty preset name
    EXPECT_EQ(lengths[4], 4);
    EXPECT_EQ(lengths[8], 40);  // tag 7 says 40 ...
    // The step of 49 covers the 44 bytes that follow and 5 for the tag and its length. A reader
    // that trusted the stated 40 would land 4 bytes early and take data for the next tag, so this
    // oddity of the format must stay as it is.
    EXPECT_EQ(steps[8], 49);    // ... and 44 bytes follow
    EXPECT_EQ(JsonInts(json, "mute"), std::vector<long long>{1});
    EXPECT_EQ(JsonInts(json, "volume"), std::vector<long long>{80});
    EXPECT_NE(json.find("\"auto_volume\": 0, \"virtual_stereo\": 0, \"mute\": 1, \"volume\": 80"), std::string::npos);
    // Integer values of tags 1, 2, 4, 5, 9 and 10: the thumbnail's packed size.
    EXPECT_EQ(JsonInts(json, "value"), (std::vector<long long>{-1, -1, 128, 72, 64, 2}));
    // Matches an error entry holding text, so the reader must have got through the whole file
    // without reporting one.
    EXPECT_EQ(json.find("error\": \""), std::string::npos);
}

// The first model is gone before the second is made, so whatever the second one knows about the
// movie has to come from the cache file.
TEST_F(FolderModel, WhatWasStoredComesBackInANewModel)
{
    MakeFixture(dir);
    {
        auto filer = NewFiler();
        filer->SetDir(dir.Dir().c_str());
        int a = 3;
        ASSERT_STREQ(filer->GetEntry(a)->m_Name, "a");
        filer->SetSuspendPos(a, 42000);
        filer->SetThumbnailTime(a, 7500);
        tagPlayParam cfg{};
        cfg.m_Sound.m_Mute = 1;
        cfg.m_Sound.m_Volume = 0.8;
        cfg.m_Bright = -40;
        cfg.m_BrightOn = 1;
        cfg.m_Sound.m_EqualizerOn = 1;
        std::strcpy(cfg.m_Sound.m_EqualizerName, "Vocal");
        cfg.m_Sound.m_EqualizerGain[10] = -3.5;
        filer->SetPlayParam(a, &cfg);
        // Moved last, because the index 3 used above would name another entry afterwards. The move
        // alone is not stored, hence the explicit save.
        filer->MoveEntry(a, 0);  // a custom order, saved by the caller
        filer->SaveInfoFile();
    }
    ScopedPlayerServices::ResetProbeCount();
    auto filer = NewFiler();
    filer->SetDir(dir.Dir().c_str());
    EXPECT_EQ(Names(*filer), (std::vector<std::string>{"a", "Y", "Z", "9", "b", "10"}));
    // The cache has no records for tone.wav and notes.txt, so these are probed again on each
    // visit. A count above 2 would mean that a cached movie was examined needlessly.
    EXPECT_EQ(ScopedPlayerServices::ProbeCount(), 2);  // the two non-movies; the rest came from the cache
    EXPECT_EQ(filer->GetSuspendPos(0), 42000);
    EXPECT_EQ(filer->GetEntry(0)->m_ThumbTimeMs, 7500);
    tagPlayParam back{};
    filer->GetPlayParam(0, &back);
    EXPECT_EQ(back.m_Sound.m_Mute, 1u);
    EXPECT_DOUBLE_EQ(back.m_Sound.m_Volume, 0.8);
    EXPECT_EQ(back.m_Bright, -40);
    EXPECT_EQ(back.m_BrightOn, 1u);
    EXPECT_EQ(back.m_Sound.m_EqualizerOn, 1u);
    EXPECT_STREQ(back.m_Sound.m_EqualizerName, "Vocal");
    EXPECT_DOUBLE_EQ(back.m_Sound.m_EqualizerGain[10], -3.5);
    // An index outside the list answers 0, which differs from the -1 of an entry that has no
    // position stored.
    EXPECT_EQ(filer->GetSuspendPos(99), 0);
}

// Covers a file whose size changed and one whose name changed. Both have to lose the stored
// thumbnail and position, while an untouched movie keeps its own.
TEST_F(FolderModel, ChangesOutsideTheProgramAreFollowed)
{
    MakeFixture(dir);
    {
        auto filer = NewFiler();
        filer->SetDir(dir.Dir().c_str());
        for (int i = 0; i < filer->GetCount(); ++i) {
            filer->MakeThumbnail(i);
            // Each position names its index, so entry 2, the movie 9, can be recognised by its
            // 1002 later on.
            filer->SetSuspendPos(i, 1000 + i);
        }
    }
    // "a" grows; "b" is renamed to "c".
    zemtest::WriteFileText(dir / "a", MovieBytes(1, 200));
    ASSERT_EQ(rename((dir / "b").c_str(), (dir / "c").c_str()), 0);
    ScopedPlayerServices::ResetProbeCount();
    auto filer = NewFiler();
    filer->SetDir(dir.Dir().c_str());
    // The cached order is kept and newcomers go to the end: c stands after 10, though a fresh
    // listing would put the shorter name first. The grown file a keeps its place even though its
    // record is made anew.
    EXPECT_EQ(Names(*filer), (std::vector<std::string>{"Y", "Z", "9", "a", "10", "c"}));
    EXPECT_EQ(ScopedPlayerServices::ProbeCount(), 4);  // a, c and the two non-movies
    EXPECT_EQ(filer->GetEntry(3)->m_Image, nullptr);
    // A position of -1, the preset name of four dashes and the missing picture show a new record;
    // the size of 200 shows that it was made from the file as it is now.
    EXPECT_EQ(filer->GetSuspendPos(3), -1);
    EXPECT_STREQ(filer->GetEntry(3)->m_EqualizerPreset, "----");
    EXPECT_EQ(filer->GetEntry(3)->m_FileSize, 200);
    EXPECT_EQ(filer->GetSuspendPos(5), -1);
    EXPECT_NE(filer->GetEntry(2)->m_Image, nullptr);
    EXPECT_EQ(filer->GetSuspendPos(2), 1002);
}

TEST_F(FolderModel, CachedThumbnailsAreFittedToTheBox)
{
    zemtest::WriteFileText(dir / "m", MovieBytes(1));
    {
        auto filer = NewFiler(256, 144);
        filer->SetDir(dir.Dir().c_str());
        // The picture is 16:9 throughout: 512 x 288 is halved to fit the box of 256 x 144, and
        // halved again to 128 x 72 for the box of 128 x 128 below.
        std::vector<uint32_t> picture = GradientPixels(512, 288);
        filer->SetThumbnailImage(0, picture.data(), 512, 288);
        ASSERT_EQ(filer->GetEntry(0)->m_ImageWidth, 256);
        EXPECT_EQ(filer->GetImage(0)->GetPixels()[0] >> 24, 0xFFu);
        filer->SaveInfoFile();
    }
    // The second pass reads what the first one saved, so it shows that a picture already of the
    // right size is left alone and not shrunk again.
    for (int pass = 0; pass < 2; ++pass) {  // 256 x 144 resized, then 128 x 72 kept
        auto filer = NewFiler(128, 128);
        filer->SetDir(dir.Dir().c_str());
        CFileData* rec = filer->GetEntry(0);
        ASSERT_NE(rec->m_Image, nullptr) << pass;
        EXPECT_EQ(rec->m_ImageWidth, 128) << pass;
        EXPECT_EQ(rec->m_ImageHeight, 72) << pass;
        EXPECT_EQ(rec->m_Image->GetWidth(), 128) << pass;
        EXPECT_EQ(rec->m_Image->GetHeight(), 72) << pass;
        // The picture came from the cache in packed form; its pixels must still be obtainable, not
        // just its size.
        ASSERT_NE(rec->m_Image->GetPixels(), nullptr);
        filer->SaveInfoFile();
    }
}

// The cache is a file that others can write, so its values are limited on their way into the
// settings. The test builds a record with values far out of range and reads the settings back
// through the model.
TEST_F(FolderModel, CraftedCacheValuesReachTheSettingsOnlyInRange)
{
    zemtest::WriteFileText(dir / "m", MovieBytes(1));
    CFileData rec;
    std::strcpy(rec.m_Name, "m");
    // Has to equal the size of the file m on disk. Otherwise the model would take the movie for a
    // changed one, discard this record, and the values below would not be tried.
    rec.m_FileSize = 64;
    rec.m_Value10 = 1;
    // 1000 bytes of two-byte characters: 127 bytes cut back to 126.
    std::string name;
    while (name.size() < 1000) name += "\xC3\xA9";
    std::strcpy(rec.m_EqualizerPreset, name.c_str());
    // Each value is pulled to the nearest end of its range: 50000 gives a volume of 1.0, 90000 a
    // gain of 18.0, -5000 a brightness of -100, a ratio of 70000 becomes 3 and an aspect of -4
    // becomes 0.
    rec.m_FurtherSettings[2] = 50000;
    rec.m_EqualizerGains[0] = 90000;
    rec.m_PictureSettings[1] = 70000;  // ratio
    rec.m_PictureSettings[2] = -4;     // aspect
    rec.m_PictureSettings[4] = -5000;
    rec.m_PictureSettings[3] = 1;
    CFileData* list[] = {&rec};
    ASSERT_TRUE(zemtest::WriteFileBytes(CachePath(dir), BuildFolderInfo(list, 1)));

    auto filer = NewFiler();
    filer->SetDir(dir.Dir().c_str());
    ASSERT_EQ(filer->GetCount(), 1);
    tagPlayParam cfg{};
    filer->GetPlayParam(0, &cfg);
    // The name may take 127 bytes, which would end in the middle of the 64th two-byte character.
    // The cut moves back to 126 bytes, or 63 whole characters, so the text remains valid UTF-8.
    EXPECT_EQ(std::strlen(cfg.m_Sound.m_EqualizerName), 126u);
    EXPECT_EQ(std::string(cfg.m_Sound.m_EqualizerName), name.substr(0, 126));
    EXPECT_DOUBLE_EQ(cfg.m_Sound.m_Volume, 1.0);
    EXPECT_DOUBLE_EQ(cfg.m_Sound.m_EqualizerGain[0], 18.0);
    EXPECT_EQ(cfg.m_Bright, -100);
    EXPECT_EQ(cfg.m_BrightOn, 1u);
    EXPECT_EQ(cfg.m_VideoRatio, 3);
    EXPECT_EQ(cfg.m_VideoAspect, 0);
    // A one-byte tail is cut at exactly 127 bytes.
    std::strcpy(filer->GetEntry(0)->m_EqualizerPreset, std::string(1000, 'q').c_str());
    filer->GetPlayParam(0, &cfg);
    EXPECT_EQ(std::strlen(cfg.m_Sound.m_EqualizerName), 127u);
}

TEST_F(FolderModel, DisplayNamesAndPaths)
{
    auto filer = NewFiler();
    zemtest::WriteFileText(dir / "x", MovieBytes(1));
    filer->SetDir(dir.Dir().c_str());
    CFileData* rec = filer->GetEntry(0);
    ASSERT_NE(rec, nullptr);
    // The display name ends at the first '<', where a server's address begins, so a name that
    // starts with it shows as empty. The last case ends in two bytes of a three-byte character,
    // and this incomplete rest is dropped.
    struct Case {
        const char* name;
        const char* display;
    } cases[] = {{"Study<0A01A8C0:D967", "Study"}, {"plain", "plain"}, {"<", ""}, {"ab\xE6\x98", "ab"}};
    for (const Case& c : cases) {
        std::strcpy(rec->m_Name, c.name);
        EXPECT_STREQ(filer->GetDispName(0), c.display) << c.name;
    }
    EXPECT_EQ(filer->GetDispName(1), nullptr);
    // The drawing thread and the command thread each get a buffer of their own.
    std::strcpy(rec->m_Name, "mine<0A01A8C0:D967");
    const char* here = filer->GetDispName(0);
    const char* there = nullptr;
    std::string seen;
    // The text is copied while the thread is alive, since its buffer may end with it. After the
    // join only the pointer's value is compared, and it must not be read through.
    std::thread drawing([&] {
        there = filer->GetDispName(0);
        seen = there;
    });
    drawing.join();
    // With a single shared buffer the two addresses would be equal, and a name fetched by one
    // thread could change while the other was still drawing it.
    EXPECT_NE(here, there);
    EXPECT_STREQ(here, "mine");
    EXPECT_EQ(seen, "mine");
    std::string slashes = dir.Dir() + "/x";
    // The same path written with backslashes has to count as the same file, since the two
    // spellings both occur in the player.
    for (char& ch : slashes) ch = ch == '/' ? '\\' : ch;
    CFileObj same(slashes.c_str());
    CFileObj other((dir / "y").c_str());
    EXPECT_EQ(filer->IsSameFile(0, &same), 1);
    EXPECT_EQ(filer->IsSameFile(0, &other), 0);
    EXPECT_EQ(filer->IsSameFile(3, &same), 0);
}

// The child process plays a program that dies while saving. It works on the same folder, but its
// memory is a copy, so neither the hook nor the changed position reaches the parent's model.
TEST_F(FolderModel, InterruptedWriteKeepsTheOldCache)
{
    MakeFixture(dir);
    auto filer = NewFiler();
    filer->SetDir(dir.Dir().c_str());
    const std::vector<uint8_t> before = zemtest::ReadFileBytes(CachePath(dir));
    ASSERT_FALSE(before.empty());
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The hook runs when the new cache is written but has not yet taken the old one's place.
        // Exit code 3 shows that this point was reached; 0 would mean that the save went by
        // without it.
        CQrvFiler::SetBeforeReplaceHook([] { _exit(3); });
        filer->SetSuspendPos(3, 5);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);  // stopped between writing and replacing
    EXPECT_EQ(zemtest::ReadFileBytes(CachePath(dir)), before);
    // The parent saves in the normal way, which also has to cope with the temporary file the child
    // left behind; none may remain afterwards.
    filer->SetSuspendPos(3, 5);
    EXPECT_NE(zemtest::ReadFileBytes(CachePath(dir)), before);
    EXPECT_FALSE(zemtest::FileExists(CachePath(dir) + ".tmp"));
}

// The cache is a plain file of the folder itself: a link file or a symbolic
// link planted under its name (or under the temporary name beside it) is
// replaced, and the file it points at outside the library stays as it was.
TEST_F(FolderModel, CacheIsWrittenOnlyAsAPlainFileInTheFolder)
{
    struct Row {
        const char* name;
        std::string planted;  // the entry planted in the folder
        bool symbolic;        // an operating-system link, else a link file
    };
    // Two kinds of link at two names: the final one, and the temporary one that is written first
    // and then moved over it. Either could lead a write out of the folder.
    const Row rows[] = {
        {"link file as the cache", CQrvFiler::kInfoFileName, false},
        {"symbolic link as the cache", CQrvFiler::kInfoFileName, true},
        {"link file as the temporary", std::string(CQrvFiler::kInfoFileName) + ".tmp", false},
        {"symbolic link as the temporary", std::string(CQrvFiler::kInfoFileName) + ".tmp", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Fresh folders for each row, so a cache or link from the previous row cannot influence
        // the next.
        TempDir folder;
        TempDir outside;
        MakeFixture(folder);
        const std::string victim = outside / "victim.dat";
        ASSERT_TRUE(zemtest::WriteFileText(victim, "outside the library"));
        const std::string planted = folder / r.planted;
        if (r.symbolic) {
            ASSERT_EQ(symlink(victim.c_str(), planted.c_str()), 0);
        } else {
            ASSERT_TRUE(WriteLinkFile(victim.c_str(), planted.c_str()));
        }
        auto filer = NewFiler();
        filer->SetDir(folder.Dir().c_str());
        // Entering the folder writes a cache and the new position writes it once more, so both the
        // first write and a later one have to leave the outside file alone.
        filer->SetSuspendPos(0, 5);
        EXPECT_EQ(zemtest::ReadFileText(victim), "outside the library");
        struct stat st {};
        // lstat is needed here, as stat would follow a symbolic link and report the regular file
        // behind it. The first four bytes then show that a real cache took the link's place.
        ASSERT_EQ(lstat(CachePath(folder).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        const std::vector<uint8_t> cache = zemtest::ReadFileBytes(CachePath(folder));
        ASSERT_GE(cache.size(), 6u);
        EXPECT_EQ(std::string(cache.begin(), cache.begin() + 4), "zem0");
        EXPECT_FALSE(zemtest::FileExists(CachePath(folder) + ".tmp"));
    }
}

// A cache that cannot be written (a read-only folder, a full disk) leaves
// the old one whole. The new cache is written beside it first: a folder
// standing under that name makes the write fail for every user, root
// included, as a read-only folder makes it fail for the others.
TEST_F(FolderModel, UnwritableCacheKeepsTheOldOne)
{
    MakeFixture(dir);
    auto filer = NewFiler();
    filer->SetDir(dir.Dir().c_str());
    const std::vector<uint8_t> now = zemtest::ReadFileBytes(CachePath(dir));
    ASSERT_FALSE(now.empty());
    const std::string beside = CachePath(dir) + ".tmp";
    ASSERT_EQ(mkdir(beside.c_str(), 0755), 0);
    // The save behind this call fails without a sign to the caller; what counts is that the old
    // cache stays as it was, byte for byte, and that the folder in the way is not removed.
    filer->SetSuspendPos(3, 77);
    EXPECT_EQ(zemtest::ReadFileBytes(CachePath(dir)), now);
    EXPECT_TRUE(std::filesystem::is_directory(beside));
    // Once it can be written, the new position is stored.
    ASSERT_EQ(rmdir(beside.c_str()), 0);
    // The same 77 as in the failed attempt. It has to be written now, so an unchanged value must
    // not be taken as a sign that it was already stored.
    filer->SetSuspendPos(3, 77);
    EXPECT_NE(zemtest::ReadFileBytes(CachePath(dir)), now);
}

// Damaged caches cost the stored order and settings but not the listing. The file is planted anew
// in each round, because the model of the round before has replaced it with a good one. The first
// case holds five bytes, as its string ends at the NUL.
TEST_F(FolderModel, UnusableCachesListTheFolderFromScratch)
{
    MakeFixture(dir);
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {{"wrong magic", "zem1\x01\x00"}, {"empty", ""}, {"magic only", "zem0"}};
    for (const Case& c : cases) {
        ASSERT_TRUE(zemtest::WriteFileText(CachePath(dir), c.bytes));
        auto filer = NewFiler();
        filer->SetDir(dir.Dir().c_str());
        EXPECT_EQ(Names(*filer), (std::vector<std::string>{"Y", "Z", "9", "a", "b", "10"})) << c.what;
    }
}

namespace {

// Peers for the stored server table; and a client whose peer claims a cache
// file far larger than what it sends.
class FakePeers final : public IPeerDirectory {
public:
    void GetLivePeers(std::vector<tagNetPlayerInfo>* peers) override { *peers = m_Peers; }
    uint64_t GetMacAddress(const tagNetPlayerInfo&) override { return 0; }
    std::vector<tagNetPlayerInfo> m_Peers;
};

class BoastingClient : public FakeRemoteLibClient {
public:
    uint64_t claimedCacheSize = 0;
    int Stat(const tagNetPlayerInfo& peer, const char* path, uint64_t* size, uint32_t* isDir) override
    {
        // The base class answers first, so existence and kind stay true. Only for the cache file
        // is the size replaced, and a claim of 0 leaves even that as it is.
        int ok = FakeRemoteLibClient::Stat(peer, path, size, isDir);
        if (ok != 0 && claimedCacheSize != 0 && std::strstr(path, CQrvFiler::kInfoFileName) != nullptr) {
            *size = claimedCacheSize;
        }
        return ok;
    }
};

// The port 55655 is 0xD967, so this peer belongs to entry names like Study<0A01A8C0:D967, where
// address and port stand in hexadecimal.
tagNetPlayerInfo LivePeer(uint32_t addr)
{
    tagNetPlayerInfo p{};
    p.addr = addr;
    p.port = 55655;
    std::strcpy(p.name, "Study");
    p.text[0] = 'C';
    return p;
}

// The highest memory use so far, in kilobytes on Linux. It does not fall when memory is freed, so
// a difference of two readings shows by how much the peak has grown, even if the memory was
// returned in between.
long PeakRssKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Adds what a library with servers needs: a home folder apart from the listed one, a peer
// directory and a client, both under the test's control, and an empty server table.
class LibraryTop : public FolderModel {
protected:
    void SetUp() override
    {
        FolderModel::SetUp();
        SetPlayerHomeFolder(home.Dir().c_str());
        SetPeerDirectory(&peers);
        SetRemoteLibClient(&client);
        ServerInfo_Register();
        ServerInfo_Clear();
        top = std::make_unique<CFileObj>(dir.Dir().c_str());
    }
    // The directory and the client are members of this fixture while the player holds plain
    // pointers to them, so they are withdrawn before the members are destroyed.
    void TearDown() override
    {
        PlayerState().m_NetConfig.m_Mount = 0;
        ServerInfo_Clear();
        SetRemoteLibClient(nullptr);
        SetPeerDirectory(nullptr);
        SetPlayerHomeFolder(nullptr);
    }
    TempDir home;
    FakePeers peers;
    BoastingClient client;
    std::unique_ptr<CFileObj> top;
};

}  // namespace

TEST_F(LibraryTop, ServersComeAfterTheTopsOwnEntries)
{
    const uint32_t online = 0x0A01A8C0;
    const uint32_t offline = 0x0B01A8C0;
    // Both servers are stored but only the first is among the live peers, so one listing shows
    // both states with their different pictures.
    ASSERT_TRUE(ServerInfo_Set(55655, online));
    ASSERT_TRUE(ServerInfo_Set(55655, offline));
    peers.m_Peers = {LivePeer(online)};
    client.livePeers = peers.m_Peers;
    client.files["\\"].dir = true;
    zemtest::WriteFileText(dir / "m", MovieBytes(1));
    mkdir((dir / "F").c_str(), 0755);
    PlayerState().m_NetConfig.m_Mount = 1;

    auto filer = NewFiler();
    filer->SetTopDir(top.get());
    filer->SetDir(dir.Dir().c_str());
    // Two entries of the folder's own and two servers. The servers stay behind the movie m and are
    // not sorted in among the names.
    ASSERT_EQ(filer->GetCount(), 4);
    EXPECT_STREQ(filer->GetEntry(0)->m_Name, "F");
    EXPECT_STREQ(filer->GetEntry(1)->m_Name, "m");
    int live = -1;
    ASSERT_EQ(filer->IsServerEntry(2, &live), 1);
    EXPECT_EQ(live, 1);
    EXPECT_EQ(filer->GetImage(2)->GetPixels()[0], kLiveColour);
    ASSERT_EQ(filer->IsServerEntry(3, &live), 1);
    EXPECT_EQ(live, 0);
    EXPECT_EQ(filer->GetImage(3)->GetPixels()[0], kOfflineColour);
    EXPECT_STREQ(filer->GetDispName(2), "Study");

    // A server stored since the cache was written comes after its entries.
    const uint32_t added = 0x0C01A8C0;
    ASSERT_TRUE(ServerInfo_Set(55655, added));
    // The cache now holds four entries, and the added server has to join them at index 4 without
    // disturbing their order. Passing nullptr for the live flag is allowed when the caller does
    // not need it.
    filer->Refresh();
    ASSERT_EQ(filer->GetCount(), 5);
    EXPECT_EQ(filer->IsServerEntry(4, nullptr), 1);
    EXPECT_NE(std::string(filer->GetEntry(4)->m_Name).find("0C01A8C0"), std::string::npos);
    EXPECT_STREQ(filer->GetEntry(1)->m_Name, "m");
}

// The web remote lists the library's top on a connection's thread while the
// network dialog's OK switches the mount on the main thread, under the
// names' lock as it writes this computer's name: every listing has the
// top's own entry, with the stored server after it or without it.
TEST_F(LibraryTop, TheTopIsListedWhileTheNetworkDialogSwitchesTheMount)
{
    ASSERT_TRUE(ServerInfo_Set(55655, 0x0B01A8C0));
    zemtest::WriteFileText(dir / "m", MovieBytes(1));
    auto filer = NewFiler();
    filer->SetTopDir(top.get());
    std::atomic<bool> done{false};
    std::atomic<int> switches{0};
    std::thread dialog([&] {
        for (uint32_t i = 0; !done.load(); i++) {
            {
                std::lock_guard<std::mutex> names(PlayerState().m_SharedNamesLock);
                PlayerState().m_NetConfig.m_Mount = i % 2;
            }
            switches = static_cast<int>(i + 1);
            std::this_thread::yield();
        }
    });
    filer->SetDir(dir.Dir().c_str());
    // At least 60 listings, and more until the dialog thread has switched four times, so the two
    // really overlap. The bound of 100000 ends the loop even if that thread is hardly given any
    // time.
    for (int i = 0; i < 60 || (switches.load() < 4 && i < 100000); i++) {
        filer->Refresh();
        const int count = filer->GetCount();
        // The mount may change in the middle of a listing, so either count is right; what must not
        // appear is an empty list, a doubled server or a server in the movie's place.
        ASSERT_TRUE(count == 1 || count == 2) << count;
        EXPECT_STREQ(filer->GetEntry(0)->m_Name, "m");
        if (count == 2) {
            EXPECT_EQ(filer->IsServerEntry(1, nullptr), 1);
        }
    }
    // The join comes before the last check: from then on nothing else writes m_Mount, and it can
    // be read without the lock.
    done = true;
    dialog.join();
    // Once the dialog is done, a listing follows the switch it left.
    filer->Refresh();
    EXPECT_EQ(filer->GetCount(), PlayerState().m_NetConfig.m_Mount != 0 ? 2 : 1);
}

TEST_F(LibraryTop, PeerCacheClaimingMoreThanItSendsCostsNoMemory)
{
    const uint32_t online = 0x0A01A8C0;
    peers.m_Peers = {LivePeer(online)};
    client.livePeers = peers.m_Peers;
    client.files["\\"].dir = true;
    client.files["\\lib"].dir = true;
    client.files["\\lib\\m"].data = MovieBytes(2);
    // What the peer really sends is 100 bytes, the four of the magic and 96 zeros, against a claim
    // of 1500 MiB.
    client.files[std::string("\\lib\\") + CQrvFiler::kInfoFileName].data = std::string("zem0") + std::string(96, '\0');
    client.claimedCacheSize = 1500ull * 1024 * 1024;
    // The path below starts at the library's top and goes on with a server's entry name, so the
    // top has to be known before it can lead to the peer.
    CFileObj::SetTopDir(dir.Dir().c_str());
    std::string path = dir.Dir() + "\\Study<0A01A8C0:D967\\lib";

    // Read before the model is made, so memory used by earlier tests in the same process is not
    // counted. A growth of 64 MiB is allowed, far below the size claimed.
    long before = PeakRssKb();
    auto filer = NewFiler();
    filer->SetDir(path.c_str());
    EXPECT_LT(PeakRssKb() - before, 64 * 1024);
    ASSERT_EQ(filer->GetCount(), 1);  // listed from scratch
    EXPECT_STREQ(filer->GetEntry(0)->m_Name, "m");
}

// Ownership runs in a chain: the model destroys its host and the host its engine. A caller that
// hands over a new host therefore must not delete either of them.
TEST_F(FolderModel, EngineIsTheModelsToDestroy)
{
    struct Engine : IVideoFile {
        bool* gone;
        explicit Engine(bool* flag) : gone(flag) {}
        // The flag lives in the test, outside the engine, so it can still be read when the engine
        // is gone.
        ~Engine() override { *gone = true; }
        int Open(CFileObj*) override { return -1; }
        int GetBackEnd() override { return 0; }
        bool IsAudioOnly() override { return false; }
        void SetSpeed(double) override {}
        void SeekTo(double) override {}
        double GetCurSec() override { return 0; }
        double GetPlayingSec() override { return 0; }
        double GetAllSec() override { return 0; }
        int32_t GetMicroSecPerFrame() override { return 0; }
    };
    bool gone = false;
    // No pictures are given, which is enough for a folder without entries.
    auto filer = std::make_unique<CQrvFiler>(new CPlayerFolderHost(new Engine(&gone)), nullptr, nullptr, nullptr);
    filer->SetDir(dir.Dir().c_str());
    EXPECT_EQ(filer->GetCount(), 0);
    EXPECT_FALSE(zemtest::FileExists(CachePath(dir)));  // an empty folder writes no cache
    filer.reset();
    EXPECT_TRUE(gone);
}

TEST_F(FolderModel, EntryEditsMergesAndOutOfRangeAnswers)
{
    MakeFixture(dir);
    auto filer = NewFiler();
    filer->SetDir(dir.Dir().c_str());
    ASSERT_EQ(Names(*filer), (std::vector<std::string>{"Y", "Z", "9", "a", "b", "10"}));
    // One index before the list, the first one behind its six entries, and one far beyond. The
    // getters answer null, 0 or false, and the editing calls have to leave the list alone, which
    // the comparison of names after the loop confirms.
    for (int i : {-1, 6, 1000}) {
        EXPECT_EQ(filer->GetEntry(i), nullptr);
        EXPECT_EQ(filer->GetFileObjAt(i), nullptr);
        EXPECT_EQ(filer->GetImage(i), nullptr);
        EXPECT_EQ(filer->IsFolderEntry(i), 0);
        EXPECT_EQ(filer->GetMovieType(i), 0);
        EXPECT_EQ(filer->NeedsRepair(i), 0);
        EXPECT_FALSE(filer->IsLinkEntry(i));
        filer->SetSuspendPos(i, 1);
        filer->SetThumbnailTime(i, 1);
        filer->DeleteThumbnail(i);
        filer->MakeThumbnail(i);
        filer->SetEntryName(i, "x");
        filer->MoveEntry(i, 0);
    }
    EXPECT_EQ(filer->GetFileNo(-1), 0);
    EXPECT_EQ(Names(*filer), (std::vector<std::string>{"Y", "Z", "9", "a", "b", "10"}));

    // Moving 10 to the front gives 10, Y, Z, 9, a, b. Y is then entry 1, and the target 99 is
    // taken as the last place, which gives 10, Z, 9, a, b, Y.
    filer->MoveEntry(5, 0);
    filer->MoveEntry(1, 99);
    EXPECT_EQ(Names(*filer), (std::vector<std::string>{"10", "Z", "9", "a", "b", "Y"}));
    CFileObj b((dir / "b").c_str());
    EXPECT_EQ(filer->FindEntry(&b), 4);

    // The repair check asks the ZEM reader only for ZEM movies.
    CQrvFiler::SetRepairProbe([](CFileObj*) { return 1; });
    // The probe says yes to whatever it is asked, so the 0 for entry 2 shows that a movie of
    // another type did not reach it. Without a probe the answer is 0 for ZEM movies too.
    filer->GetEntry(2)->m_Value10 = 2;
    EXPECT_EQ(filer->NeedsRepair(3), 1);
    EXPECT_EQ(filer->NeedsRepair(2), 0);
    // The probe is static and shared by all models, so it is taken out again before other tests
    // run.
    CQrvFiler::SetRepairProbe(nullptr);
    EXPECT_EQ(filer->NeedsRepair(3), 0);

    // A record copied in takes over the entry of its name, thumbnail and
    // settings included; one of a new name is added at the end.
    CFileData incoming;
    std::strcpy(incoming.m_Name, "a");
    incoming.m_ResumePosMs = 1234;
    incoming.m_Value10 = 2;
    incoming.m_Image = new CQrvImage(16, 9, 0xFF336699u);
    incoming.m_ImageWidth = 16;
    incoming.m_ImageHeight = 9;
    // The result tells the two cases apart: 1 when an entry of that name was taken over, 0 when
    // the record was added.
    EXPECT_EQ(filer->MergeEntry(&incoming), 1);
    EXPECT_EQ(filer->GetSuspendPos(3), 1234);
    EXPECT_EQ(filer->GetMovieType(3), 2);
    ASSERT_NE(filer->GetImage(3), nullptr);
    // The model must hold a picture of its own, because the incoming record keeps its picture and
    // is used again for the next merge.
    EXPECT_NE(filer->GetImage(3), incoming.m_Image);
    EXPECT_EQ(filer->GetImage(3)->GetPixels()[0], 0xFF336699u);
    std::strcpy(incoming.m_Name, "new");
    EXPECT_EQ(filer->MergeEntry(&incoming), 0);
    EXPECT_STREQ(filer->GetEntry(6)->m_Name, "new");

    // Renaming and thumbnail times are saved at once; deleting a thumbnail is not.
    filer->SetEntryName(6, "renamed");
    filer->MakeThumbnail(4);
    ASSERT_NE(filer->GetImage(4), nullptr);
    EXPECT_EQ(filer->GetEntry(4)->m_ImageWidth, 128);
    // This is the last call that saves, so the cache read below shows the list as it stood here,
    // before the thumbnail of entry 3 was deleted.
    filer->SetThumbnailTime(5, 3000);
    filer->DeleteThumbnail(3);
    EXPECT_EQ(filer->GetEntry(3)->m_ImageWidth, 0);
    std::vector<std::string> saved;
    std::vector<uint8_t> bytes = zemtest::ReadFileBytes(CachePath(dir));
    // The callback receives each record as its own to delete. A plus sign marks those with a
    // picture: a still has one in the file although the model has dropped it.
    ParseFolderInfo(bytes.data(), bytes.size(), 128, 128, [&saved](CFileData* rec) {
        saved.emplace_back(std::string(rec->m_Name) + (rec->m_Image != nullptr ? "+" : ""));
        delete rec;
    });
    EXPECT_EQ(saved, (std::vector<std::string>{"10", "Z", "9", "a+", "b+", "Y", "renamed+"}));
}

// A cache of many megabytes (read in several parts at once) comes back byte
// for byte: every thumbnail whole, across the parts' boundaries.
TEST_F(FolderModel, LargeCacheIsReadWhole)
{
    constexpr int kSide = 1024;
    constexpr int kMovies = 10;
    std::vector<uint32_t> noise(static_cast<size_t>(kSide) * kSide);
    uint32_t seed = 12345;
    for (uint32_t& px : noise) {
        // A fixed seed gives the same noise on each run. Noise hardly packs, and that is what
        // makes the file large; a plain picture would shrink to almost nothing. The shift leaves
        // 24 bits of colour below the full alpha.
        seed = seed * 1664525u + 1013904223u;
        px = 0xFF000000u | (seed >> 8);
    }
    CQrvImage picture(kSide, kSide, noise.data());
    picture.Pack();
    std::vector<std::unique_ptr<CFileData>> records;
    for (int i = 0; i < kMovies; ++i) {
        const std::string name = "m" + std::to_string(i);
        ASSERT_TRUE(zemtest::WriteFileText(dir / name, MovieBytes(1)));
        auto rec = std::make_unique<CFileData>();
        std::snprintf(rec->m_Name, sizeof rec->m_Name, "%s", name.c_str());
        // Size and type have to match the file on disk, or the model would probe the movie and
        // drop the record. The probe count of 0 below confirms that all ten came from the cache.
        rec->m_FileSize = static_cast<int64_t>(MovieBytes(1).size());
        rec->m_Value10 = 1;
        rec->m_ResumePosMs = 1000 * i;
        // Each record gets a copy of its own, made from the one picture that was packed
        // beforehand, so the packing is done once and not ten times.
        rec->m_Image = new CQrvImage(picture);
        rec->m_ImageWidth = kSide;
        rec->m_ImageHeight = kSide;
        records.push_back(std::move(rec));
    }
    std::vector<CFileData*> list;
    for (auto& rec : records) list.push_back(rec.get());
    const std::vector<uint8_t> bytes = BuildFolderInfo(list.data(), list.size());
    // The limit is 20 * 1,048,576 bytes. If the pictures ever packed better, the file could be
    // read in one piece and the test would pass without trying the boundaries.
    ASSERT_GT(bytes.size(), size_t{20} << 20) << "large enough for several parts";
    ASSERT_TRUE(zemtest::WriteFileText(CachePath(dir), std::string(bytes.begin(), bytes.end())));

    ScopedPlayerServices::ResetProbeCount();
    auto filer = NewFiler();
    filer->SetDir(dir.Dir().c_str());
    EXPECT_EQ(ScopedPlayerServices::ProbeCount(), 0);
    ASSERT_EQ(filer->GetCount(), kMovies);
    for (int i = 0; i < kMovies; ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(filer->GetEntry(i)->m_Name, ("m" + std::to_string(i)).c_str());
        EXPECT_EQ(filer->GetSuspendPos(i), 1000 * i);
        const CQrvImage* image = filer->GetImage(i);
        ASSERT_NE(image, nullptr);
        // Fatal on purpose: with unequal lengths the memcmp below could read past the end of the
        // shorter buffer.
        ASSERT_EQ(image->GetPackedLength(), picture.GetPackedLength());
        EXPECT_EQ(0, std::memcmp(image->GetPackedBytes(), picture.GetPackedBytes(),
                                 static_cast<size_t>(picture.GetPackedLength())));
    }
}
