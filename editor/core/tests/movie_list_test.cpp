// Movie lists: the path functions, the writer against a golden file and its
// header choice, the round trip, damaged files and the controller's save.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ControllerFixture.h"
#include "EditorState.h"
#include "ListMixAudio.h"
#include "MixAudioApi.h"
#include "MovieListFile.h"
#include "TransitionEffects.h"
#include "ZemClipParam.h"
#include "avf_test_support.h"

using namespace zemcut;

namespace fs = std::filesystem;

namespace {

// The reader's target as plain records: clips of 10 s (a path holding
// "missing" is refused like a file that does not open).
class RecordingTarget : public IMovieListTarget {
public:
    // The count tells a file refused at its header (0 clears, old list kept) from one that fails
    // later (1 clear, old list gone).
    void clearForList() override
    {
        list.clear();
        ++clears;
    }
    // The path is noted before the check, so `added` also holds refused paths, while `list` holds
    // just the accepted ones.
    bool fileAdd(const char* path) override
    {
        added.push_back(path);
        if (std::strstr(path, "missing")) return false;
        list.add(ZemClipParam(10.0, path));
        return true;
    }
    int32_t editListCount() override { return list.count(); }
    int32_t insPlayList(const taginsPlayListParam* p) override { return list.insertTransition(*p) ? 1 : 0; }
    // The text "(off)" sets this call apart from no sound call at all, which leaves `audioPath`
    // empty.
    void SetMixSoundOff() override
    {
        useMixing = false;
        audioPath = "(off)";
    }
    // Giving a replacement sound also turns mixing on, so a test that expects `useMixing` need not
    // see a separate setUseMixingAudio call.
    void setAudio(const char* path, double seconds) override
    {
        audioPath = path;
        audioSec = seconds;
        useMixing = true;
    }
    void setUseMixingAudio(bool on) override { useMixing = on; }
    double curPos() override { return pos; }
    IMixAudio* mixer() override { return &mix; }
    void attachMixerOutput() override {}
    // Each sound that opens lasts 10 s, whatever length the writer's side gave it. On a refusal
    // `*seconds` stays unwritten, so the caller may use it only after true.
    bool measureAudio(const char* path, double* seconds) override
    {
        if (std::strstr(path, "missing")) return false;
        *seconds = 10.0;
        return true;
    }
    bool fileReadable(const char* path) override { return !std::strstr(path, "missing"); }
    // Takes ownership of `items`: the entries are copied, then the array is freed, so it has to
    // come from new[] and must not be used after the call. A count of 0 with a null pointer is
    // fine, as it copies nothing and delete[] ignores null.
    void updateTelopPic(int32_t n, tagTelopPicItem* items) override
    {
        telop.assign(items, items + n);
        delete[] items;
        // Set even for zero items, so a call with an empty list can be told from no call.
        telopSet = true;
    }
    // Same ownership rule as updateTelopPic: the array is copied and freed here.
    void updateZoomArea(int32_t n, tagZoomAreaItem* items) override
    {
        zoom.assign(items, items + n);
        delete[] items;
        zoomSet = true;
    }
    tagEditorConfig& config() override { return cfg; }
    void applyCrop() override { ++crops; }
    void showMessage(const char* text) override { messages.push_back(text); }
    void finishList() override { ++finishes; }

    bool read(const std::string& text, const char* listPath = "/lists/a.mvl")
    {
        // The stream reads straight from the string's memory, so `text` must outlive it; the
        // read-only mode is what makes the const_cast harmless. The size is passed on, so the
        // stream's end does not depend on a terminating zero.
        FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "rb");
        // The result is kept in a variable so that the stream is closed on success and on failure
        // alike.
        const bool ok = ReadMovieList(f, listPath, *this);
        std::fclose(f);
        return ok;
    }

    EditList list;
    std::vector<std::string> added;
    ListMixAudio mix;
    // Empty until setAudio or SetMixSoundOff runs; CraftedFiles uses this to see that the sound
    // was left alone.
    std::string audioPath;
    double audioSec = 0.0;
    bool useMixing = false;
    // The play position handed to the reader; SimpleSoundAndEmptyList sets it to see where the new
    // sound is sought to.
    double pos = 0.0;
    std::vector<tagTelopPicItem> telop;
    std::vector<tagZoomAreaItem> zoom;
    bool telopSet = false;
    bool zoomSet = false;
    // Starts zeroed, so a field that no section sets stays 0 and the block can be compared
    // bytewise.
    tagEditorConfig cfg{};
    int crops = 0;
    int clears = 0;
    int finishes = 0;
    std::vector<std::string> messages;
};

// An edit, its sound and lists, as the writer is given it.
struct Edit {
    EditList list;
    ListMixAudio mix;
    uint32_t useMixing = 0;
    std::vector<tagTelopPicItem> telop;
    std::vector<tagZoomAreaItem> zoom;
    tagEditorConfig cfg{};
    // Members and not locals of content(), because the record it returns points at them.
    tagTelopPic telopList{};
    tagZoomArea zoomList{};

    void clip(const std::string& path, double sec = 10.0) { list.add(ZemClipParam(sec, path.c_str())); }
    // Puts the transition between the last two items: with two clips `after` is 0, the first clip.
    // At least two items must be there, since one item would give -1.
    bool transition(int32_t type, double sec, const std::string& gif = {})
    {
        taginsPlayListParam p{};
        p.type = type;
        p.seconds = sec;
        p.after = list.count() - 2;
        // snprintf cuts an overlong path and ends it with a zero, so the fixed array cannot
        // overflow.
        std::snprintf(p.gifPath, sizeof(p.gifPath), "%s", gif.c_str());
        return list.insertTransition(p);
    }
    // Clips a and b with a transition between them.
    void pair(const std::string& a, const std::string& b, int32_t type, double sec, const std::string& gif = {})
    {
        clip(a);
        clip(b);
        // ASSERT_TRUE returns from the function on failure, which is why pair() gives back
        // nothing. It ends pair() alone; the calling test is marked failed but runs on.
        ASSERT_TRUE(transition(type, sec, gif));
    }
    // The result holds pointers into this Edit and its vectors, so it is good only while the Edit
    // lives and the lists do not grow. Format asks for a new one on each call for that reason.
    tagMovieListContent content()
    {
        // An empty vector becomes count 0 with a null pointer, and does not rely on what data()
        // returns for it.
        telopList = {static_cast<int32_t>(telop.size()), telop.empty() ? nullptr : telop.data()};
        zoomList = {static_cast<int32_t>(zoom.size()), zoom.empty() ? nullptr : zoom.data()};
        return {&list, &mix, useMixing, &telopList, &zoomList, &cfg};
    }
};

