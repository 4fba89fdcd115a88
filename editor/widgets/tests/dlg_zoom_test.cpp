// The zoom area dialog on the controller with its recording host: seeks,
// fields, adding and deleting, the test rectangle and its command, the
// delete-all question, the control bar's marks, the list files.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ControllerFixture.h"
#include "DlgZoom.h"
#include "EditCmdItem.h"
#include "EditorState.h"
#include "FilePanels.h"
#include "MyBaseView.h"
#include "Que.h"
#include "ZemClipParam.h"

using namespace zemcut;

namespace {

// A control bar that keeps the zoom marks it is given.
class ZoomMarkBar : public TimelineBar {
public:
    // Takes ownership of m: the unique_ptr frees the array with delete[] once its marks have been
    // copied. A null m gives an empty range whatever n says, so it clears the kept marks instead
    // of being read.
    void setZoomMark(uint32_t n, tagZoomMark* m) override
    {
        std::unique_ptr<tagZoomMark[]> own(m);
        zoomMarks.assign(m, m + (m ? n : 0));
    }
    std::vector<tagZoomMark> zoomMarks;
};

// One posted command reduced to what the tests compare. x and y stay 0 unless the command is 200
// and carries data.
struct Posted {
    int32_t cmd;
    int32_t x = 0, y = 0;
};

// Drains the queue from the front and returns what was in it, so it serves both to read the
// commands and to discard those of an earlier step.
std::vector<Posted> TakePosted()
{
    std::vector<Posted> out;
    while (EditorState().m_CmdQue->GetContentNum() > 0) {
        // The loop relies on GetContent(0) taking the entry out of the queue: the item is deleted
        // below, and the count has to reach 0 for the loop to end.
        auto* item = static_cast<tagEditCmdItem*>(EditorState().m_CmdQue->GetContent(0));
        if (!item) continue;
        Posted p{item->cmd};
        // Only command 200 has its data read as two int32_t values, x then y. The unique_ptr
        // releases that array at the end of the block.
        if (item->cmd == 200 && item->data) {
            std::unique_ptr<int32_t[]> xy(static_cast<int32_t*>(item->data));
            p.x = xy[0];
            p.y = xy[1];
        }
        out.push_back(p);
        delete item;
    }
    return out;
}

// Keeps the event loop running while it waits, since work handed to the main thread would not run
// otherwise. pred() is evaluated once more at the end, so the result is the state after the wait
// and not merely whether time ran out.
bool Spin(const std::function<bool()>& pred, int ms = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
    return pred();
}

// Every test starts with one clip of 60 s and 640 x 480 in the play list and an empty command
// queue. The seek limits and the rectangle numbers below are derived from these values.
class DlgZoomTest : public ControllerTest<ZoomMarkBar> {
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        tagaddPlayListParam p = ZemClipParam(60.0);
        p.width = 640;
        p.height = 480;
        ASSERT_EQ(app->addPlayList(&p), 1);
        TakePosted();
    }
    void TearDown() override
    {
        // The panel driver is global and may hold references to locals of the test that has just
        // ended, so it is removed first. The dialog was built on *app and is released before the
        // base class takes the controller down.
        SetFilePanelDriverForTest(nullptr);
        dlg.reset();
        TakePosted();
        ControllerTest::TearDown();
    }
    // The dialog's window, built as a run builds it (without running).
    DlgZoom& Open()
    {
        // Replaces the dialog of an earlier call, so a reference returned by that call must not be
        // used after this one.
        dlg = std::make_shared<DlgZoom>(*app);
        dlg->window();
        return *dlg;
    }
    void Install(std::vector<tagZoomAreaItem> items)
    {
        // The array is handed over with the call and not freed here. For an empty vector new[]
        // still gives a non-null pointer, so Install({}) passes a count of 0 with a valid address.
        auto* a = new tagZoomAreaItem[items.size()];
        std::copy(items.begin(), items.end(), a);
        app->updateZoomArea(static_cast<int32_t>(items.size()), a);
    }
    static void Type(QLineEdit* f, const char* text)
    {
        f->setText(QString::fromUtf8(text));
        // setText() does not emit editingFinished, so it is emitted by hand; the dialog stores a
        // field on that signal.
        emit f->editingFinished();
    }
    std::vector<std::string> Names()
    {
        std::vector<std::string> n;
        for (int32_t i = 0; i < app->m_ZoomArea.num; ++i) n.emplace_back(app->m_ZoomArea.items[i].name);
        return n;
    }
    void ExpectMarksMatchList()
    {
        // The size check comes first because ASSERT leaves this helper on a mismatch, which keeps
        // the indexing below within the item array.
        ASSERT_EQ(bar.zoomMarks.size(), static_cast<size_t>(app->m_ZoomArea.num));
        for (size_t i = 0; i < bar.zoomMarks.size(); ++i) {
            EXPECT_EQ(bar.zoomMarks[i].m_StartSec, app->m_ZoomArea.items[i].start);
            EXPECT_EQ(bar.zoomMarks[i].m_EndSec, app->m_ZoomArea.items[i].end);
        }
    }

