/*
 * Checks when menu items are enabled or ticked and what they do, using a fake host, an edit list
 * and the shared editor configuration. The fixture fills empty dialog starts with functions that
 * record their id, then builds MenuActions on top. Tests set up the app's state and ask
 * validateMenuItem or perform for the result. Panel answers have to be queued before an item asks
 * for a path, and a dialog item needs WaitForDialogThread before its record is read. SetUp
 * restores the configuration because it outlives each fixture.
 */
#include "EditorState.h"
#include "MenuActions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AviFile.h"
#include "ControllerFixture.h"
#include "DialogThreads.h"
#include "SplitColourZem.h"
#include "ZemClipParam.h"
#include "avf_test_support.h"

using namespace zemcut;

namespace {

using M = MenuItem;

// Bits for the flags of a clip; a clip with picture and sound carries both, 1 | 2 = 3.
constexpr int32_t kVideo = 1;
constexpr int32_t kSound = 2;

// Starts from a valid ZEM entry and overrides what the menu rules look at, so most rows need no
// real file behind the path.
tagaddPlayListParam Clip(const char* path, int32_t kind, int32_t flags, int32_t w = 8, int32_t h = 8,
                         double seconds = 2.0)
{
    tagaddPlayListParam p = ZemClipParam(seconds, path);
    p.kind = kind;
    p.flags = flags;
    p.width = w;
    p.height = h;
    return p;
}

std::string RedBlue()
{
    // The static makes the clip once per run; later calls only build the path again.
    static const std::string dir = avftest::FixtureDir("menu_actions", [](const std::string& d) {
        // 640 x 480, red on the left half and blue on the right.
        return WriteSplitColourZem(d + "/redblue.zem", 640, 480, 0xFFFF0000u, 0xFF0000FFu);
    });
    return dir + "/redblue.zem";
}

// Pixels are 0xAARRGGBB. The wide limits, above 160 and below 96, accept the colour shifts of
// compression and scaling, and still no pixel can pass both this test and the next.
bool Reddish(uint32_t p) { return ((p >> 16) & 0xFF) > 160 && (p & 0xFF) < 96; }
bool Bluish(uint32_t p) { return (p & 0xFF) > 160 && ((p >> 16) & 0xFF) < 96; }

class MenuActionsTest : public ControllerTest<> {
protected:
    void SetUp() override
    {
        // The base comes first because the dialog threads and the menu are both built on its app.
        ControllerTest<>::SetUp();
        MakeDefaultConfig(EditorState().m_Config, 1024, 768);
        threads = std::make_unique<DialogThreads>(*app);
        // Every dialog counts as built unless a test clears it.
        for (int i = 0; i < kDlgThreadCount; ++i) {
            const auto id = static_cast<DlgThreadId>(i);
            // Starts that DialogThreads already has are kept; only the empty ones get a recorder.
            // A recorder runs when its dialog is started, so it needs this fixture to be alive.
            if (!threads->enabled(id)) threads->set(id, [this, id] { started.push_back(id); });
        }
        menu = std::make_unique<MenuActions>(*app, threads.get());
    }
    void TearDown() override
    {
        // A dialog still running would use the app and the started list, so it is waited for
        // first. The menu goes before the threads it points to, and both go before the base takes
        // the app down.
        WaitForDialogThread();
        menu.reset();
        threads.reset();
        ControllerTest<>::TearDown();
    }
    void WaitForDialogThread()
    {
        // Posted functions are run here because no main loop does it during a test, and a dialog's
        // end may depend on them. After 500 rounds of 2 ms, about a second, it gives up without a
        // failure, leaving the caller's own checks to notice.
        for (int i = 0; i < 500 && app->m_ModelessDlgExist; ++i) {
            host.RunPosted();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    void Add(const tagaddPlayListParam& p) { ASSERT_EQ(app->addPlayList(&p), 1); }
    void AddTransitionAfter(int32_t after)
    {
        // The transition is inserted right behind this index, so every later item moves up by one.
        taginsPlayListParam t{};
        t.after = after;
        t.seconds = 0.5;
        ASSERT_EQ(app->insPlayList(&t), 1);
    }
    void SeekInto(int32_t index)
    {
        const EditList list = app->editListSnapshot();
        // The middle of the item keeps clear of the borders it shares with its neighbours. An item
        // from 2 s to 4 s is entered at 3 s.
        const double t = (list[index].m_StartSec + list[index].m_EndSec) / 2;
        app->exeSeek(t, false);
        // The fake bar does not follow the seek by itself in this helper, so its position is set
        // to the same time.
        bar.curPos = t;
        int32_t cur = -1;
        app->editListSnapshot(&cur);
        // Guards the tests that depend on the current item: a seek that landed elsewhere is
        // reported here.
        ASSERT_EQ(cur, index);
    }
    bool On(M id) { return menu->validateMenuItem(id).enabled; }
    std::vector<std::string> Paths()
    {
        std::vector<std::string> v;
        const EditList list = app->editListSnapshot();
        for (int32_t i = 0; i < list.count(); ++i)
            v.push_back(list[i].m_Kind == kItemTransition ? "T" : list[i].m_FilePath);
        return v;
    }

    std::unique_ptr<DialogThreads> threads;
    std::unique_ptr<MenuActions> menu;
    // Ids in the order the dialogs were started.
    std::vector<DlgThreadId> started;
};

TEST(MenuTable, OutletsAndActionsAreFoundInMenuOrder)
{
    for (int i = 0; i < kMenuItemCount; ++i) {
        const tagMenuItemDef& d = MenuItemDef(static_cast<M>(i));
        // The enum value is also the index into the table, so a new item must be put at the same
        // place in both.
        EXPECT_EQ(static_cast<int>(d.id), i) << d.outlet;
        MenuItem byOutlet{};
        MenuItem byAction{};
        ASSERT_TRUE(FindMenuItem(d.outlet, &byOutlet));
        // A lookup takes either the outlet's name or the action's name with a colon, the form of
        // an Objective-C selector; the table stores the action without it.
        ASSERT_TRUE(FindMenuItem(std::string(d.action) + ":", &byAction));
        EXPECT_EQ(byOutlet, d.id);
        EXPECT_EQ(byAction, d.id);
    }
    // The loop compares the table with itself, so two names are spelled out to tie it to fixed
    // text.
    EXPECT_STREQ(MenuItemDef(M::Terminate).outlet, "outletTerminate");
    EXPECT_STREQ(MenuItemDef(M::HelpOnline).outlet, "outletHelpOnline");
    MenuItem none{};
    EXPECT_FALSE(FindMenuItem("onNothing", &none));
}

TEST(MenuTable, MarkedRangeFindsFirstAndLastItem)
{
    EditList list;
    for (const char* p : {"a", "b", "c"}) list.add(ZemClipParam(2.0, p));  // 0-2, 2-4, 4-6
    // A mark of -1 is unset and stands for that end of the list. On a border the start belongs to
    // the item behind it and the end to the item before it: 2 to 4 is item 1 alone. A start at 6,
    // the end of the list, falls back to item 0. Marks in reverse order are not sorted, so 4.5 and
    // 2.5 give 2 and 1.
    struct Row {
        double start, end;
        int32_t s, e;
    } rows[] = {
        {-1, -1, 0, 2}, {0, 6, 0, 2}, {2, 4, 1, 1}, {1, 3, 0, 1}, {3, -1, 1, 2}, {6, -1, 0, 2}, {4.5, 2.5, 2, 1},
    };
    for (const Row& r : rows) {
        int32_t s = -1, e = -1;
        MarkedRange(list, r.start, r.end, &s, &e);
        EXPECT_EQ(s, r.s) << r.start << " " << r.end;
        EXPECT_EQ(e, r.e) << r.start << " " << r.end;
    }
    int32_t s = -1, e = -1;
    // An empty list gives 0 and 0 although there is no item 0, so the count has to be checked
    // separately.
    MarkedRange(EditList{}, -1, -1, &s, &e);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(e, 0);
}

TEST_F(MenuActionsTest, ValidationTable)
{
    // Each row starts from a fresh fixture, runs its setup and compares the items it names; items
    // left out of a row are not checked by it.
    struct Row {
        const char* name;
        std::function<void()> setup;
        std::vector<std::pair<M, bool>> want;
    };
    const tagaddPlayListParam av = Clip("a.zem", kItemZEM, kVideo | kSound);
    const std::vector<Row> rows = {
        {"empty list",
         [] {},
         {{M::FileOpen, true},
          {M::FileNew, true},
          {M::FileClose, false},
          {M::FileAdd, false},
          {M::OpPlay, false},
          {M::OutClip, false},
          {M::OutEncode, false},
          {M::OpStopReq, false},
          {M::OptionZEM, true},
          {M::OptionTrimming, true},
          {M::OptionNoUse, true}}},
        {"export running",
         [&] {
             Add(av);
             Add(av);
             // The value 1 marks an export, which also locks the output options; playing stays
             // possible.
             app->m_InOperation = 1;
         },
         {{M::FileOpen, false},
          {M::FileClose, false},
          {M::FileAdd, false},
          {M::OpStopReq, true},
          {M::OptionZEM, false},
          {M::OptionMP4, false},
          {M::OptionWAV, false},
          {M::OptionM4A, false},
          {M::OutEncode, false},
          {M::OpPlay, true}}},
        {"other operation (not an export)",
         [&] {
             Add(av);
             // With 2 the stop request is on and opening is off as before, but the output options
             // and the encode stay available.
             app->m_InOperation = 2;
         },
         {{M::FileOpen, false}, {M::OpStopReq, true}, {M::OptionZEM, true}, {M::OutEncode, true}}},
        {"second item without video",
         [&] {
             Add(Clip("a.zem", kItemZEM, kVideo | kSound));
             Add(Clip("b.m4a", kItemMovie, kSound));
             // A transition needs a picture on both sides, and the item after the current one has
             // only sound.
             SeekInto(0);
         },
         {{M::FileTransition, false}, {M::FileCloseThis, true}, {M::OutVideo, false}, {M::OutSound, true}}},
        {"two movies of one format",
         [&] {
             Add(av);
             Add(av);
             SeekInto(0);
         },
         {{M::FileTransition, true}, {M::OutCut, true}, {M::OutReverse, true}, {M::OutEncode, true}}},
        {"last item is current",
         [&] {
             Add(av);
             Add(av);
             // Nothing follows the last item, so there is no place for a transition even though
             // both clips have pictures.
             SeekInto(1);
         },
         {{M::FileTransition, false}}},
        {"playing",
         [&] {
             Add(av);
             Add(av);
             app->m_PlayStat = 1;
         },
         {{M::FileCloseThis, false}, {M::OpNextFrame, false}, {M::OpNextLine, true}, {M::FileTransition, false}}},
        {"cut over a ZEM and an MP4 item",
         [&] {
             // The cut and the reverse output need items of one format; the encode accepts the
             // mixture.
             Add(Clip("a.zem", kItemZEM, kVideo));
             Add(Clip("b.mp4", kItemMovie, kVideo));
         },
         {{M::OutCut, false}, {M::OutReverse, false}, {M::OutEncode, true}}},
        {"cut over ZEM items of two sizes",
         [&] {
             // A differing size stops the cut but not the reverse output.
             Add(Clip("a.zem", kItemZEM, kVideo, 8, 8));
             Add(Clip("b.zem", kItemZEM, kVideo, 16, 16));
         },
         {{M::OutCut, false}, {M::OutReverse, true}}},
        {"marks keep the other size out of the range",
         [&] {
             Add(Clip("a.zem", kItemZEM, kVideo, 8, 8));
             Add(Clip("b.zem", kItemZEM, kVideo, 16, 16));
             // The first clip lasts 2 s, so marks at 0.5 and 1.5 stay inside it and the 16 x 16
             // clip no longer counts.
             bar.marks[0] = 0.5;
             bar.marks[1] = 1.5;
         },
         {{M::OutCut, true}, {M::OpStartMark, true}, {M::OpEndMark, true}}},
        {"replacement sound",
         [&] {
             Add(Clip("a.zem", kItemZEM, kVideo | kSound));
             Add(Clip("b.m4a", kItemMovie, kSound));
             app->setAudio("/tmp/x.wav", 10.0);
         },
         {{M::OutCut, false}, {M::OutReverse, false}, {M::OutEncode, false}, {M::OpStartMark, false}}},
        {"modeless dialog open",
         [&] {
             Add(av);
             app->m_ModelessDlgExist = true;
         },
         {{M::HelpOnline, true},
          {M::Terminate, true},
          {M::FileOpen, false},
          {M::OptionLoad50, false},
          {M::OptionNoUse, false},
          {M::OpPlay, false}}},
        {"targets not built",
         [&] {
             Add(av);
             // A null function takes the start away again, which makes enabled() false for that
             // dialog.
             threads->set(DlgThreadId::FileInfo, nullptr);
             threads->set(DlgThreadId::Trimming, nullptr);
             threads->set(DlgThreadId::ChangeAudio, nullptr);
         },
         {{M::FileInfo, false},
          {M::OptionTrimming, false},
          {M::FileAudioViewer, false},
          {M::OutAudioAna, false},
          {M::OutVideoAna, false},
          {M::FileChangeAudio, false},
          {M::OutAudioChange, false},
          {M::OutCut, false},
          {M::FileListOut, true}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The framework has already set the fixture up, so it is taken down before being built
        // again. The last round leaves one standing for the framework's own TearDown. The bar is
        // replaced as well, or marks from an earlier row would carry over.
        TearDown();
        bar = TimelineBar{};
        SetUp();
        // The lossless cut and the audio change come with their exports.
        if (std::string(row.name) != "targets not built") {
            menu->registerAction(M::OutCut, [] {});
            menu->registerAction(M::OutAudioChange, [] {});
        }
        row.setup();
        for (const auto& [id, enabled] : row.want) EXPECT_EQ(On(id), enabled) << MenuItemDef(id).outlet;
        if (app->m_ModelessDlgExist) {
            int on = 0;
            for (int i = 0; i < kMenuItemCount; ++i) on += On(static_cast<M>(i)) ? 1 : 0;
            // These two are HelpOnline and Terminate, which the row itself checks by name; the
            // count catches any further item that stays on.
            EXPECT_EQ(on, 2);
            // Cleared by hand because no dialog is really running: the next TearDown would
            // otherwise wait through all its rounds.
            app->m_ModelessDlgExist = false;
        }
        app->m_InOperation = 0;
        app->m_PlayStat = 3;
    }
}

TEST_F(MenuActionsTest, RegisteredRuleAndActionDecideTheItem)
{
    Add(Clip("a.zem", kItemZEM, kVideo));
    // An item without a registered action is off, and perform refuses it.
    EXPECT_FALSE(On(M::OutAudioChange));
    EXPECT_FALSE(menu->perform(M::OutAudioChange));
    bool allow = false;
    int runs = 0;
    // The third argument is an extra condition. It is asked again at each validation, so changing
    // allow takes effect without registering again.
    menu->registerAction(
        M::OutAudioChange, [&] { ++runs; }, [&] { return allow; });
    EXPECT_FALSE(On(M::OutAudioChange));
    allow = true;
    EXPECT_TRUE(On(M::OutAudioChange));
    EXPECT_TRUE(menu->perform(M::OutAudioChange));
    EXPECT_EQ(runs, 1);
    // perform applies the built-in condition too, so an export blocks the item while the extra
    // condition still says yes.
    app->m_InOperation = 1;  // its own part of the rule still holds
    EXPECT_FALSE(menu->perform(M::OutAudioChange));
    EXPECT_EQ(runs, 1);
    app->m_InOperation = 0;
}

TEST_F(MenuActionsTest, ExactlyOneLoadAndOneSeekPreviewItemIsChecked)
{
    for (int v = 0; v <= 9; ++v) {
        // Relies on the ten load items being consecutive in the enum, in the order of the stored
        // values: OptionLoad100 + 3 stores 3. An item put between them would shift the rest.
        ASSERT_TRUE(menu->perform(static_cast<M>(static_cast<int>(M::OptionLoad100) + v)));
        EXPECT_EQ(EditorState().m_Config.m_LoadLimit, v);
        int checked = 0;
        for (int i = 0; i <= 9; ++i) {
            const tagMenuItemState st = menu->validateMenuItem(static_cast<M>(static_cast<int>(M::OptionLoad100) + i));
            EXPECT_TRUE(st.enabled);
            if (st.checked) {
                ++checked;
                EXPECT_EQ(i, v);
            }
        }
        EXPECT_EQ(checked, 1);
    }
    for (int v = 0; v <= 3; ++v) {
        // The four preview items depend on the same consecutive order.
        ASSERT_TRUE(menu->perform(static_cast<M>(static_cast<int>(M::OptionSeekPreview0) + v)));
        EXPECT_EQ(EditorState().m_Config.m_SeekPreview, v);
        int checked = 0;
        for (int i = 0; i <= 3; ++i)
            checked += menu->validateMenuItem(static_cast<M>(static_cast<int>(M::OptionSeekPreview0) + i)).checked;
        EXPECT_EQ(checked, 1);
    }
}

TEST_F(MenuActionsTest, CloseThisRemovesTheItemAndItsTransitions)
{
    // Closing an item takes the transitions that touch it. Item 2, b, loses one on each side; item
    // 0 takes the one behind it, and item 4 the one before it.
    struct Row {
        int32_t current;
        std::vector<std::string> left;
    } rows[] = {
        {2, {"a.zem", "c.zem"}},
        {0, {"b.zem", "T", "c.zem"}},
        {4, {"a.zem", "T", "b.zem"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.current);
        TearDown();
        SetUp();
        for (const char* p : {"a.zem", "b.zem", "c.zem"}) Add(ZemClipParam(4.0, p));
        // The first transition lands at index 1 and moves b to 2, so the next call's 2 means b.
        AddTransitionAfter(0);
        AddTransitionAfter(2);
        ASSERT_EQ(Paths(), (std::vector<std::string>{"a.zem", "T", "b.zem", "T", "c.zem"}));
        SeekInto(r.current);
        ASSERT_TRUE(menu->perform(M::FileCloseThis));
        EXPECT_EQ(Paths(), r.left);
    }
}

TEST_F(MenuActionsTest, PanelsAndWhatFollowsThem)
{
    std::vector<std::string> calls;
    app->m_OpenObserver = [&](const char* call, const char* path) { calls.push_back(std::string(call) + " " + path); };
    std::string viewer;
    menu->m_OpenAudioViewer = [&](const char* p) { viewer = p; };
    int made = 0;
    menu->m_MakeAudioAnaData = [&] { ++made; };
    // Adds 10 where the sound hook adds 1, so the total tells which hook ran: 1 after the sound,
    // 11 after both.
    menu->m_MakeVideoAnaData = [&] { made += 10; };
    Add(Clip("a.zem", kItemZEM, kVideo | kSound));

    // One answer is used per panel, in this order. The empty fourth one cancels the first video
    // save, and the fifth answers its repeat.
    host.panelAnswers = {"/tmp/list.mvl", "/tmp/x.zeav", "/tmp/new.zeaa", "", "/tmp/new.zeav"};
    EXPECT_TRUE(menu->perform(M::FileListIn));
    EXPECT_TRUE(menu->perform(M::FileAudioViewer));
    // A speed other than 1.0, so that the reset made by the analysis output can be seen.
    app->m_EncodeSpeed = 3.0;
    EXPECT_TRUE(menu->perform(M::OutAudioAna));
    EXPECT_STREQ(menu->m_AnaPath, "/tmp/new.zeaa");
    EXPECT_FALSE(app->m_EncodeSpeedChange.load());
    EXPECT_TRUE(app->m_EncodeSpeedPitch.load());
    EXPECT_EQ(app->m_EncodeSpeed.load(), 1.0);
    EXPECT_EQ(made, 1);
    // A cancelled panel changes nothing.
    app->m_EncodeSpeed = 2.0;
    // perform returns true although the panel is cancelled: it reports that the item was allowed
    // to run, not that output was made.
    EXPECT_TRUE(menu->perform(M::OutVideoAna));
    EXPECT_EQ(made, 1);
    EXPECT_EQ(app->m_EncodeSpeed.load(), 2.0);
    EXPECT_TRUE(menu->perform(M::OutVideoAna));
    EXPECT_EQ(made, 11);
    EXPECT_STREQ(menu->m_AnaPath, "/tmp/new.zeav");

    EXPECT_EQ(calls, std::vector<std::string>{"listOpen /tmp/list.mvl"});
    EXPECT_EQ(viewer, "/tmp/x.zeav");
    EXPECT_EQ(host.panels,
              (std::vector<std::string>{"open 開く|開く|mvl", "open 開く|開く|zeaa,zeav",
                                        "save 新しい音声分析ファイル.zeaa", "save 新しい映像分析ファイル.zeav",
                                        "save 新しい映像分析ファイル.zeav"}));
}

TEST_F(MenuActionsTest, ChangeAudioRefusesAFileItsSourceCannotOpen)
{
    // The audio source itself refuses a picture-only movie.
    host.panelAnswers = {RedBlue()};
    // No probe is installed yet, so the real audio source opens the clip and finds no sound in it.
    ASSERT_TRUE(menu->perform(M::FileChangeAudio));
    ASSERT_EQ(host.Messages().size(), 1u);
    EXPECT_EQ(host.Messages()[0].first, "指定されたファイルは扱えません");

    std::vector<std::string> probed;
    bool opens = false;
    // From here on the installed probe decides, so the two paths need not exist.
    menu->m_ProbeChangeAudio = [&](const char* p) {
        probed.emplace_back(p);
        return opens;
    };
    host.panelAnswers = {"/tmp/broken.wav", "/tmp/good.wav"};
    ASSERT_TRUE(menu->perform(M::FileChangeAudio));
    WaitForDialogThread();
    ASSERT_EQ(host.Messages().size(), 2u);
    EXPECT_EQ(host.Messages()[1].first, "指定されたファイルは扱えません");
    // A refused file gives its message and starts no dialog.
    EXPECT_TRUE(started.empty());
    opens = true;
    ASSERT_TRUE(menu->perform(M::FileChangeAudio));
    WaitForDialogThread();
    EXPECT_EQ(started, std::vector<DlgThreadId>{DlgThreadId::ChangeAudio});
    EXPECT_STREQ(menu->m_ChangeAudioPath, "/tmp/good.wav");
    // Each chosen file is probed exactly once, the refused one included.
    EXPECT_EQ(probed, (std::vector<std::string>{"/tmp/broken.wav", "/tmp/good.wav"}));
}

TEST_F(MenuActionsTest, ClipIsStretchedToTheAspectAndOpaque)
{
    const std::string path = RedBlue();
    ASSERT_TRUE(app->fileOpen(path.c_str()));
    EditorState().m_Config.m_AspectUse = 1;
    EditorState().m_Config.m_AspectH = 16.0;
    EditorState().m_Config.m_AspectV = 9.0;
    ASSERT_TRUE(On(M::OutClip));
    ASSERT_TRUE(menu->onOutClip());
    // 480 x 16 / 9 is 853.33, cut down to 853. The height stays, and the width is stretched to the
    // aspect.
    ASSERT_EQ(host.clipboardW, 853);
    ASSERT_EQ(host.clipboardH, 480);
    // The top byte is the alpha, which has to be full in every pixel.
    for (uint32_t p : host.clipboard) ASSERT_EQ(p >> 24, 0xFFu);
    // Rows follow each other without padding, 853 pixels each. The colours meet near column 426,
    // so 100 and 750 lie well inside their halves.
    const auto at = [&](int x, int y) { return host.clipboard[static_cast<size_t>(y) * 853 + x]; };
    EXPECT_TRUE(Reddish(at(100, 240))) << std::hex << at(100, 240);
    EXPECT_TRUE(Bluish(at(750, 240))) << std::hex << at(750, 240);

    // Trimming on: the crop's size, without the aspect.
    EditorState().m_Config.m_AspectUse = 0;
    EditorState().m_Config.m_TrimmingUse = 1;
    // The crop covers columns 300 to 339 and the colours meet at 320. Pixel 5 is source column
    // 305, still red, and pixel 35 is column 335, already blue.
    EditorState().m_Config.m_TrimmingX = 300;
    EditorState().m_Config.m_TrimmingY = 0;
    EditorState().m_Config.m_TrimmingCX = 40;
    EditorState().m_Config.m_TrimmingCY = 20;
    PublishEditorConfig();
    app->applyCropToReaders();
    ASSERT_TRUE(menu->onOutClip());
    EXPECT_EQ(host.clipboardW, 40);
    EXPECT_EQ(host.clipboardH, 20);
    EXPECT_TRUE(Reddish(host.clipboard[5]));
    EXPECT_TRUE(Bluish(host.clipboard[35]));
}

TEST_F(MenuActionsTest, ClipOfAMissingFileLeavesTheClipboard)
{
    Add(Clip("/nonexistent/gone.zem", kItemZEM, kVideo, 640, 480));
    // A marker pixel, so a clipboard that was cleared or overwritten on failure would be noticed.
    host.clipboard = {0x12345678u};
    host.clipboardW = host.clipboardH = 1;
    // The item is on because the rules look at the list entry, not the disk; the missing file
    // shows up when the picture is fetched.
    ASSERT_TRUE(On(M::OutClip));
    EXPECT_FALSE(menu->onOutClip());
    EXPECT_EQ(host.clipboard, std::vector<uint32_t>{0x12345678u});
    EXPECT_EQ(host.clipboardW, 1);
}

TEST_F(MenuActionsTest, NoUseResetsEditOptionsAndKeepsOutputSettings)
{
    const std::string path = RedBlue();
    // Every byte of the block set to something else than its default.
    auto* raw = reinterpret_cast<uint8_t*>(&EditorState().m_Config);
    // The first four bytes are left as they are. The pattern changes from byte to byte, so
    // settings that were reset or moved by mistake show up in the comparison below.
    for (size_t i = 4; i < sizeof(EditorState().m_Config); ++i) raw[i] = static_cast<uint8_t>(i * 7 + 3);
    // The edit options themselves get values the picture chain can run with.
    tagEditorConfig& c = EditorState().m_Config;
    c.m_TrimmingUse = 1;
    c.m_TrimmingX = 8;
    c.m_TrimmingY = 4;
    c.m_TrimmingCX = 100;
    c.m_TrimmingCY = 100;
    c.m_AspectUse = 1;
    c.m_AspectH = 16.0;
    c.m_AspectV = 9.0;
    c.m_BrightUse = c.m_ContrastUse = c.m_TempUse = c.m_SaturationUse = c.m_ColorUse = 1;
    c.m_Bright = c.m_Contrast = c.m_Temp = c.m_Saturation = c.m_Color = 5;
    c.m_NoiseUse = 0;
    c.m_NoiseArea = 2;
    c.m_NoiseStrength = c.m_NoiseEdge = 10;
    c.m_EqualizerUse = 1;
    for (int32_t& g : c.m_EqualizerDB) g = 3;
    c.m_AudioDelayUse = c.m_AudioDelayCut = 1;
    c.m_AudioDelaySec = 0.5;
    c.m_LoadLimit = 3;
    c.m_SeekPreview = 2;
    c.m_WindowStyle = 0;
    c.m_ForceRotation = 0;
    ASSERT_TRUE(app->fileOpen(path.c_str()));
    // Copied after the file is opened, so changes made by opening are not blamed on the menu item.
    // c still refers to the live block and shows the state after the reset.
    const tagEditorConfig before = EditorState().m_Config;
    ASSERT_TRUE(menu->perform(M::OptionNoUse));

    EXPECT_EQ(c.m_TrimmingUse, 0);
    EXPECT_EQ(c.m_TrimmingX, 0);
    EXPECT_EQ(c.m_TrimmingY, 0);
    // Switching an option off also restores its values: the crop returns to 320 x 240, the aspect
    // to 4:3 and both noise strengths to 75, not to zero.
    EXPECT_EQ(c.m_TrimmingCX, 320);
    EXPECT_EQ(c.m_TrimmingCY, 240);
    EXPECT_EQ(c.m_AspectUse, 0);
    EXPECT_EQ(double{c.m_AspectH}, 4.0);
    EXPECT_EQ(double{c.m_AspectV}, 3.0);
    for (int32_t v : {c.m_BrightUse, c.m_ContrastUse, c.m_TempUse, c.m_SaturationUse, c.m_ColorUse, c.m_Bright,
                      c.m_Contrast, c.m_Temp, c.m_Saturation, c.m_Color})
        EXPECT_EQ(v, 0);
    EXPECT_EQ(c.m_NoiseUse, 0);
    EXPECT_EQ(c.m_NoiseArea, 0);
    EXPECT_EQ(c.m_NoiseStrength, 75);
    EXPECT_EQ(c.m_NoiseEdge, 75);
    EXPECT_EQ(c.m_EqualizerUse, 0);
    for (int32_t g : c.m_EqualizerDB) EXPECT_EQ(g, 0);
    EXPECT_EQ(c.m_AudioDelayUse, 0);
    EXPECT_EQ(c.m_AudioDelayCut, 0);
    EXPECT_EQ(double{c.m_AudioDelaySec}, 0.0);
    // Everything before the edit options and from the ZEM settings on, byte for byte.
    const auto* a = reinterpret_cast<const uint8_t*>(&before);
    // The comparison depends on the order of the fields: the edit options must lie together from
    // m_TrimmingUse up to m_ZemCompress. A setting placed between these two drops out of the byte
    // check.
    const size_t editFirst = offsetof(tagEditorConfig, m_TrimmingUse);
    const size_t outFirst = offsetof(tagEditorConfig, m_ZemCompress);
    EXPECT_EQ(std::memcmp(a, raw, editFirst), 0);
    EXPECT_EQ(std::memcmp(a + outFirst, raw + outFirst, sizeof(EditorState().m_Config) - outFirst), 0);

    // The host hears of the reset exactly once.
    EXPECT_EQ(host.trimmingResets, 1);
    // The reader gives whole frames again: the blue half is back.
    std::vector<uint32_t> frame;
    int32_t cx = 0, cy = 0;
    ASSERT_TRUE(app->grabCurrentFrame(frame, cx, cy));
    ASSERT_EQ(cx, 640);
    ASSERT_EQ(cy, 480);
    EXPECT_TRUE(Reddish(frame[240 * 640 + 100]));
    // Column 600 lies outside the earlier crop of columns 8 to 107, so blue here needs the
    // uncropped picture.
    EXPECT_TRUE(Bluish(frame[240 * 640 + 600]));
}

TEST_F(MenuActionsTest, TrimmingKeepsTheFirstBackupsWhenReopenedAfterADrawnRectangle)
{
    const std::string path = RedBlue();
    ASSERT_TRUE(app->fileOpen(path.c_str()));
    EditorState().m_Config.m_TrimmingUse = 1;
    EditorState().m_Config.m_TrimmingCX = 40;
    EditorState().m_Config.m_TrimmingCY = 20;
    EditorState().m_Config.m_AspectUse = 1;
    app->applyCropToReaders();
    ASSERT_TRUE(menu->perform(M::OptionTrimming));
    WaitForDialogThread();
    // Opening the dialog first saves both switches in the app and then turns them off, so the
    // saved values are the only record of what the user had.
    EXPECT_TRUE(app->m_BackupTrimmingUse);
    EXPECT_TRUE(app->m_BackupAspectUse);
    EXPECT_EQ(EditorState().m_Config.m_TrimmingUse, 0);
    EXPECT_EQ(EditorState().m_Config.m_AspectUse, 0);
    EXPECT_EQ(started, std::vector<DlgThreadId>{DlgThreadId::Trimming});
    // The dialog works on the uncropped picture.
    std::vector<uint32_t> frame;
    int32_t cx = 0, cy = 0;
    ASSERT_TRUE(app->grabCurrentFrame(frame, cx, cy));
    // The full width is back although the crop of 40 x 20 is still in the configuration; the
    // cleared switch is what counts.
    EXPECT_EQ(cx, 640);
    EXPECT_TRUE(Bluish(frame[240 * 640 + 600]));

    // The user asked to draw: the dialog ended with trimming on and the aspect
    // still off, and the preview reopens it.
    EditorState().m_Config.m_TrimmingUse = 1;
    // true means reopened after drawing, which keeps the saved switches. Saving again here would
    // store the aspect as off, since the first opening cleared it, and the user's setting would be
    // lost.
    menu->onOptionTrimming(true);
    WaitForDialogThread();
    EXPECT_TRUE(app->m_BackupTrimmingUse);
    EXPECT_TRUE(app->m_BackupAspectUse);
    EXPECT_EQ(EditorState().m_Config.m_TrimmingUse, 0);
    EXPECT_EQ(started.size(), 2u);
    // Opened from the menu again, the switches as they are now are kept.
    menu->onOptionTrimming(false);
    WaitForDialogThread();
    // Both switches were off at this point, so saving them afresh gives false twice.
    EXPECT_FALSE(app->m_BackupTrimmingUse);
    EXPECT_FALSE(app->m_BackupAspectUse);
}

TEST_F(MenuActionsTest, HelpGoesToTheDesktopOpenerAndDialogItemsStartTheirThreads)
{
    ASSERT_TRUE(menu->perform(M::HelpOnline));
    EXPECT_EQ(host.urls, std::vector<std::string>{kHelpOnlineUrl});
    // rfind with position 0 can match only at the start, which makes this a test for the prefix.
    EXPECT_EQ(std::string(kHelpOnlineUrl).rfind("https://", 0), 0u);
    ASSERT_TRUE(menu->perform(M::OptionZEM));
    // The first dialog has to be over before the next item, because an open modeless dialog turns
    // all but two items off.
    WaitForDialogThread();
    ASSERT_TRUE(menu->perform(M::Version));
    WaitForDialogThread();
    EXPECT_EQ(started, (std::vector<DlgThreadId>{DlgThreadId::SetupZEM, DlgThreadId::Version}));
}

TEST_F(MenuActionsTest, SetAudioFollowsPathOrNone)
{
    Add(Clip("a.zem", kItemZEM, kVideo | kSound));
    app->setAudio("/music/track.wav", 12.5);
    EXPECT_STREQ(app->m_AudioTrackPath, "/music/track.wav");
    EXPECT_EQ(app->m_UseMixingAudio, 1u);
    EXPECT_EQ(app->m_AudioSec, 12.5);
    // The bar's text names the replacement sound while one is set.
    EXPECT_NE(bar.text.find("track"), std::string::npos) << bar.text;
    // A null path takes the replacement away. The 3.0 passed with it is ignored, and the length
    // becomes -1.
    app->setAudio(nullptr, 3.0);
    EXPECT_STREQ(app->m_AudioTrackPath, "");
    EXPECT_EQ(app->m_UseMixingAudio, 0u);
    EXPECT_EQ(app->m_AudioSec, -1.0);
    EXPECT_EQ(bar.text.find("track"), std::string::npos) << bar.text;
}

}  // namespace

namespace {

TEST_F(MenuActionsTest, PlayItemTogglesAndNewFileRunsTheMenuSteps)
{
    Add(Clip("a.zem", kItemZEM, kVideo));
    ASSERT_TRUE(menu->perform(M::OpPlay));
    // 1 is playing and 3 is stopped; the same item switches between them.
    EXPECT_EQ(app->m_PlayStat.load(), 1);
    EXPECT_FALSE(On(M::OpNextFrame));  // stepping waits for the stop
    ASSERT_TRUE(menu->perform(M::OpPlay));
    EXPECT_EQ(app->m_PlayStat.load(), 3);

    EditorState().m_Config.m_NoiseUse = 1;
    EditorState().m_Config.m_ZemQuality = 42;
    // Runs the menu's own steps without asking for a file: the list is emptied and the edit
    // options reset, while the output quality of 42 stays.
    ApplyNewFile(*app, false, menu->newFileActions());
    EXPECT_EQ(app->editListCount(), 0);
    EXPECT_EQ(EditorState().m_Config.m_NoiseUse, 0);
    EXPECT_EQ(EditorState().m_Config.m_ZemQuality, 42);
    EXPECT_EQ(host.trimmingResets, 1);
    // The empty answer cancels the panel that the second call opens.
    host.panelAnswers = {""};
    ApplyNewFile(*app, true, menu->newFileActions());
    // A single entry shows that the first call opened no panel. Nothing follows the last bar, so
    // no file types were listed.
    EXPECT_EQ(host.panels, std::vector<std::string>{"open 開く|開く|"});
}

}  // namespace
