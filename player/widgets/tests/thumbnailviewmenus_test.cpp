// The library view's context menus: the items per target and condition, and
// the handlers' work (delete, rename, new folder, thumbnails, server texts)
// over fixture folders made by the tests and a fake peer.
#include "ThumbnailViewMenus.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "CFileData.h"
#include "CFileObj.h"
#include "CQrvFiler.h"
#include "CQrvImage.h"
#include "FakeRemoteLibClient.h"
#include "FilePanels.h"
#include "FileQuestions.h"
#include "ImageHelpers.h"
#include "PlayerConfig.h"
#include "TestSupport.h"
#include "ThumbnailView.h"
#include "folder_test_support.h"
#include "view_test_support.h"
#include "widgets_support.h"

using namespace zemplayer;

namespace {

using zemtest::TempDir;

// Flattens the built menu to its titles. A separator is an item with an empty title, shown here as
// "—" so that the expected lists also pin where the separators stand.
std::vector<std::string> Titles(const LibraryMenuState& state)
{
    std::vector<std::string> titles;
    for (const LibraryMenuItem& item : BuildLibraryMenuItems(state))
        titles.push_back(item.title.empty() ? "—" : item.title);
    return titles;
}

// Sets only the kind; the other fields keep their defaults, so each case below spells out just the
// conditions it changes.
LibraryMenuState State(LibraryMenuKind kind)
{
    LibraryMenuState s;
    s.kind = kind;
    return s;
}

// One state variable is altered from case to case, so the order of the statements matters: a flag
// set for one case still holds in the next until the state is built anew or the flag is set back.
TEST(LibraryMenus, ItemsPerTargetAndCondition)
{
    using V = std::vector<std::string>;
    struct Case {
        const char* label;
        LibraryMenuState state;
        V titles;
    };
    // Each push copies the state, which lets the later changes to s leave the stored cases alone.
    std::vector<Case> cases;
    LibraryMenuState s = State(LibraryMenuKind::NoTarget);
    cases.push_back({"empty space",
                     s,
                     {"プレイビュー", "—", "常に手前に表示", "—", "ツールチップ表示", "—", "フォルダの作成", "—",
                      "表示順の並べ替え", "—", "ライブラリに追加", "—", "ファインダー", "—", "フルスクリーンにする",
                      "—", "最新の情報に更新"}});
    // Full screen drops the always-on-top entry with its separator and turns the full screen entry
    // into the one that leaves it. The earlier cut or copy adds the paste entry.
    s.fullScreen = true;
    s.hasCutOrCopy = true;
    cases.push_back({"empty space, full screen, after a copy",
                     s,
                     {"プレイビュー", "—", "ツールチップ表示", "—", "フォルダの作成", "—", "表示順の並べ替え", "—",
                      "貼り付け", "—", "ライブラリに追加", "—", "ファインダー", "—", "フルスクリーンを解除する", "—",
                      "最新の情報に更新"}});
    // A fresh state, so that full screen and the pending copy don't carry over into the open-movie
    // cases.
    s = State(LibraryMenuKind::OpenMovie);
    s.openIsZEMOrSystem = true;
    cases.push_back({"open ZEM movie, local",
                     s,
                     {"現画像をサムネイル化", "—", "サスペンド", "—", "現在位置で分割", "—", "閉じる", "—",
                      "ファイル情報"}});
    // Still the open movie from the case above; on a peer only the entry for splitting at the play
    // position goes away.
    s.localFolder = false;
    cases.push_back(
        {"open movie of a peer", s, {"現画像をサムネイル化", "—", "サスペンド", "—", "閉じる", "—", "ファイル情報"}});
    s = State(LibraryMenuKind::File);
    s.needsRepair = true;
    cases.push_back({"local file needing repair",
                     s,
                     {"ファイル名の変更",
                      "—",
                      "選択",
                      "連続選択",
                      "—",
                      "切り取り",
                      "コピー",
                      "—",
                      "削除",
                      "—",
                      "出力",
                      "—",
                      "サムネイルの変更",
                      "—",
                      "リンクファイルを作成",
                      "—",
                      "変換バージョンを作成",
                      "—",
                      "修復バージョンを作成",
                      "—",
                      "規定のプログラムで開く",
                      "—",
                      "ファイル情報"}});
    // Two changes at once: without the repair flag the repair entry goes, and for a file that is
    // itself a link the entry for making a link goes too.
    s.needsRepair = false;
    s.isLink = true;
    cases.push_back({"local link file",
                     s,
                     {"ファイル名の変更", "—", "選択", "連続選択", "—", "切り取り", "コピー", "—", "削除", "—", "出力",
                      "—", "サムネイルの変更", "—", "変換バージョンを作成", "—", "規定のプログラムで開く", "—",
                      "ファイル情報"}});
    s = State(LibraryMenuKind::File);
    // The short list of protocol 1: no thumbnail change, no link making, no converted version and
    // no opening with the default program.
    s.localFolder = false;
    s.protocolVersion = 1;
    const V peerFileV1 = {"ファイル名の変更", "—", "選択", "連続選択", "—",    "切り取り",
                          "コピー",           "—", "削除", "—",        "出力", "—",
                          "ファイル情報"};
    cases.push_back({"file of a protocol 1 peer", s, peerFileV1});
    // Protocol 2 adds two entries to the protocol 1 list, the thumbnail change and the link
    // making. Converting and opening with the default program stay limited to local files.
    s.protocolVersion = 2;
    cases.push_back({"file of a protocol 2 peer",
                     s,
                     {"ファイル名の変更", "—", "選択", "連続選択", "—", "切り取り", "コピー", "—", "削除", "—", "出力",
                      "—", "サムネイルの変更", "—", "リンクファイルを作成", "—", "ファイル情報"}});
    // Protocol and peer stay as set above, so the link flag alone accounts for the missing
    // link-making entry, as it does for a local link file.
    s.isLink = true;
    cases.push_back({"link file of a protocol 2 peer",
                     s,
                     {"ファイル名の変更", "—", "選択", "連続選択", "—", "切り取り", "コピー", "—", "削除", "—", "出力",
                      "—", "サムネイルの変更", "—", "ファイル情報"}});
    cases.push_back({"folder",
                     State(LibraryMenuKind::Folder),
                     {"フォルダ名の変更", "—", "選択", "連続選択", "—", "切り取り", "コピー", "—", "削除", "—",
                      "出力"}});
    cases.push_back({"online library",
                     State(LibraryMenuKind::OnlineServer),
                     {"サーバー情報", "—", "選択", "連続選択", "—", "コピー", "—", "出力", "—", "スリープ"}});
    cases.push_back({"offline server", State(LibraryMenuKind::OfflineServer), {"サーバー情報", "—", "オンライン化"}});
    // EXPECT rather than ASSERT, so one wrong menu doesn't hide the result of the others; the
    // label names the failing case.
    for (const Case& c : cases) EXPECT_EQ(Titles(c.state), c.titles) << c.label;
}

// The two settings are given opposite values, so a mark that follows the wrong setting shows up.
// Full screen stays unset because the always-on-top entry is left out there.
TEST(LibraryMenus, CheckMarksFollowTheSettings)
{
    LibraryMenuState s = State(LibraryMenuKind::NoTarget);
    s.alwaysOnTop = true;
    s.toolTip = false;
    for (const LibraryMenuItem& item : BuildLibraryMenuItems(s)) {
        if (item.action == LibraryMenuAction::AlwaysOnTop) {
            EXPECT_TRUE(item.checked);
        }
        if (item.action == LibraryMenuAction::ToolTip) {
            EXPECT_FALSE(item.checked);
        }
    }
}

TEST(LibraryMenus, TransparentPixelsBecomeOpaqueOverTheBackground)
{
    struct Case {
        uint32_t in;
        uint32_t out;
    };
    const uint32_t bg = kLibraryBackColor;  // 40 40 C0
    // Alpha 0 gives the plain background and alpha FF keeps the pixel. At alpha 80 the two
    // products are truncated separately before adding: green is 64 * 127/255 = 31.9, so 31, and
    // blue 192 * 127/255 = 95.6, so 95. At alpha FE the background adds 64/255 and 192/255, both
    // truncated to 0, so the result is pure black.
    const Case cases[] = {
        {0x00FFFFFF, bg},
        {0xFF123456, 0xFF123456},
        // a = 128: trunc(bg (1 - 128/255)) + trunc(px 128/255)
        {0x80FF0000, 0xFF000000 | (uint32_t(0x40 * (127.0 / 255) + 0xFF * (128.0 / 255)) << 16) |
                         (uint32_t(0x40 * (127.0 / 255)) << 8) | uint32_t(0xC0 * (127.0 / 255))},
        {0xFE000000, 0xFF000000},
    };
    for (const Case& c : cases) {
        // The routine overwrites the pixels it is given, so it works on a copy and the input stays
        // at hand for the failure message.
        uint32_t px = c.in;
        FlattenOnBackground(&px, 1, bg);
        EXPECT_EQ(px, c.out) << std::hex << c.in;
    }
    // 12.3456 s is stored as 12345 ms, never rounded up.
    EXPECT_EQ(ThumbnailTimeMs(12.3456), 12345);
    // 0.9 ms is truncated to 0 too.
    EXPECT_EQ(ThumbnailTimeMs(0.0009), 0);
}

// Names typed by the user must stay one entry of the shown folder.
TEST(LibraryMenus, RenameAndNewFolderTakePlainNamesOnly)
{
    // The shown folder lies one level down, so a "../x" that got through would land in the
    // temporary folder, where the check for "x" below finds it.
    TempDir dir;
    const std::string folder = dir / "lib";
    ::mkdir(folder.c_str(), 0755);
    std::ofstream(folder + "/a.zem") << "a";
    CFileObj shown(folder.c_str());
    // Covers both ways out of the folder, the special names "." and "..", the empty name, and a
    // backslash, which is refused just like a slash.
    for (const char* bad : {"../x", "a/b", "..", ".", "", "x\\y"}) {
        CFileObj item((folder + "/a.zem").c_str());
        EXPECT_FALSE(RenameLibraryEntry(&shown, &item, bad)) << bad;
        EXPECT_FALSE(MakeLibraryFolder(&shown, bad)) << bad;
    }
    struct stat st {};
    // After all the refused renames the movie still has its old name, and nothing was made beside
    // the shown folder.
    EXPECT_EQ(::stat((folder + "/a.zem").c_str(), &st), 0);
    EXPECT_NE(::stat((dir / "x").c_str(), &st), 0);
    CFileObj item((folder + "/a.zem").c_str());
    EXPECT_TRUE(RenameLibraryEntry(&shown, &item, "b.zem"));
    EXPECT_EQ(::stat((folder + "/b.zem").c_str(), &st), 0);
    EXPECT_TRUE(MakeLibraryFolder(&shown, "new"));
    ASSERT_EQ(::stat((folder + "/new").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// Runs the delete routine with recording callbacks in place of the dialogs and the folder removal.
// The plain file is really deleted by the routine itself, while folders are handed to deleteDir.
TEST(LibraryMenus, DeletingASelectionWithALibraryReportsItAndDeletesTheRest)
{
    ScopedFakeClient fake;
    fake.client.livePeers.push_back(StudyPeer('B'));
    TempDir dir;
    // The top folder is static, shared by all CFileObj objects, so the test sets it again at its
    // end.
    CFileObj::SetTopDir(dir.Dir().c_str());
    std::ofstream(dir / "a.zem") << "a";
    ::mkdir((dir / "F").c_str(), 0755);
    std::ofstream(dir / "F" + "/in.zem") << "in";
    CFileObj file((dir / "a.zem").c_str());
    CFileObj folder((dir / "F").c_str());
    tagNetPlayerInfo peer = StudyPeer('B');
    CFileObj library(&peer);
    std::vector<std::string> messages;
    std::vector<std::string> deletedDirs;
    LibraryDeleteServices services;
    // Returning 1 answers the question with yes; the same callback also receives the plain
    // reports, so the list keeps both in order.
    services.message = [&](const std::string& text, uint32_t) {
        messages.push_back(text);
        return 1;
    };
    // Only notes the path. The folder F therefore stays on disk and can serve again for the
    // single-item question below.
    services.deleteDir = [&](const CFileObj* f) { deletedDirs.push_back(f->GetPath()); };
    // The library stands between the file and the folder, so the folder's turn proves that the
    // refusal doesn't end the loop. The question counts all 3 selected items, the library
    // included, and the result is true although one of them was refused.
    EXPECT_TRUE(DeleteLibraryEntries({&file, &library, &folder}, true, services));
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "選択された3個の対象を完全に削除します");
    EXPECT_EQ(messages[1], "「Study」は削除できません");
    EXPECT_EQ(deletedDirs, std::vector<std::string>{dir / "F"});
    struct stat st {};
    EXPECT_NE(::stat((dir / "a.zem").c_str(), &st), 0);

    // One item: the folder question, and nothing on "no".
    messages.clear();
    deletedDirs.clear();
    // From here on the user answers no, which is 0.
    services.message = [&](const std::string& text, uint32_t) {
        messages.push_back(text);
        return 0;
    };
    // A declined question returns false, and deleteDir must not have been called.
    EXPECT_FALSE(DeleteLibraryEntries({&folder}, false, services));
    EXPECT_EQ(messages, std::vector<std::string>{"「F」フォルダを完全に削除します"});
    EXPECT_TRUE(deletedDirs.empty());
    // A file already gone is reported after "yes".
    messages.clear();
    services.message = [&](const std::string& text, uint32_t) {
        messages.push_back(text);
        return 1;
    };
    // The object still names a.zem, which the first part deleted. The question comes all the same,
    // since the absence is noticed only when deleting, and the result is true even though that
    // fails.
    EXPECT_TRUE(DeleteLibraryEntries({&file}, false, services));
    EXPECT_EQ(messages, (std::vector<std::string>{"「a.zem」を完全に削除します",
                                                  "削除できませんでした\n\n既に削除されている可能性があります"}));
    CFileObj::SetTopDir("");
}

// Compares the texts for a live peer, which has a protocol line, with those for a stored server,
// which has none.
TEST(LibraryMenus, ServerTexts)
{
    ScopedFakeClient fake;
    fake.client.livePeers.push_back(StudyPeer('C'));
    tagNetPlayerInfo live = StudyPeer('C');
    CFileObj online(&live);
    EXPECT_EQ(ServerInfoText(online), "公開名: Study\nIPアドレス: 192.168.1.10\nプロトコル: 3");
    uint32_t flags = 0;
    // The flags come back through the pointer along with the text: the question and the plain
    // notice for an old peer need different ones, so the caller must pass on what it got.
    EXPECT_EQ(SleepQuestionText(online, &flags),
              "「Study」をスリープさせますか？\n\n(スリープを解除するまでアクセスは出来なくなります)");
    EXPECT_EQ(flags, 18u);
    tagNetPlayerInfo old = StudyPeer(0);
    CFileObj oldPeer(&old);
    EXPECT_EQ(SleepQuestionText(oldPeer, &flags),
              "「Study」では旧バージョンのZEMPlayerが動作しています。\n\nスリープ処理には対応していません。");
    EXPECT_EQ(flags, 1u);

    tagServerInfo stored{};
    // The address is held with its first number in the lowest byte: C0, A8, 01, 0A read from the
    // low end give 192.168.1.10.
    stored.addr = 0x0A01A8C0;
    stored.port = 55655;
    std::strcpy(stored.name, "Den");
    CFileObj offline(&stored);
    EXPECT_EQ(ServerInfoText(offline), "公開名: Den\nIPアドレス: 192.168.1.10");
    // The record was zeroed by its braces and no MAC was filled in, so the object reports 0, the
    // value that stands for an unknown MAC.
    EXPECT_EQ(offline.GetServerMac(), 0u);
}

// A view over a folder of one movie, as the other view tests make it.
struct MenuView {
    // The movie is written before setTopDir so that the folder already holds it when the view is
    // pointed there. The temporary stream closes at the end of its statement, which puts the bytes
    // on disk in time.
    explicit MenuView(const TempDir& dir) : ratio(1.0)
    {
        std::ofstream(dir / "a.zem", std::ios::binary) << MovieBytes(1);
        view = std::make_unique<ThumbnailView>(nullptr);
        view->setTopDir(dir.Dir().c_str());
        view->exeLayout(640, 480);
    }
    // Takes out what the test left in the command queue. The body runs before the members are
    // destroyed, so the services still exist at that point.
    ~MenuView() { TakePosted(); }
    // Looks an entry up by name, skipping positions without a file object; -1 when none matches.
    // Tests call it again after an action instead of keeping the old index, which need not hold
    // once the list has changed.
    int Index(const char* name)
    {
        CQrvFiler* model = view->Model();
        for (int i = 0; i < model->GetCount(); ++i)
            if (model->GetFileObjAt(i) != nullptr && std::strcmp(model->GetFileObjAt(i)->GetName(), name) == 0)
                return i;
        return -1;
    }
    // The members are built in this order and destroyed in reverse: the view comes last and goes
    // first, so the ratio and the services outlive it.
    ScopedDrawRatio ratio;
    ScopedPlayerServices services;
    std::unique_ptr<ThumbnailView> view;
};

TEST(LibraryMenus, ThumbnailOfThePlayPosition)
{
    TempDir dir;
    MenuView v(dir);
    const int i = v.Index("a.zem");
    ASSERT_GE(i, 0);
    // The play position the menu action reads; 12.3456 s has to arrive in the entry as 12345 ms.
    v.view->setM_OpenSec(12.3456);
    RunLibraryMenuAction(v.view.get(), i, LibraryMenuAction::MakeThumbnail);
    EXPECT_EQ(v.view->Model()->GetEntry(v.Index("a.zem"))->m_ThumbTimeMs, 12345);
}

TEST(LibraryMenus, PictureWithTransparentCornersBecomesTheThumbnail)
{
    TempDir dir;
    MenuView v(dir);
    const int i = v.Index("a.zem");
    ASSERT_GE(i, 0);
    // The picture is made in exactly the thumbnail's size, so its pixels can be compared with the
    // stored ones at the same positions.
    const int w = v.view->Model()->GetThumbWidth();
    const int h = v.view->Model()->GetThumbHeight();
    QImage picture(w, h, QImage::Format_ARGB32);
    picture.fill(0xFF20A060);
    // Two 8 by 8 blocks in opposite corners: fully transparent white at the top left, half
    // transparent white at the bottom right. The rest stays opaque.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            picture.setPixel(x, y, 0x00FFFFFF);
            picture.setPixel(w - 1 - x, h - 1 - y, 0x80FFFFFF);
        }
    const std::string png = dir / "pic.png";
    ASSERT_TRUE(picture.save(QString::fromStdString(png), "PNG"));
    int lw = 0;
    int lh = 0;
    // Reads the picture back through the player's own loader, so the expected colour starts from
    // the half transparent pixel as loaded, not from the value painted above.
    uint32_t* loaded = LoadImageFileRGBA(png.c_str(), &lw, &lh);
    ASSERT_NE(loaded, nullptr);
    const uint32_t half = loaded[static_cast<size_t>(w) * h - 1];
    // The buffer belongs to the caller and is released with free.
    std::free(loaded);
    uint32_t expectedHalf = 0xFF000000;
    const double a = (half >> 24) / 255.0;
    // Blends blue, green and red the way the flattening does, truncating each product before
    // adding. The shift stops short of 24 because the alpha byte is already set to FF.
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t bg = (kLibraryBackColor >> shift) & 0xFF;
        const uint32_t px = (half >> shift) & 0xFF;
        expectedHalf |= (uint32_t(bg * (1.0 - a)) + uint32_t(px * a)) << shift;
    }

    // The path is captured by value, so the driver keeps its own copy. The cast is needed because
    // accept is protected in QFileDialog but public in QDialog.
    SetFilePanelDriverForTest([png](QFileDialog* p) {
        p->selectFile(QString::fromStdString(png));
        static_cast<QDialog*>(p)->accept();
    });
    RunLibraryMenuAction(v.view.get(), i, LibraryMenuAction::ChangeThumbnail);
    // The driver is global state; left in place it would go on answering the file panels of later
    // tests.
    SetFilePanelDriverForTest(nullptr);

    CQrvImage* image = v.view->Model()->GetImage(v.Index("a.zem"));
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->GetWidth(), w);
    const unsigned int* pixels = image->GetPixels();
    ASSERT_NE(pixels, nullptr);
    // The stored thumbnail is packed: each channel within 2 of the picture.
    auto near = [](uint32_t got, uint32_t want) {
        // Runs over all four bytes, so an alpha that isn't close to FF fails as well.
        for (int shift = 0; shift < 32; shift += 8) {
            const int d = int((got >> shift) & 0xFF) - int((want >> shift) & 0xFF);
            if (d < -2 || d > 2) return false;
        }
        return true;
    };
    EXPECT_PRED2(near, pixels[0], kLibraryBackColor);
    EXPECT_PRED2(near, pixels[static_cast<size_t>(w) * h - 1], expectedHalf);
    // The centre lies outside both corner blocks, so it shows that opaque pixels keep their
    // colour.
    EXPECT_PRED2(near, pixels[static_cast<size_t>(w) * (h / 2) + w / 2], 0xFF20A060u);
}