    std::shared_ptr<DlgZoom> dlg;
};

}  // namespace

TEST_F(DlgZoomTest, OpensOnTheFirstItemOrTheEmptyFields)
{
    DlgZoom& d = Open();
    EXPECT_EQ(d.selectedRow(), -1);
    // The two arrays run in parallel: fields[i] must show empty[i], and the index is printed when
    // one differs.
    const QLineEdit* fields[] = {d.m_TextName,   d.m_TextStart,    d.m_TextEnd,      d.m_TextIn,
                                 d.m_TextOut,    d.m_TextRatioS,   d.m_TextCenterXS, d.m_TextCenterYS,
                                 d.m_TextRatioE, d.m_TextCenterXE, d.m_TextCenterYE};
    const char* empty[] = {"",       "0.000",  "10.000", "0.500",  "0.500", "2.000",
                           "50.000", "50.000", "2.000",  "50.000", "50.000"};
    for (int i = 0; i < 11; ++i) EXPECT_EQ(fields[i]->text(), QString::fromUtf8(empty[i])) << i;
    EXPECT_FALSE(d.m_ButtonDel->isEnabled());
    EXPECT_FALSE(d.m_TextStart->isEnabled());
    EXPECT_FALSE(d.m_ButtonAllDel->isEnabled());
    EXPECT_TRUE(d.m_ButtonAdd->isEnabled());
    EXPECT_TRUE(d.m_ButtonLoad->isEnabled());

    Install({MakeZoomItem(1, 1.25, 4.5), MakeZoomItem(2, 5, 8)});
    DlgZoom& e = Open();
    EXPECT_EQ(e.selectedRow(), 0);
    EXPECT_EQ(e.m_TextName->text(), QString::fromUtf8("ズーム領域1"));
    EXPECT_EQ(e.m_TextStart->text(), "1.250");
    EXPECT_EQ(e.m_TextEnd->text(), "4.500");
    EXPECT_EQ(e.m_TableViewList->rowCount(), 2);
    // The first of two rows is selected, so there is nothing above to move past but one row below.
    EXPECT_FALSE(e.m_ButtonMoveUp->isEnabled());
    EXPECT_TRUE(e.m_ButtonMoveDown->isEnabled());
    EXPECT_TRUE(e.m_ButtonSeek->isEnabled());
}