tagTelopPicItem Telop(const std::string& path, int32_t kind, double start, double end, int32_t x, int32_t y)
{
    tagTelopPicItem t{};
    std::snprintf(t.path, sizeof(t.path), "%s", path.c_str());
    t.kind = kind;
    t.start = start;
    t.end = end;
    // The two fades differ, so a swap of fade-in and fade-out shows up, and both values are exact
    // in binary and in few decimals.
    t.fadeIn = 0.25;
    t.fadeOut = 0.5;
    t.x = x;
    t.y = y;
    return t;
}

// Fills the ten numbers with steps of an eighth: a start of 2.0 gives 2.0, 2.125 and so on up to
// 3.125. All ten differ, so exchanged fields are noticed, and each step is exact in binary and
// needs no more than three decimals.
tagZoomAreaItem Zoom(const char* name, double start)
{
    tagZoomAreaItem z{};
    std::snprintf(z.name, sizeof(z.name), "%s", name);
    double* f[] = {&z.start,    &z.end,      &z.in,     &z.out,      &z.ratioS,
                   &z.centerXS, &z.centerYS, &z.ratioE, &z.centerXE, &z.centerYE};
    for (int k = 0; k < 10; ++k) *f[k] = start + k * 0.125;
    return z;
}

// Gives the settings sections values that differ from a zeroed record and mostly from each other,
// so that a field which is dropped or misplaced on the way through a file shows up in a
// comparison.
void AllOptions(tagEditorConfig& c)
{
    c.m_AspectUse = 1;
    c.m_AspectH = 16.0;
    c.m_AspectV = 9.0;
    c.m_TrimmingUse = 1;
    c.m_TrimmingX = 4;
    c.m_TrimmingY = 2;
    c.m_TrimmingCX = 320;
    c.m_TrimmingCY = 240;
    int32_t* video[] = {&c.m_BrightUse, &c.m_Bright,        &c.m_ContrastUse, &c.m_Contrast, &c.m_TempUse,
                        &c.m_Temp,      &c.m_SaturationUse, &c.m_Saturation,  &c.m_ColorUse, &c.m_Color};
    // Even places in the table are switches and get 1; odd places are values and get -10, -30,
    // -50, -70 and -90, so negative numbers go through the file too.
    for (int k = 0; k < 10; ++k) *video[k] = k % 2 ? -10 * k : 1;
    c.m_NoiseUse = 1;
    c.m_NoiseArea = 3;
    c.m_NoiseStrength = 40;
    c.m_NoiseEdge = 7;
    c.m_EqualizerUse = 1;
    // Runs from -6 to 4 over the eleven bands, which covers both signs and zero.
    for (int k = 0; k < 11; ++k) c.m_EqualizerDB[k] = k - 6;
    c.m_AudioDelayUse = 1;
    c.m_AudioDelayCut = 1;
    c.m_AudioDelaySec = -0.25;
}

// Returns the text of the list, or an empty string for any result but Ok. `rc` tells which refusal
// it was and `bad` the path it names; both may be left out.
std::string Format(Edit& e, tagSaveOption o, const std::string& listPath, MovieListWrite* rc = nullptr,
                   std::string* bad = nullptr)
{
    std::string text;
    std::string badPath;
    const MovieListWrite r = FormatMovieList(listPath.c_str(), e.content(), o, &text, &badPath);
    if (rc) *rc = r;
    if (bad) *bad = badPath;
    return r == MovieListWrite::Ok ? text : std::string();
}