// The file routines' questions asked from a worker (the command thread)
// come back with the button pressed and the box's state.
TEST(LibraryMenus, FileQuestionsFromAWorker)
{
    using widgets_test::RunOnWorker;
    using widgets_test::VisibleWindow;
    FileQuestionDialogs questions(nullptr);
    // Finds a button by its exact text; null when there is none. The callers click the result at
    // once, so the titles must match the dialog's.
    auto buttonTitled = [](QWidget* window, const QString& title) -> QPushButton* {
        for (QPushButton* b : window->findChildren<QPushButton*>())
            if (b->text() == title) return b;
        return nullptr;
    };
    for (const char* title : {"はい", "いいえ", "すべてはい", "すべていいえ"}) {
        const QString t = QString::fromUtf8(title);
        QString shown;
        // The first function asks on the worker, which waits for the answer; the second tells when
        // the dialog is up; the third reads the text and presses the button.
        const int answer = RunOnWorker([&] { return questions.AskOverwriteAll("「a.zem」を上書きしますか？"); },
                                       [] { return VisibleWindow("DlgButton4") != nullptr; },
                                       [&] {
                                           QWidget* w = VisibleWindow("DlgButton4");
                                           for (QLabel* l : w->findChildren<QLabel*>())
                                               if (!l->text().isEmpty()) shown = l->text();
                                           buttonTitled(w, t)->click();
                                       });
        // The answers are numbered in the order of the loop's titles: yes 0, no 1, yes to all 2,
        // no to all 3.
        EXPECT_EQ(answer, t == "はい" ? 0 : t == "いいえ" ? 1 : t == "すべてはい" ? 2 : 3) << title;
        EXPECT_EQ(shown, QString::fromUtf8("「a.zem」を上書きしますか？"));
    }
    // Both states are set explicitly, so the result can't come from the box's initial state.
    for (bool tick : {false, true}) {
        const bool ticked = RunOnWorker(
            [&] { return questions.WarnWithCheck("「n.txt」はサポート形式ファイルではないため処理されません"); },
            [] { return VisibleWindow("DlgButton2") != nullptr; },
            [&] {
                QWidget* w = VisibleWindow("DlgButton2");
                w->findChild<QCheckBox*>()->setChecked(tick);
                buttonTitled(w, "OK")->click();
            });
        EXPECT_EQ(ticked, tick);
    }
}