TEST_F(DlgZoomTest, SeekButtonsToggleAndStayInRange)
{
    Install({MakeZoomItem(1, 10, 20)});
    DlgZoom& d = Open();
    bar.curPos = 3.0;
    // Start <-> end, then the pan: start + in <-> end - out.
    const std::pair<void (DlgZoom::*)(), double> presses[] = {
        {&DlgZoom::onSeek, 10.0},  {&DlgZoom::onSeek, 20.0},  {&DlgZoom::onSeek, 10.0},
        {&DlgZoom::onSeek1, 10.5}, {&DlgZoom::onSeek1, 19.5}, {&DlgZoom::onSeek1, 10.5},
    };
    for (const auto& [press, at] : presses) {
        (d.*press)();
        EXPECT_DOUBLE_EQ(bar.curPos, at);
    }
    // in beyond the item: limited to the end.
    Type(d.m_TextIn, "30");
    // Start plus in would be 10 + 30 = 40, past the item's end at 20, so 20 is expected.
    bar.curPos = 0.0;
    d.onSeek1();
    EXPECT_DOUBLE_EQ(bar.curPos, 20.0);

    // A start beyond the timeline seeks to its end.
    Type(d.m_TextStart, "500");
    bar.curPos = 0.0;
    d.onSeek();
    EXPECT_DOUBLE_EQ(bar.curPos, bar.allLen);
    // Pins the timeline to the clip's 60 s, so that the comparison with bar.allLen above cannot
    // pass on a wrong length.
    EXPECT_DOUBLE_EQ(bar.allLen, 60.0);
}

TEST_F(DlgZoomTest, FieldsAreStoredWhenTheEditingEnds)
{
    Install({MakeZoomItem(1, 0, 10)});
    DlgZoom& d = Open();
    Type(d.m_TextRatioS, "abc");
    Type(d.m_TextCenterXE, "12.5x");
    Type(d.m_TextName, "名前");
    const tagZoomAreaItem& it = app->m_ZoomArea.items[0];
    // Text without a leading number is stored as 0.0, while "12.5x" keeps the number in front of
    // the stray character.
    EXPECT_EQ(it.ratioS, 0.0);
    EXPECT_EQ(it.centerXE, 12.5);
    EXPECT_STREQ(it.name, "名前");
    EXPECT_EQ(d.m_TableViewList->item(0, 0)->text(), QString::fromUtf8("名前"));
    // A long name is cut on a character boundary.
    std::string longName;
    // Each character takes 3 bytes in UTF-8, so the name has 1200 bytes. The 1023 bytes that
    // remain are 341 whole characters.
    for (int i = 0; i < 400; ++i) longName += "あ";
    Type(d.m_TextName, longName.c_str());
    EXPECT_EQ(std::strlen(app->m_ZoomArea.items[0].name), 1023u);
    Type(d.m_TextEnd, "12");
    ExpectMarksMatchList();
    EXPECT_EQ(bar.zoomMarks[0].m_EndSec, 12.0);
}

TEST_F(DlgZoomTest, AddDeleteAndMoveKeepTheMarks)
{
    DlgZoom& d = Open();
    // No marks are set yet, so the new item starts at the current position and lasts 10 s: 7.0 to
    // 17.0.
    bar.curPos = 7.0;
    d.onAdd();
    ASSERT_EQ(app->m_ZoomArea.num, 1);
    const tagZoomAreaItem& a = app->m_ZoomArea.items[0];
    EXPECT_STREQ(a.name, "ズーム領域1");
    EXPECT_EQ(a.start, 7.0);
    EXPECT_EQ(a.end, 17.0);
    EXPECT_EQ(a.ratioE, 2.0);
    EXPECT_EQ(d.selectedRow(), 0);
    ExpectMarksMatchList();

    // Both marks set: the new item takes them.
    bar.setMark(0, 2.0);
    bar.setMark(1, 3.0);
    d.onAdd();
    d.onAdd();
    EXPECT_EQ(Names(), (std::vector<std::string>{"ズーム領域1", "ズーム領域2", "ズーム領域3"}));
    EXPECT_EQ(app->m_ZoomArea.items[2].start, 2.0);
    EXPECT_EQ(app->m_ZoomArea.items[2].end, 3.0);
    EXPECT_EQ(d.selectedRow(), 2);
    ExpectMarksMatchList();

    // The selection follows the moved item from row 2 to row 1, so onMoveDown() acts on the same
    // item and restores the order.
    d.onMoveUp();
    EXPECT_EQ(Names(), (std::vector<std::string>{"ズーム領域1", "ズーム領域3", "ズーム領域2"}));
    EXPECT_EQ(d.selectedRow(), 1);
    d.onMoveDown();
    EXPECT_EQ(d.selectedRow(), 2);
    EXPECT_EQ(d.m_TextName->text(), QString::fromUtf8("ズーム領域3"));

    // Deleting the last of three selects the new last row.
    d.onDel();
    EXPECT_EQ(Names(), (std::vector<std::string>{"ズーム領域1", "ズーム領域2"}));
    EXPECT_EQ(d.selectedRow(), 1);
    EXPECT_EQ(d.m_TextName->text(), QString::fromUtf8("ズーム領域2"));
    ExpectMarksMatchList();
    // Deleting row 0 of two leaves row 0 selected, now holding the former second item, so the next
    // onDel() empties the list without a new selection.
    d.m_TableViewList->selectRow(0);
    d.onDel();
    EXPECT_EQ(d.selectedRow(), 0);
    d.onDel();
    EXPECT_EQ(app->m_ZoomArea.num, 0);
    // An emptied list has a null item pointer as well as a count of 0, and the fields return to
    // their empty values.
    EXPECT_EQ(app->m_ZoomArea.items, nullptr);
    EXPECT_EQ(d.m_TextEnd->text(), "10.000");
    EXPECT_TRUE(bar.zoomMarks.empty());
}