// The search goes on behind the inserted text, so a `to` that contains `from` is not replaced
// again. `from` must not be empty, since an empty string matches at every position and the loop
// would not end.
std::string ReplaceAll(std::string s, const std::string& from, const std::string& to)
{
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// Read in binary mode, so the comparison sees the bytes as they are stored. A file that does not
// open gives an empty string, which makes the golden comparison fail.
std::string DataFile(const char* name)
{
    std::ifstream in(std::string(ZEM_EDITOR_TEST_DATA) + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The header constants carry no line end; the two strings here add it, so they can be put directly
// before the first item.
const std::string H100 = std::string(kMovieListHeader100) + "\n";
const std::string H101 = std::string(kMovieListHeader101) + "\n";

}  // namespace

TEST(MovieListPaths, FolderRelativeAndAbsoluteForms)
{
    struct Case {
        const char* path;
        const char* dir;  // NULL: none
    };
    // The folder keeps its closing slash, so "/a/b/" is returned whole and a bare file name has no
    // folder at all.
    for (const Case& c : {Case{"/a/b/list.mvl", "/a/b/"}, Case{"/list.mvl", "/"}, Case{"list.mvl", nullptr},
                          Case{"", nullptr}, Case{"/a/b/", "/a/b/"}}) {
        const char* d = GetDir(c.path);
        // Null is turned into the word "(null)" on both sides, because a std::string must not be
        // built from a null pointer.
        EXPECT_EQ(d ? std::string(d) : "(null)", c.dir ? c.dir : "(null)") << c.path;
    }
    struct Rel {
        const char* folder;
        const char* path;
        const char* rel;  // NULL: none
    };
    // The folder must match in exact case and something must be left after it, so "/a/" against
    // itself gives none. An empty folder leaves the path as it is, and so does a transition line,
    // although it does not lie below the folder.
    for (const Rel& c : {Rel{"/a/", "/a/x.zem", "x.zem"}, Rel{"/a/", "/a/sub/x.zem", "sub/x.zem"},
                         Rel{"/a/", "/b/x.zem", nullptr}, Rel{"/a/", "/a/", nullptr}, Rel{"/A/", "/a/x.zem", nullptr},
                         Rel{"", "/b/x.zem", "/b/x.zem"}, Rel{"/a/", "< トランジション >", "< トランジション >"}}) {
        const char* r = GetRelativePath(c.folder, c.path);
        EXPECT_EQ(r ? std::string(r) : "(null)", c.rel ? c.rel : "(null)") << c.folder << " " << c.path;
    }
    EXPECT_STREQ(GetAbsolutePath("/a/", "sub/x.zem"), "/a/sub/x.zem");
    EXPECT_STREQ(GetAbsolutePath("", "/x.zem"), "/x.zem");
    // 3 bytes of folder and 1021 of name make 1024 before the closing zero; the function answers
    // null and does not return a cut path.
    EXPECT_EQ(GetAbsolutePath("/a/", std::string(1021, 'x').c_str()), nullptr);
}

TEST(MovieListPaths, EachThreadKeepsItsOwnResults)
{
    // Both threads run the same calls with different folders, so a result buffer shared between
    // threads would soon hold the other thread's text.
    auto worker = [](const std::string& folder, bool* ok) {
        for (int i = 0; i < 2000; ++i) {
            const std::string path = folder + std::to_string(i) + "/c.zem";
            // The three pointers are held together and compared only after the last call. That
            // also checks that the functions do not overwrite each other's result within one
            // thread, since `rel` is itself an input of GetAbsolutePath.
            const char* dir = GetDir(path.c_str());
            const char* rel = GetRelativePath(folder.c_str(), path.c_str());
            const char* abs = GetAbsolutePath(folder.c_str(), rel);
            // The flag is only ever cleared, so a single mismatch in 2000 rounds is enough to
            // fail.
            if (std::string(dir) != folder + std::to_string(i) + "/" || std::string(abs) != path) *ok = false;
        }
    };
    // One flag per thread, read after the join, so the test adds no shared access of its own.
    bool ok1 = true;
    bool ok2 = true;
    std::thread a(worker, "/main/thread/", &ok1);
    std::thread b(worker, "/command/", &ok2);
    a.join();
    b.join();
    EXPECT_TRUE(ok1);
    EXPECT_TRUE(ok2);
}

// Two clips (one in a sub-folder) with a 1.5 s dissolve, every option, a
// mixer file at 0 s and 100 %, one composition picture: the golden bytes.
TEST(MovieListWriter, GoldenFileWithEverySection)
{
    const std::string dir = "/tmp/golden-dir/";
    Edit e;
    e.pair(dir + "a.zem", dir + "sub/b.zem", 0, 1.5);
    e.mix.files.push_back({dir + "music.wav", 0.0, 100, 30.0});
    e.useMixing = 1;
    e.telop.push_back(Telop(dir + "logo.png", 0, 1.0, 4.5, 10, 20));
    e.zoom.push_back(Zoom("ズーム1", 2.0));
    AllOptions(e.cfg);
    // The switches stand for sound, composition pictures, zoom areas, settings sections and
    // relative paths, in this order; the other tests use the same order.
    const std::string text = Format(e, {1, 1, 1, 1, 1}, dir + "list.mvl");
    // The header takes 51 bytes with its line end, and the mode line follows at once: 12 letters
    // and a line end, 13 bytes.
    EXPECT_EQ(text.substr(0, 51), H101);
    EXPECT_EQ(text.substr(51, 13), "RelativePath\n");
    // The folder is replaced by a marker wherever it is still written out, so the golden file does
    // not depend on it.
    EXPECT_EQ(ReplaceAll(text, dir, "@DIR@/"), DataFile("movielist_golden.mvl"));
}

TEST(MovieListWriter, HeaderModeAndRefusals)
{
    const std::string dir = "/tmp/hdr/";
    struct Case {
        const char* name;
        tagSaveOption option;
        const char* otherClip;  // beside dir + "a.zem"
        const char* telopPath;  // NULL: no composition
        // Files put into the mixer, independent of the sound switch, which is off in each row.
        int32_t mixFiles;
        std::string head;  // before the items; "" refused, naming `bad`
        std::string tail;  // after the items
        const char* bad;
    };
    const std::string abs = H101 + "AbsolutePath\n";
    const std::string rel = H101 + "RelativePath\n";
    // The first three rows show when the older header is kept: with no switch on, or with zoom
    // areas alone while the mixer is empty. Two mixer files together with the zoom switch call for
    // the newer header and a mode line, even though no sound section is written. The other rows
    // ask for relative paths. A clip must lie below the list's folder, and its relative form must
    // not begin with "*", which the reader takes for a section. A composition picture counts only
    // if its switch is on.
    const Case cases[] = {
        {"all off", {0, 0, 0, 0, 0}, "/tmp/hdr/b.zem", nullptr, 2, H100, "", nullptr},
        {"zoom only", {0, 0, 1, 0, 0}, "/tmp/hdr/b.zem", nullptr, 0, H100, "*Zoom\n0\n", nullptr},
        {"zoom, sound not simple", {0, 0, 1, 0, 0}, "/tmp/hdr/b.zem", nullptr, 2, abs, "*Zoom\n0\n", nullptr},
        {"relative, sub-folder", {0, 0, 0, 0, 1}, "/tmp/hdr/sub/b.zem", nullptr, 0, rel, "", nullptr},
        {"sibling folder", {0, 0, 0, 0, 1}, "/tmp/other/b.zem", nullptr, 0, "", "", "/tmp/other/b.zem"},
        {"starts like a section", {0, 0, 0, 0, 1}, "/tmp/hdr/*b.zem", nullptr, 0, "", "", "/tmp/hdr/*b.zem"},
        {"composition outside", {0, 1, 0, 0, 1}, "/tmp/hdr/b.zem", "/elsewhere/p.png", 0, "", "", "/elsewhere/p.png"},
        {"composition outside, video off", {0, 0, 0, 0, 1}, "/tmp/hdr/b.zem", "/elsewhere/p.png", 0, rel, "", nullptr},
    };
    for (const Case& c : cases) {
        Edit e;
        e.clip(dir + "a.zem");
        e.clip(c.otherClip);
        // Start 1 s and volume 50 keep these files from being the simple sound, a single file at 0
        // s and 100 %, that SimpleSoundAndEmptyList writes.
        for (int32_t i = 0; i < c.mixFiles; ++i) e.mix.files.push_back({"/m/" + std::to_string(i), 1.0, 50, 5.0});
        if (c.telopPath) e.telop.push_back(Telop(c.telopPath, 0, 0.0, 1.0, 0, 0));
        MovieListWrite rc;
        std::string bad;
        const std::string text = Format(e, c.option, dir + "list.mvl", &rc, &bad);
        // An empty `head` marks a row that has to be refused; the text is not looked at, only the
        // reason and the path named.
        if (c.head.empty()) {
            EXPECT_EQ(rc, MovieListWrite::NoRelativeForm) << c.name;
            EXPECT_EQ(bad, c.bad) << c.name;
            continue;
        }
        ASSERT_EQ(rc, MovieListWrite::Ok) << c.name;
        // Skipping dir.size() characters gives the relative form: "/tmp/hdr/" has 9, so
        // "/tmp/hdr/sub/b.zem" becomes "sub/b.zem". This holds only for clips below `dir`; the
        // rows with a clip elsewhere have left the loop by now.
        const std::string items = c.option.relative ? "a.zem\n" + std::string(c.otherClip + dir.size()) + "\n"
                                                    : dir + "a.zem\n" + c.otherClip + "\n";
        EXPECT_EQ(text, c.head + items + c.tail) << c.name;
    }
    EXPECT_EQ(RelativeRefusedMessage("/x/y.zem"),
              "以下のファイルで相対パスを使用できません。\n\n/x/y.zem\n\n保存を中止します。");
    // A path of 2000 bytes is longer than the whole limit, so the message has to shorten it.
    EXPECT_LT(RelativeRefusedMessage(std::string(2000, 'p').c_str()).size(), 1024u);
}

TEST(MovieListWriter, LineFeedInAnyWrittenTextRefuses)
{
    // The format has one entry per line, so a line feed inside a text would come back as two
    // lines. The rounds place it in a clip path, a zoom name and a picture path.
    for (int where = 0; where < 3; ++where) {
        Edit e;
        e.clip(where == 0 ? "/d/a\nb.zem" : "/d/a.zem");
        if (where == 1) e.zoom.push_back(Zoom("two\nlines", 0.0));
        if (where == 2) e.telop.push_back(Telop("/d/p\n.png", 0, 0.0, 1.0, 0, 0));
        MovieListWrite rc;
        // Pictures and zoom areas are switched on so that their texts are really written; the
        // returned text is empty here and not needed.
        Format(e, {0, 1, 1, 0, 0}, "/d/list.mvl", &rc);
        EXPECT_EQ(rc, MovieListWrite::LineFeed) << where;
    }
}

// Writes one edit with absolute and with relative paths and reads both back; the two must give the
// same full paths and the same timeline.
TEST(MovieListRoundTrip, EverySectionComesBack)
{
    const std::string dir = "/lists/";
    Edit e;
    // 1.25 s here and 0.75 s below are exact both in binary and in the three decimals of a
    // transition line, so the times can be compared without a tolerance.
    e.pair(dir + "a.zem", dir + "sub/b.zem", 0, 1.25);
    e.clip(dir + "c.zem");
    e.list.add(ZemClipParam(10.0, (dir + "d.zem").c_str()));
    {
        taginsPlayListParam p{};
        p.type = GetTransitionTypeNum() - 1;
        p.seconds = 0.75;
        // The list is a, transition, b, c, d at this point, so 3 names c. The new transition
        // becomes item 4 and d moves to 5.
        p.after = 3;
        std::snprintf(p.gifPath, sizeof(p.gifPath), "%s", (dir + "masks/wipe.gif").c_str());
        ASSERT_TRUE(e.list.insertTransition(p));
    }
    // Two files, one of them with an offset and a lower volume, so the sound cannot be written as
    // the simple section with one path.
    e.mix.files.push_back({dir + "voice.wav", 2.5, 80, 10.0});
    e.mix.files.push_back({dir + "music.wav", 0.0, 100, 10.0});
    e.useMixing = 1;
    e.telop.push_back(Telop(dir + "pics/logo.png", 0, 1.0, 4.5, 10, 20));
    e.telop.push_back(Telop(dir + "pics/clip.zem", 1, 3.0, 9.0, -5, 7));
    e.zoom.push_back(Zoom("ズーム1", 2.0));
    e.zoom.push_back(Zoom("z2", 6.5));
    AllOptions(e.cfg);

    for (const char relative : {char{0}, char{1}}) {
        const std::string text = Format(e, {1, 1, 1, 1, relative}, dir + "list.mvl");
        ASSERT_FALSE(text.empty());
        RecordingTarget t;
        // The list path has to be the one the text was written for, because relative entries are
        // joined to its folder.
        ASSERT_TRUE(t.read(text, (dir + "list.mvl").c_str())) << text;
        ASSERT_EQ(t.list.count(), e.list.count());
        for (int32_t i = 0; i < e.list.count(); ++i) {
            const tagPlayList& a = e.list[i];
            const tagPlayList& b = t.list[i];
            EXPECT_STREQ(a.m_FilePath, b.m_FilePath) << i;
            EXPECT_STREQ(a.m_SubPath, b.m_SubPath) << i;
            EXPECT_EQ(a.m_Kind, b.m_Kind) << i;
            EXPECT_EQ(a.m_TransitionType, b.m_TransitionType) << i;
            // The start and end times depend on the clips and on the transitions that overlap
            // them, so equal values show that the reader rebuilt the same layout and not just the
            // same items.
            EXPECT_DOUBLE_EQ(a.m_StartSec, b.m_StartSec) << i;
            EXPECT_DOUBLE_EQ(a.m_EndSec, b.m_EndSec) << i;
            EXPECT_DOUBLE_EQ(a.m_ClipStartSec, b.m_ClipStartSec) << i;
            EXPECT_DOUBLE_EQ(a.m_ClipEndSec, b.m_ClipEndSec) << i;
            EXPECT_DOUBLE_EQ(a.m_FileSec, b.m_FileSec) << i;
        }
        // For a transition m_FileSec holds its own length.
        EXPECT_DOUBLE_EQ(t.list[1].m_FileSec, 1.25);
        EXPECT_EQ(t.list[4].m_TransitionType, GetTransitionTypeNum() - 1);
        ASSERT_EQ(t.mix.files.size(), 2u);
        EXPECT_EQ(t.mix.files[0].path, dir + "voice.wav");
        EXPECT_DOUBLE_EQ(t.mix.files[0].start, 2.5);
        EXPECT_EQ(t.mix.files[0].volume, 80);
        EXPECT_TRUE(t.useMixing);
        // With mixer files there is no single path to show, so a fixed title is given in its
        // place.
        EXPECT_EQ(t.audioPath, "ミキシング音声");
        ASSERT_EQ(t.telop.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            const tagTelopPicItem& a = e.telop[i];
            const tagTelopPicItem& b = t.telop[i];
            EXPECT_STREQ(a.path, b.path);
            EXPECT_EQ(a.kind, b.kind);
            EXPECT_EQ(a.x, b.x);
            EXPECT_EQ(a.y, b.y);
            for (auto f :
                 {&tagTelopPicItem::start, &tagTelopPicItem::end, &tagTelopPicItem::fadeIn, &tagTelopPicItem::fadeOut})
                EXPECT_DOUBLE_EQ(a.*f, b.*f);
        }
        ASSERT_EQ(t.zoom.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_STREQ(e.zoom[i].name, t.zoom[i].name);
            // Compares the ten numbers bit for bit. It counts on them lying one after the other
            // from `start` on, so a field put between them would change what is compared.
            EXPECT_EQ(std::memcmp(&e.zoom[i].start, &t.zoom[i].start, 10 * sizeof(double)), 0);
        }
        // The range runs from m_TrimmingUse through the last byte of m_AudioDelaySec and covers
        // the fields that the settings sections carry. Fields outside it are not written to a list
        // and are left out.
        EXPECT_EQ(std::memcmp(&e.cfg.m_TrimmingUse, &t.cfg.m_TrimmingUse,
                              offsetof(tagEditorConfig, m_AudioDelaySec) + sizeof(double) -
                                  offsetof(tagEditorConfig, m_TrimmingUse)),
                  0);
        // Aspect and trimming are both in the file, yet the crop is applied once for the whole
        // read.
        EXPECT_EQ(t.crops, 1);
        EXPECT_TRUE(t.messages.empty());
    }
}

TEST(MovieListRoundTrip, SimpleSoundAndEmptyList)
{
    Edit e;
    e.mix.files.push_back({"/m/song.wav", 0.0, 100, 20.0});
    e.useMixing = 1;
    std::string text = Format(e, {1, 0, 0, 0, 0}, "/l/a.mvl");
    // One file at 0 s and 100 % fits the plain sound section, so the older header is enough.
    EXPECT_EQ(text, H100 + "*Sound\n/m/song.wav\n");
    RecordingTarget t;
    // 45 s lies beyond the 10 s sound, so the position wraps: 45 less four times 10 leaves the 5 s
    // expected below.
    t.pos = 45.0;
    ASSERT_TRUE(t.read(text));
    EXPECT_EQ(t.audioPath, "/m/song.wav");
    // The length comes from measureAudio; the section holds only the path, so the 20 s given to
    // the writer are not passed on.
    EXPECT_DOUBLE_EQ(t.audioSec, 10.0);
    EXPECT_DOUBLE_EQ(t.mix.seekedTo, 5.0);
    EXPECT_TRUE(t.useMixing);

    Edit none;
    text = Format(none, {0, 0, 0, 0, 0}, "/l/a.mvl");
    EXPECT_EQ(text, H100);
    RecordingTarget u;
    // A header with nothing after it is a valid list: the read succeeds and still ends with
    // finishList.
    EXPECT_TRUE(u.read(text));
    EXPECT_EQ(u.list.count(), 0);
    EXPECT_EQ(u.finishes, 1);
}

// Each text is read into a target that already holds five clips and a few settings, so the test
// shows both what a damaged file leaves behind and what it must not touch.
TEST(MovieListReader, CraftedFiles)
{
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        int32_t items;      // left in the list
        bool cleared;       // the edit list was emptied
        std::string sound;  // audioPath afterwards ("" untouched)
    };
    const std::string clip = "/c/a.zem\n";
    const std::string dissolve = "< トランジション - 1.250秒: " + std::string(GetTransitionTypeName(0)) + " >\n";
    // Rows with 5 items fail on the header or the mode line, before the old list is cleared. Later
    // faults leave the items read so far, so the first clip stays. An empty line ends the list,
    // but right after "*Sound" it means no sound and reading goes on. An unknown section loses
    // only its title line, so the path below it becomes an item. In the last row the stray "x"
    // uses up one of the announced entries, which leaves "/c/b.zem" to be read as a clip.
    const Case cases[] = {
        {"odd mode line", H101 + "SomethingElse\na.zem\n/c/b.zem\n", true, 2, true, ""},
        {"empty line ends the list", H100 + clip + "\n/c/b.zem\n", true, 1, true, ""},
        {"sound with empty line", H100 + clip + "*Sound\n\n/c/b.zem\n", true, 2, true, "(off)"},
        {"sound at the end", H100 + clip + "*Sound\n", true, 1, true, "(off)"},
        {"silent sound", H100 + "*Sound\nsilent.wav\n", true, 0, true, "(off)"},
        {"wrong header", "- ZE-ムービーカッター Movie List Ver1.02 -\n" + clip, false, 5, false, ""},
        {"header with more", H100.substr(0, 50) + " \n" + clip, false, 5, false, ""},
        {"not a list", "RIFF\0\0\0\0AVI", false, 5, false, ""},
        {"no mode line", H101, false, 5, false, ""},
        {"5000-byte line", H100 + clip + std::string(5000, 'x') + "\n/c/b.zem\n", false, 1, true, ""},
        {"telop count -1", H100 + clip + "*Telop\n-1\n", false, 1, true, ""},
        {"telop count huge", H100 + clip + "*Telop\n1000000000\n#/p.png\n>0:\n", false, 1, true, ""},
        {"zoom count no number", H100 + clip + "*Zoom\nx\n", false, 1, true, ""},
        {"telop missing file", H100 + clip + "*Telop\n1\n#/missing.png\n>0:\n", false, 1, true, ""},
        {"telop no value line", H100 + clip + "*Telop\n1\n#/p.png\n0:\n", false, 1, true, ""},
        {"mask line missing", H100 + clip + "< トランジション - 1.000秒: gifマスク - m.gif >\n", false, 1, true, ""},
        {"unknown transition", H100 + clip + "< トランジション - 1.000秒: nosuch >\n/c/b.zem\n", false, 1, true, ""},
        {"zero transition", H100 + clip + "< トランジション - 0.000秒: " + GetTransitionTypeName(0) + " >\n/c/b.zem\n",
         false, 1, true, ""},
        {"clip after missing", H100 + clip + dissolve, false, 1, true, ""},
        {"1100-byte path", H100 + clip + "/" + std::string(1099, 'p') + "\n", false, 1, true, ""},
        {"aspect 0", H100 + clip + "*Aspect\n>1:16.0:0.0:\n", false, 1, true, ""},
        {"aspect nan", H100 + clip + "*Aspect\n>1:nan:9:\n", false, 1, true, ""},
        {"trimming 0", H100 + clip + "*Trimming\n>1:0:0:0:240:\n", false, 1, true, ""},
        {"audio delay inf", H100 + clip + "*AudioDelay\n>1:0:inf:\n", false, 1, true, ""},
        {"value without >", H100 + clip + "*Video\n1:2:\n", false, 1, true, ""},
        {"mixer file missing", H100 + "*MixAudio\n1\n1\n#/missing.wav\n>0.000:100:\n", false, 0, true, ""},
        {"unknown section skipped", H100 + clip + "*Later\n/c/b.zem\n", true, 2, true, ""},
        {"mix entry not a path", H100 + "*MixAudio\n0\n2\nx\n#/m.wav\n>1.5:70:\n/c/b.zem\n", true, 1, true, ""},
    };
    for (const Case& c : cases) {
        RecordingTarget t;
        // Five old clips, a number that no row reaches by reading, so a count of 5 proves that the
        // list was not touched.
        for (int i = 0; i < 5; ++i) t.list.add(ZemClipParam(3.0, "/old.zem"));
        tagEditorConfig before{};
        // Values that differ from those in the faulty settings rows, so a section that is taken
        // over in part would be seen.
        before.m_AspectH = 4.0;
        before.m_AspectV = 3.0;
        before.m_TrimmingCX = 640;
        before.m_TrimmingCY = 480;
        t.cfg = before;
        EXPECT_EQ(t.read(c.text), c.ok) << c.name;
        EXPECT_EQ(t.list.count(), c.items) << c.name;
        EXPECT_EQ(t.clears, c.cleared ? 1 : 0) << c.name;
        // finishList is tied to the clearing and not to success: once the old list is gone it runs
        // exactly once, after a failure too.
        EXPECT_EQ(t.finishes, c.cleared ? 1 : 0) << c.name;
        EXPECT_EQ(t.audioPath, c.sound) << c.name;
        // Also holds for the rows that succeed, since none of them carries a settings section.
        EXPECT_EQ(std::memcmp(&t.cfg, &before, sizeof(before)), 0) << c.name;
        EXPECT_FALSE(t.telopSet || t.zoomSet) << c.name;
        if (c.ok) {
            EXPECT_TRUE(t.messages.empty()) << c.name;
        } else {
            ASSERT_FALSE(t.messages.empty()) << c.name;
            // The general failure is the last message; one that names a file may come before it.
            EXPECT_EQ(t.messages.back(), kListReadFailed) << c.name;
        }
    }
}

TEST(MovieListReader, FailedFileIsNamedAndOddLinesAreNotItems)
{
    RecordingTarget t;
    EXPECT_FALSE(t.read(H100 + "*MixAudio\n1\n1\n#/missing.wav\n>0.000:100:\n"));
    // First the file that could not be read, then the general failure that ends the read.
    ASSERT_EQ(t.messages.size(), 2u);
    EXPECT_EQ(t.messages[0], "以下のファイルの読み込みに失敗しました\n/missing.wav");

    RecordingTarget u;
    EXPECT_TRUE(u.read(H101 + "SomethingElse\na.zem\n"));
    // An unknown mode line is used up without becoming an item, and the path after it is taken as
    // written, not joined to the list's folder.
    EXPECT_EQ(u.added, std::vector<std::string>{"a.zem"});

    RecordingTarget r;
    EXPECT_TRUE(r.read(H101 + "RelativePath\nsub/a.zem\n", "/lists/x.mvl"));
    EXPECT_EQ(r.added, std::vector<std::string>{"/lists/sub/a.zem"});

    // A clip that does not open is skipped, and the transition before it
    // with it; the list goes on.
    RecordingTarget m;
    const std::string dissolve = "< トランジション - 1.250秒: " + std::string(GetTransitionTypeName(0)) + " >\n";
    // The dissolve waits for the clip after it. When that clip is refused the dissolve is dropped
    // and not handed on to b.zem, so the list is just the two clips.
    EXPECT_TRUE(m.read(H100 + "/c/a.zem\n" + dissolve + "/c/missing.zem\n/c/b.zem\n"));
    EXPECT_EQ(m.list.count(), 2);
    EXPECT_EQ(m.list[1].m_Kind, kItemZEM);
}

// The controller: a save that is refused makes no file; a saved list loads
// back into the controller's edit list.
using MovieListController = ControllerTest<>;

TEST_F(MovieListController, SaveRefusalsMakeNoFileAndAWrongFileChangesNothing)
{
    // The process id keeps test runs at the same time from sharing a folder.
    const fs::path dir = fs::temp_directory_path() / ("mvl-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string list = (dir / "a.mvl").string();
    // A line feed in a clip path is refused even with every option off, since clips are always
    // written.
    tagaddPlayListParam p = ZemClipParam(5.0, "/x/a\nb.zem");
    app->addPlayList(&p);
    app->m_SaveOption = {0, 0, 0, 0, 0};
    EXPECT_FALSE(app->onFileListOut1(list.c_str()));
    EXPECT_FALSE(fs::exists(list));
    tagaddPlayListParam q = ZemClipParam(5.0, "/elsewhere/b.zem");
    // Without this the first clip would still be there, and the second save could fail on its line
    // feed and not on the folder.
    app->clearPlayList();
    app->addPlayList(&q);
    // Only relative paths are on; the clip lies outside the list's folder, so it has no relative
    // form.
    app->m_SaveOption = {0, 0, 0, 0, 1};
    EXPECT_FALSE(app->onFileListOut1(list.c_str()));
    EXPECT_FALSE(fs::exists(list));
    const auto messages = host.Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].first, kListWriteFailed);
    EXPECT_EQ(messages[1].first, RelativeRefusedMessage("/elsewhere/b.zem"));

    // Saved without options; a file that is not a list keeps the edit.
    app->m_SaveOption = {0, 0, 0, 0, 0};
    ASSERT_TRUE(app->onFileListOut1(list.c_str()));
    std::ifstream in(list, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), H100 + "/elsewhere/b.zem\n");
    const std::string wrong = (dir / "wrong.mvl").string();
    // The temporary stream is destroyed at the end of the statement, so the file is written and
    // closed before listOpen reads it.
    std::ofstream(wrong) << "not a list\n/elsewhere/c.zem\n";
    const double aspect = EditorState().m_Config.m_AspectH;
    EXPECT_FALSE(app->listOpen(wrong.c_str()));
    EXPECT_EQ(app->editListCount(), 1);
    const double after = EditorState().m_Config.m_AspectH;  // the block is packed: no reference to it
    EXPECT_EQ(after, aspect);
    // The reader's message is looked for after the posted work has run, while the messages of the
    // two refused saves were there without it.
    host.RunPosted();
    EXPECT_EQ(host.Messages().back().first, kListReadFailed);
    fs::remove_all(dir);
}