// Dropped files: the choice by its label decides the command, and the
// command carries the dropped paths.
TEST(LibraryMenus, DropChoicePostsTheChosenCommand)
{
    using widgets_test::SpinUntil;
    using widgets_test::VisibleWindow;
    TempDir dir;
    MenuView v(dir);
    struct Case {
        const char* label;
        int32_t code;
    };
    for (const Case& c :
         {Case{"コピー", CMD_ADD_BY_COPY}, Case{"移動", CMD_ADD_BY_MOVE}, Case{"リンクを作成", CMD_ADD_BY_LINK}}) {
        SCOPED_TRACE(c.label);
        // No files exist under these paths; the test is about the command carrying them, not about
        // adding them.
        StartLibraryDropChoice(v.view.get(), {"/dropped/one.zem", "/dropped/two.zem"});
        ASSERT_TRUE(SpinUntil([] { return VisibleWindow("DlgSelect") != nullptr; }, "the choice is shown"));
        QWidget* w = VisibleWindow("DlgSelect");
        auto* popup = w->findChild<QComboBox*>();
        // Picks the entry by its label, so the test ties label and command together whatever the
        // order in the list.
        popup->setCurrentIndex(popup->findText(QString::fromUtf8(c.label)));
        for (QPushButton* b : w->findChildren<QPushButton*>())
            if (b->text() == "OK") b->click();
        // The queue is read only after the dialog's thread has ended, because the command may be
        // posted any time before that.
        ASSERT_TRUE(SpinUntil([] { return !LibraryDialogThreadRunning(); }, "the dialog thread ends"));
        // One command per round: nothing from the round before may be left in the queue.
        ASSERT_EQ(g_PlayerCmdQue->GetContentNum(), 1);
        auto* item = static_cast<tagCmdQueItem*>(g_PlayerCmdQue->GetContent(0));
        EXPECT_EQ(item->m_Cmd, c.code);
        // The parameter is an array of object pointers closed by a null pointer, so two files take
        // three slots.
        auto** list = CmdParamPtr<CFileObj*>(item);
        ASSERT_NE(list[0], nullptr);
        EXPECT_STREQ(list[0]->GetPath(), "/dropped/one.zem");
        EXPECT_STREQ(list[1]->GetPath(), "/dropped/two.zem");
        EXPECT_EQ(list[2], nullptr);
        // The parameter is released first, since it is reached through the item.
        ReleaseCmdParam(item, true);
        delete item;
    }
}