TEST_F(DlgZoomTest, TestRectangleGoesToTheCommandThread)
{
    tagZoomAreaItem a = MakeZoomItem(1, 0, 10), b = MakeZoomItem(2, 0, 10);
    a.ratioS = 3.0;
    a.centerXS = 25.0;
    a.centerYS = 75.0;
    a.ratioE = 4.0;
    // The item under test goes second, so m_ZoomTestNo has to be 1 and cannot match by being left
    // at 0.
    Install({b, a});
    DlgZoom& d = Open();
    d.m_TableViewList->selectRow(1);
    TakePosted();
    d.onAreaS();
    // 640 x 480 at ratio 3: 213 x 160 around (160, 360).
    std::vector<Posted> posted = TakePosted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].cmd, 200);
    // The centre is 25% of 640 = 160 and 75% of 480 = 360. The corner lies half the size before
    // it: 160 - 106 = 54, with half of 213 taken as 106, and 360 - 80 = 280.
    EXPECT_EQ(posted[0].x, 54);
    EXPECT_EQ(posted[0].y, 280);
    // The size travels in these atomics while the command carries only the corner: 640 / 3 gives
    // 213 and 480 / 3 gives 160.
    EXPECT_EQ(app->m_TelopAreaCX.load(), 213);
    EXPECT_EQ(app->m_TelopAreaCY.load(), 160);
    EXPECT_EQ(app->m_ZoomTestNo.load(), 1);
    EXPECT_TRUE(app->m_TelopAreaReq.load());
    // The mode is 1 for the start rectangle, 2 for the end rectangle and 0 when none is shown; the
    // two check boxes follow it.
    EXPECT_EQ(d.m_AreaDispMode, 1);
    EXPECT_TRUE(d.m_CheckAreaS->isChecked());
    EXPECT_FALSE(d.m_CheckAreaE->isChecked());

    // The end box takes over; clicking it again takes the rectangle down.
    d.onAreaE();
    posted = TakePosted();
    ASSERT_EQ(posted.size(), 1u);
    // At ratio 4 the rectangle is 640 / 4 = 160 wide around the middle at 320, so its left edge is
    // half of that, 80, before it.
    EXPECT_EQ(posted[0].x, 320 - 80);
    EXPECT_EQ(d.m_AreaDispMode, 2);
    d.onAreaE();
    EXPECT_FALSE(app->m_TelopAreaReq.load());
    EXPECT_EQ(d.m_AreaDispMode, 0);
    EXPECT_TRUE(TakePosted().empty());

    // Selecting another row removes it.
    d.onAreaS();
    d.m_TableViewList->selectRow(0);
    EXPECT_FALSE(app->m_TelopAreaReq.load());
    EXPECT_EQ(d.m_AreaDispMode, 0);
    EXPECT_FALSE(d.m_CheckAreaS->isChecked());

    // A ratio that does not read shows nothing.
    TakePosted();
    Type(d.m_TextRatioS, "x");
    d.onAreaS();
    EXPECT_FALSE(app->m_TelopAreaReq.load());
    EXPECT_EQ(d.m_AreaDispMode, 0);
    EXPECT_TRUE(TakePosted().empty());
}