namespace {

bool MakeListFixtures(const std::string& dir)
{
    // The error_code form does not throw; if the folder cannot be made, the ffmpeg runs that write
    // into it fail and give the result.
    std::error_code ec;
    fs::create_directories(dir + "/sub", ec);
    // The runs are chained with &&, so the first failure stops the rest. The clips last 2 s and 3
    // s and the tone 4 s, so each can be told by its length.
    return avftest::Ffmpeg({"-f", "lavfi", "-i", "testsrc=s=32x24:r=25:d=2", "-c:v", "mpeg4", dir + "/a.mp4"}) &&
           avftest::Ffmpeg({"-f", "lavfi", "-i", "testsrc=s=32x24:r=25:d=3", "-c:v", "mpeg4", dir + "/sub/b.mp4"}) &&
           avftest::Ffmpeg({"-f", "lavfi", "-i", "sine=f=440:d=4", "-c:a", "pcm_s16le", dir + "/tone.wav"});
}

}  // namespace

// The controller reads a list of real files: the transition between its
// clips, the replacement sound measured by the mixer, then saves it again.
TEST_F(MovieListController, RealFilesLoadAndSaveTheSameText)
{
    const std::string dir = avftest::FixtureDir("movie_list", MakeListFixtures);
    const std::string list = dir + "/l.mvl";
    // At the clips' 25 frames a second, 0.480 s is 12 whole frames. The last check needs this text
    // back byte for byte, so it has to be in the exact form the writer uses.
    const std::string text = H101 + "RelativePath\na.mp4\n< トランジション - 0.480秒: " + GetTransitionTypeName(3) +
                             " >\nsub/b.mp4\n*Sound\ntone.wav\n";
    std::ofstream(list, std::ios::binary) << text;
    // Any position but 0 will do; the check below expects loading a list to set it back to the
    // start.
    bar.curPos = 9.0;
    ASSERT_TRUE(app->listOpen(list.c_str()));
    const EditList l = app->editListSnapshot();
    ASSERT_EQ(l.count(), 3);
    EXPECT_EQ(l[1].m_Kind, kItemTransition);
    EXPECT_EQ(l[1].m_TransitionType, 3);
    EXPECT_DOUBLE_EQ(l[1].m_FileSec, 0.48);
    EXPECT_EQ(std::string(l[2].m_FilePath), dir + "/sub/b.mp4");
    EXPECT_EQ(app->m_UseMixingAudio, 1u);
    // The entry as it stands in the list, not the path joined to the folder.
    EXPECT_EQ(std::string(app->m_AudioTrackPath), "tone.wav");
    // The length is measured from the real file, hence a tolerance where the transition's time
    // above is compared exactly.
    EXPECT_NEAR(app->m_AudioSec, 4.0, 0.05);
    EXPECT_EQ(EditorState().m_MixAudio->GetFileNum(), 1);
    EXPECT_EQ(bar.curPos, 0.0);
    host.RunPosted();
    EXPECT_TRUE(host.Messages().empty());

    const std::string again = dir + "/again.mvl";
    // Sound and relative paths on. The sound is a single file, so it goes back into the plain
    // section; the relative mode is what brings the newer header.
    app->m_SaveOption = {1, 0, 0, 0, 1};
    ASSERT_TRUE(app->onFileListOut1(again.c_str()));
    std::ifstream in(again, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), text);
}