// A server with MAC 0 gets an explanation and no command; with a known MAC the command is posted
// without asking.
TEST(LibraryMenus, MakeOnlineNeedsTheServersMac)
{
    using widgets_test::WhenShown;
    tagServerInfo stored{};
    stored.addr = 0x0A01A8C0;
    stored.port = 55655;
    std::strcpy(stored.name, "Den");
    CFileObj never(&stored);
    QString shown;
    // Set up before the call, because the box has to be read and closed by the time the text is
    // compared. The text is copied out before the window closes.
    WhenShown("DlgMessage", [&shown](QWidget* w) {
        shown = w->findChild<QLabel*>("labelText1")->text();
        w->close();
    });
    MakeOnlineOrExplain(never, nullptr);
    EXPECT_EQ(shown, QString::fromUtf8("本機能の実行にはサーバー情報の取得が必要です\n\n"
                                       "サーバーを手動でオンライン化し、最新の情報に更新して下さい"));
    EXPECT_TRUE(TakePosted().empty());

    stored.mac = 0x001122334455;
    // A second object is built from the changed record, so the two calls differ in the MAC alone.
    CFileObj known(&stored);
    MakeOnlineOrExplain(known, nullptr);
    ASSERT_EQ(g_PlayerCmdQue->GetContentNum(), 1);
    auto* item = static_cast<tagCmdQueItem*>(g_PlayerCmdQue->GetContent(0));
    EXPECT_EQ(item->m_Cmd, CMD_MAKE_ONLINE);
    // Here the parameter is the file object itself, not a list of pointers as with dropped files,
    // and it has to carry the MAC along.
    EXPECT_EQ(CmdParamPtr<CFileObj>(item)->GetServerMac(), 0x001122334455u);
    ReleaseCmdParam(item, true);
    delete item;
}

}  // namespace