TEST_F(DlgZoomTest, DeleteAllAsksOnADialogThread)
{
    Install({MakeZoomItem(1, 0, 10), MakeZoomItem(2, 1, 3)});
    // The answer 0 comes first because it keeps both items, which leaves the second pass something
    // to delete.
    for (int answer : {0, 1}) {
        DlgZoom& d = Open();
        host.AnswerMessages({answer});
        // The host keeps the messages of the earlier pass, so the wait looks for a count above
        // this one.
        const size_t asked = host.Messages().size();
        d.onAllDel();
        ASSERT_TRUE(Spin([&] { return host.Messages().size() > asked && d.m_MyBaseView->isEnabled(); }));
        // The predicate never holds, so this simply runs the event loop for 50 ms and lets queued
        // work finish before the checks.
        Spin([] { return false; }, 50);
        EXPECT_EQ(host.Messages().back().first, kZoomAskDeleteAll);
        EXPECT_EQ(host.Messages().back().second, 2u);
        EXPECT_EQ(app->m_ZoomArea.num, answer ? 0 : 2);
        if (answer) {
            EXPECT_TRUE(bar.zoomMarks.empty());
            EXPECT_EQ(d.m_TableViewList->rowCount(), 0);
            EXPECT_EQ(d.selectedRow(), -1);
        }
    }
}

TEST_F(DlgZoomTest, ListFilesThroughThePanels)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "dlg_zoom_test";
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "list.zezl").string();
    Install({MakeZoomItem(1, 0.5, 4), MakeZoomItem(2, 6, 9)});
    DlgZoom& d = Open();
    // Takes the user's place in the file panel. The lambda holds path by reference, which is valid
    // because TearDown() removes the driver before another test can open a panel.
    SetFilePanelDriverForTest([&](QFileDialog* panel) {
        panel->selectFile(QString::fromStdString(path));
        // accept() is protected in QFileDialog but public in QDialog, hence the cast.
        static_cast<QDialog*>(panel)->accept();
    });
    d.onSave();
    ASSERT_TRUE(std::filesystem::exists(path));

    // A damaged file keeps the list and says so.
    const std::string bad = (dir / "bad.zezl").string();
    // The header and the count are valid and only the value line is not, so reading fails after it
    // has begun; the two items must survive that. The temporary stream closes at the end of the
    // statement, before onLoad() opens the file.
    std::ofstream(bad) << kZoomListHeader << "\n1\n#a\nno values\n";
    SetFilePanelDriverForTest([&](QFileDialog* panel) {
        panel->selectFile(QString::fromStdString(bad));
        static_cast<QDialog*>(panel)->accept();
    });
    d.onLoad();
    EXPECT_EQ(host.Messages().back().first, kZoomReadFailed);
    EXPECT_EQ(app->m_ZoomArea.num, 2);

    // The saved file comes back after the list was emptied.
    Install({});
    DlgZoom& e = Open();
    SetFilePanelDriverForTest([&](QFileDialog* panel) {
        panel->selectFile(QString::fromStdString(path));
        static_cast<QDialog*>(panel)->accept();
    });
    e.onLoad();
    EXPECT_EQ(Names(), (std::vector<std::string>{"ズーム領域1", "ズーム領域2"}));
    EXPECT_EQ(e.selectedRow(), 0);
    EXPECT_EQ(e.m_TextStart->text(), "0.500");
    ExpectMarksMatchList();

    std::filesystem::remove_all(dir);
}