// A list dropped on the window is read on the command thread while the main
// thread saves: every save holds one whole state of the edit.
TEST_F(MovieListController, SavesWhileAnotherThreadReadsSeeWholeLists)
{
    const std::string dir = avftest::FixtureDir("movie_list", MakeListFixtures);
    const std::string a = dir + "/a.mp4";
    const std::string b = dir + "/sub/b.mp4";
    const std::string both = dir + "/both.mvl";
    const std::string one = dir + "/one.mvl";
    std::ofstream(both, std::ios::binary) << H100 + a + "\n" + b + "\n";
    std::ofstream(one, std::ios::binary) << H100 + b + "\n";
    // The edit starts with b alone, the same state that one.mvl gives, so a save made before the
    // first read also matches one of the two allowed texts.
    ASSERT_TRUE(app->fileOpen(b.c_str()));
    std::atomic<bool> done{false};
    std::thread reader([&] {
        // Even rounds load two clips and odd rounds one. The last round is 5, so the edit ends
        // with a single clip, as checked after the join.
        for (int i = 0; i < 6; ++i) app->listOpen(i % 2 ? one.c_str() : both.c_str());
        done = true;
    });
    const std::string saved = dir + "/saved.mvl";
    app->m_SaveOption = {0, 0, 0, 0, 0};
    int saves = 0;
    // Goes on until the reader is done, and makes at least three saves even if the reader finishes
    // first.
    while (!done || saves < 3) {
        ASSERT_TRUE(app->onFileListOut1(saved.c_str()));
        std::ifstream in(saved, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        const std::string text = ss.str();
        // A save that fell between the clearing and the last clip would give the header alone, or
        // the header with only a; neither is accepted.
        EXPECT_TRUE(text == H100 + b + "\n" || text == H100 + a + "\n" + b + "\n") << text;
        ++saves;
    }
    reader.join();
    EXPECT_EQ(app->editListCount(), 1);
    host.RunPosted();
    EXPECT_TRUE(host.Messages().empty());
}

// A list dropped on the window is read on the command thread while the
// menus on the main thread change the settings record: the reader never
// touches the record (the thread sanitizer pass would see it). Its sections
// reach the workers' copy at once, and the record when the main thread
// takes them, the menus' own changes kept.
TEST_F(MovieListController, SectionsReadOffTheMainThreadAreHandedToIt)
{
    const fs::path dir = fs::temp_directory_path() / ("mvl-handover-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string list = (dir / "options.mvl").string();
    Edit e;
    AllOptions(e.cfg);
    // Only the settings switch is on and the edit has no clips, so the file is nothing but
    // settings sections.
    std::ofstream(list, std::ios::binary) << Format(e, {0, 0, 0, 1, 0}, list);
    tagEditorConfig& record = EditorState().m_Config;
    // Aspect and trimming start with other values than AllOptions sets, so it can be seen whether
    // the record has taken over the list's sections.
    record.m_AspectH = 4.0;
    record.m_AspectV = 3.0;
    record.m_TrimmingCX = 640;
    record.m_TrimmingCY = 480;
    // Makes the workers' copy equal to the record before the reader starts.
    PublishEditorConfig();
    const tagEditorConfig before = record;

    std::atomic<bool> done{false};
    std::thread reader([&] {
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(app->listOpen(list.c_str()));
        done = true;
    });
    // The preview menu's switch, flipped and published meanwhile.
    for (int flips = 0; !done || flips < 50; ++flips) {
        // This field is outside the compared range, so the menu's change and the list's sections
        // can be checked apart.
        record.m_DropAdd = record.m_DropAdd ? 0 : 1;
        // The record does not hold the list's sections yet, so a publication made after a read
        // must still carry them into the copy; the checks on `seen` rely on it.
        PublishEditorConfig();
    }
    reader.join();

    // The sections' fields, the aspect's to the audio delay's, lie together.
    const size_t begin = offsetof(tagEditorConfig, m_TrimmingUse);
    // The size of the last field is added, so the range includes the audio delay itself.
    const size_t end = offsetof(tagEditorConfig, m_AudioDelaySec) + sizeof(double);
    auto sections = [&](const tagEditorConfig& c) {
        return std::memcmp(&c.m_TrimmingUse, &e.cfg.m_TrimmingUse, end - begin);
    };
    // The shared pointer keeps this copy alive and unchanged even if a newer one is published.
    const std::shared_ptr<const tagEditorConfig> seen = EditorState().m_PublishedConfig.Get();
    EXPECT_EQ(sections(*seen), 0) << "the workers read the list's settings";
    EXPECT_EQ(seen->m_DropAdd, record.m_DropAdd) << "the menu's last change is kept";
    EXPECT_EQ(std::memcmp(&record.m_TrimmingUse, &before.m_TrimmingUse, end - begin), 0)
        << "the record is the main thread's";

    // Here the main thread takes over the sections; up to this call the record still had its old
    // values.
    host.RunPosted();
    EXPECT_EQ(sections(record), 0);
    // After the handover the whole blocks agree, the menu's field included, not just the range of
    // the sections.
    EXPECT_EQ(std::memcmp(&record, EditorState().m_PublishedConfig.Get().get(), sizeof(record)), 0);
    host.RunPosted();
    EXPECT_TRUE(host.Messages().empty());
    fs::remove_all(dir);
}

// A FIFO (or a device) opened as a clip, named in a list, named as a list's
// replacement sound, or opened as the list itself: refused with a message
// at once, where opening it would wait for a writer for good.
TEST_F(MovieListController, FifosAndDevicesAreRefusedNotOpened)
{
    const fs::path dir = fs::temp_directory_path() / ("mvl-fifo-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string fifo = (dir / "clip.zem").string(), listFifo = (dir / "list.mvl").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(listFifo.c_str(), 0600), 0);
    // A FIFO, a device and a folder all count as not regular; the path alone decides, without the
    // file being opened.
    EXPECT_FALSE(IsRegularFile(fifo.c_str()));
    EXPECT_FALSE(IsRegularFile("/dev/zero"));
    EXPECT_FALSE(IsRegularFile(dir.c_str()));
    tagaddPlayListParam p{};
    // The probe that looks into a clip refuses the FIFO as well, so its callers do not hang on it.
    EXPECT_FALSE(ProbeEditFile(fifo.c_str(), 1, &p));

    EXPECT_FALSE(app->fileOpen(fifo.c_str()));
    EXPECT_FALSE(app->fileAdd("/dev/zero"));
    host.RunPosted();
    auto messages = host.Messages();
    // Exactly one message for each refused call, in the order of the calls.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].first, RefusedFileMessage(fifo.c_str()));
    EXPECT_EQ(messages[1].first, RefusedFileMessage("/dev/zero"));

    // In a list: the clip is skipped and named, the list goes on.
    const std::string list = (dir / "a.mvl").string();
    std::ofstream(list, std::ios::binary) << H100 + fifo + "\n";
    app->listOpen(list.c_str());
    host.RunPosted();
    messages = host.Messages();
    // The host keeps its earlier messages, so the first new one is at index 2. More may follow it,
    // hence no exact count.
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages[2].first, RefusedFileMessage(fifo.c_str()));
    EXPECT_EQ(app->editListCount(), 0);

    // The list itself.
    const size_t before = host.Messages().size();
    EXPECT_FALSE(app->listOpen(listFifo.c_str()));
    host.RunPosted();
    messages = host.Messages();
    ASSERT_EQ(messages.size(), before + 1);
    EXPECT_EQ(messages.back().first, kListReadFailed);
    fs::remove_all(dir);
}
