// The area dialogs over the presets file: what the saved-areas dialog
// lists, previews, deletes and answers, and what the trimming dialog shows,
// reads from its fields, sends to the overlay and saves.

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DesktopWindow.h"
#include "DesktopWindowView.h"
#include "DlgAreaSel.h"
#include "DlgTrimming.h"
#include "area_file_support.h"
#include "dlgcapture_test_support.h"
#include "widgets_support.h"

using namespace screnvo;

using namespace areatest;
using namespace dlgcapture_test;
using namespace widgets_test;

namespace {

// Records what the dialog asks of the overlay.
class LogOverlay : public IRecAreaOverlay {
public:
    // The width decides what the overlay pretends to sit on. Zero stands for a display with no sub
    // area, and a positive value such as 300 for a window at 10,20 that is 300 wide and 200 high.
    explicit LogOverlay(double subWidth = 0) : m_SubWidth(subWidth) {}
    void setM_DisplayNo(int32_t) override {}
    void createWindow(int32_t no) override { log.push_back("create " + std::to_string(no)); }
    void killWindow() override { log.push_back("kill"); }
    void setRect(const double r[4]) override { log.push_back("rect " + Text(r)); }
    void startConfirm(const std::string&) override {}
    void startSelect() override {}
    void getSelectRect(double r[4]) const override { std::fill(r, r + 4, 0); }
    double subRectWidth() const override { return m_SubWidth; }
    void setSubArea(const double r[4]) override { log.push_back("sub " + Text(r)); }
    // The dialog copies this number to m_TargetDisplayNo and hands it back to createWindow, which
    // is why the expected logs read "create 2".
    int32_t displayNo() const override { return 2; }
    void getSubRect(double r[4]) const override
    {
        // With a width of 0 the other three values are zero too, so a preset chosen over a display
        // logs "sub 0,0,0,0".
        r[0] = m_SubWidth > 0 ? 10 : 0;
        r[1] = m_SubWidth > 0 ? 20 : 0;
        r[2] = m_SubWidth;
        r[3] = m_SubWidth > 0 ? 200 : 0;
    }
    std::vector<std::string> log;

private:
    static std::string Text(const double r[4])
    {
        // The values are cut to whole numbers so that the expected calls can be written as short
        // strings. std::to_string on a double would add six decimals.
        return std::to_string(int(r[0])) + "," + std::to_string(int(r[1])) + "," + std::to_string(int(r[2])) + "," +
               std::to_string(int(r[3]));
    }
    double m_SubWidth;
};

// Gives a test its own presets file through AreaHome and checks that no dialog is left over from
// the test before.
class DlgAreaTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(g_DialogCount.load(), 0); }
    void TearDown() override
    {
        // The global reference is dropped before the wait. The count has to come back to 0 here
        // because the next SetUp asserts it.
        g_ModelessDlg.reset();
        SpinUntil([] { return g_DialogCount.load() == 0; }, "every dialog of the test is closed");
    }
    AreaHome home;
};

QStringList Items(const QComboBox* box)
{
    QStringList items;
    for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
    return items;
}

void Choose(DlgAreaSel& d, int index)
{
    d.m_PopupSel->setCurrentIndex(index);
    // setCurrentIndex changes the item without emitting activated, which Qt keeps for a choice
    // made by the user. Emitting it by hand makes the dialog react as it would to a click.
    emit d.m_PopupSel->activated(index);
}

TEST_F(DlgAreaTest, ListsTheSavedAreas)
{
    const QString kNew = QString::fromUtf8(DlgAreaSel::kNewArea);
    // A count of 3 over two records still gives three items, the last one blank. Counts of 1025
    // and -1 and a file shorter than the count itself leave just the new-area item. A name that
    // fills its 128 bytes without a terminator is cut to 127 characters.
    const struct {
        const char* what;
        std::vector<uint8_t> file;
        QStringList items;
    } rows[] = {
        {"three of two records", FileBytes(3, {{"左上", 1, 2, 3, 4}, {"b", 5, 6, 7, 8}}), {kNew, "左上", "b", ""}},
        {"count 1025", FileBytes(1025, {{"a", 1, 2, 3, 4}}), {kNew}},
        {"count -1", FileBytes(-1, {{"a", 1, 2, 3, 4}}), {kNew}},
        {"three bytes", {3, 0, 0}, {kNew}},
        {"unterminated name", FileBytes(1, {{std::string(128, 'n'), 1, 2, 3, 4}}), {kNew, QString(127, QChar('n'))}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_TRUE(home.Write(r.file));
        auto dlg = std::make_shared<DlgAreaSel>(nullptr);
        dlg->doModeless(nullptr, "DlgAreaSel");
        EXPECT_EQ(Items(dlg->m_PopupSel), r.items);
        // The new-area item comes up selected. It is not a saved record, so there is nothing to
        // delete yet.
        EXPECT_EQ(dlg->m_PopupSel->currentIndex(), 0);
        EXPECT_FALSE(dlg->m_ButtonDel->isEnabled());
        dlg->m_ButtonCancel->click();
        EXPECT_EQ(dlg->m_ModelessResult.load(), 0);
    }
}

TEST_F(DlgAreaTest, ChoosingPreviewsOnTheOverlay)
{
    ASSERT_TRUE(home.Write(FileBytes(2, {{"a", 1, 2, 3, 4}, {"b", 5, 6, 7, 8}})));
    // A preset creates the window first, then sets the sub area and last the rectangle. The
    // new-area item has no rectangle to show: without a sub area the overlay is killed, and over a
    // window the window part alone is drawn again.
    const struct {
        const char* what;
        double subWidth;
        int item;
        std::vector<std::string> log;
    } rows[] = {
        {"a preset over a display", 0, 2, {"create 2", "sub 0,0,0,0", "rect 5,6,7,8"}},
        {"a preset over a window", 300, 1, {"create 2", "sub 10,20,300,200", "rect 1,2,3,4"}},
        {"a new area over a display", 0, 0, {"kill"}},
        {"a new area over a window", 300, 0, {"create 2", "sub 10,20,300,200"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        LogOverlay overlay(r.subWidth);
        auto dlg = std::make_shared<DlgAreaSel>(&overlay);
        dlg->doModeless(nullptr, "DlgAreaSel");
        EXPECT_EQ(dlg->m_TargetDisplayNo, 2);
        Choose(*dlg, r.item);
        EXPECT_EQ(overlay.log, r.log);
        EXPECT_EQ(dlg->m_ButtonDel->isEnabled(), r.item > 0);
        dlg->m_ButtonOk->click();
        EXPECT_EQ(dlg->m_ModelessResult.load(), 1);
        // Items 1 and 2 are the records "a" and "b", whose first values are 1 and 5. For item 0,
        // OK still answers 1 but the name stays null, which is how the caller tells a new area
        // from a saved one.
        if (r.item > 0) {
            ASSERT_NE(dlg->m_SelectedName, nullptr);
            EXPECT_STREQ(dlg->m_SelectedName, r.item == 1 ? "a" : "b");
            EXPECT_EQ(dlg->m_SelectedRect[0], r.item == 1 ? 1 : 5);
        } else {
            EXPECT_EQ(dlg->m_SelectedName, nullptr);
        }
    }
}

// m_SelectedName is a plain pointer, so the text behind it must not be owned by the dialog. The
// test takes the pointer, lets go of both references to the dialog and then reads the string.
TEST_F(DlgAreaTest, TheChosenNameOutlivesTheDialog)
{
    ASSERT_TRUE(home.Write(FileBytes(1, {{"keep", 1, 2, 3, 4}})));
    const char* name = nullptr;
    {
        auto dlg = std::make_shared<DlgAreaSel>(nullptr);
        dlg->doModeless(nullptr, "DlgAreaSel");
        Choose(*dlg, 1);
        dlg->m_ButtonOk->click();
        name = dlg->m_SelectedName;
    }
    g_ModelessDlg.reset();
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "keep");
}

TEST_F(DlgAreaTest, DeleteWritesAtOnce)
{
    ASSERT_TRUE(home.Write(FileBytes(3, {{"a", 1, 1, 1, 1}, {"b", 2, 2, 2, 2}, {"c", 3, 3, 3, 3}})));
    LogOverlay overlay(300);
    auto dlg = std::make_shared<DlgAreaSel>(&overlay);
    dlg->doModeless(nullptr, "DlgAreaSel");
    Choose(*dlg, 2);
    // Drops the calls made by choosing "b", so that the comparison below sees what the deletion
    // alone asks for.
    overlay.log.clear();
    dlg->m_ButtonDel->click();
    std::vector<Rec> recs;
    // The file is read back while the dialog is still open: a deletion does not wait for OK. The
    // remaining records keep their order.
    ASSERT_TRUE(ParseFile(home.Bytes(), recs));
    EXPECT_EQ(recs, (std::vector<Rec>{{"a", 1, 1, 1, 1}, {"c", 3, 3, 3, 3}}));
    // The overlay shows the window again without the deleted area.
    EXPECT_EQ(overlay.log, (std::vector<std::string>{"kill", "create 2", "sub 10,20,300,200"}));
    EXPECT_EQ(Items(dlg->m_PopupSel), (QStringList{QString::fromUtf8(DlgAreaSel::kNewArea), "a", "c"}));
    EXPECT_EQ(dlg->m_PopupSel->currentIndex(), 0);
    EXPECT_FALSE(dlg->m_ButtonDel->isEnabled());
    // A deletion puts the selection back on item 0, so item 1 has to be chosen again. The first
    // pass removes "a" and the second removes "c", which has moved up to item 1 by then.
    for (int i = 0; i < 2; ++i) {
        Choose(*dlg, 1);
        dlg->m_ButtonDel->click();
    }
    // The last one gone: a 4-byte file holding 0.
    EXPECT_EQ(home.Bytes(), (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(dlg->m_PopupSel->count(), 1);
    dlg->m_ButtonCancel->click();
}

// The rectangle and the view must be set before doModeless, since the dialog fills its text fields
// from these values when it opens.
std::shared_ptr<DlgTrimming> OpenTrimming(DesktopWindowView* view, int x, int y, int w, int h)
{
    auto dlg = std::make_shared<DlgTrimming>();
    dlg->m_DesktopWindowView = view;
    dlg->m_EditStartX = x;
    dlg->m_EditStartY = y;
    dlg->m_EditSizeX = w;
    dlg->m_EditSizeY = h;
    dlg->doModeless(nullptr, "DlgTrimming");
    return dlg;
}

// A 640 x 480 overlay for the trimming dialog to show on.
DesktopWindowLinks Display()
{
    DesktopWindowLinks l;
    // The number asked for is ignored, so whichever display the overlay is created on is 640 x 480
    // with its origin at 0,0.
    l.displayEntry = [](int32_t, tagDisplayTableItem& e) {
        e = {0, 0, 640, 480, 0, 1};
        return true;
    };
    l.mainDisplayHeight = [] { return 480; };
    return l;
}

TEST_F(DlgAreaTest, TrimmingShowsReadsAndSends)
{
    DesktopWindow overlay(Display());
    overlay.createWindow(0);
    DesktopWindowView* view = overlay.m_DesktopWindowView();
    auto dlg = OpenTrimming(view, 100, 50, 200, 150);
    EXPECT_EQ(dlg->m_TextX->text(), "100");
    EXPECT_EQ(dlg->m_TextCY->text(), "150");
    EXPECT_FALSE(dlg->m_CheckSave->isChecked());
    EXPECT_FALSE(dlg->m_TextName->isEnabled());
    dlg->m_CheckSave->click();
    EXPECT_TRUE(dlg->m_TextName->isEnabled());
    // The second click switches saving off again, so the updates below run with the box unchecked.
    dlg->m_CheckSave->click();

    // The rows build on each other. "12abc" is read as 12, while "abc" and "-" hold no number and
    // leave the 12 and 320 of the row before. At x 600 a width of 100 is stored unchanged, but the
    // view shows 640 - 600 = 40. A leading blank is skipped, and a width of 0 is accepted.
    const struct {
        const char* x;
        const char* cx;
        int wantX, wantCX;
        QRectF shown;  // clamped by the view
    } rows[] = {
        {"12abc", "320", 12, 320, {12, 50, 320, 150}},
        {"abc", "-", 12, 320, {12, 50, 320, 150}},
        {"600", "100", 600, 100, {600, 50, 40, 150}},
        {" 7", "0", 7, 0, {7, 50, 0, 150}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.x);
        dlg->m_TextX->setText(r.x);
        dlg->m_TextCX->setText(r.cx);
        dlg->m_ButtonUpdate->click();
        EXPECT_EQ(dlg->m_EditStartX, r.wantX);
        EXPECT_EQ(dlg->m_EditSizeX, r.wantCX);
        EXPECT_EQ(view->m_SelectRect(), r.shown);
    }
    dlg->m_ButtonCancel->click();
    EXPECT_EQ(dlg->m_ModelessResult.load(), 0);
    // Neither the updates nor Cancel may create the presets file.
    EXPECT_TRUE(home.Bytes().empty());
}

TEST_F(DlgAreaTest, TrimmingSavesUnderAName)
{
    std::vector<Rec> full;
    // Fills the list to its limit with distinct names, so that "new" in the last row cannot
    // replace an existing record and has to be refused.
    for (int i = 0; i < kAreaListMax; ++i) full.push_back({"n" + std::to_string(i), i, i, i, i});
    // A new name is appended, and an existing one is overwritten at its old position, so "b" stays
    // second. An empty name or a full list brings a message and leaves the records as they were.
    const struct {
        const char* what;
        std::vector<uint8_t> file;
        const char* name;
        const char* message;  // null: ends with OK
        std::vector<Rec> after;
    } rows[] = {
        {"a new name, values as typed",
         FileBytes(1, {{"a", 1, 1, 1, 1}}),
         "左上",
         nullptr,
         {{"a", 1, 1, 1, 1}, {"左上", 100, 50, 900, 150}}},
        {"an existing name",
         FileBytes(2, {{"左上", 1, 1, 1, 1}, {"b", 2, 2, 2, 2}}),
         "左上",
         nullptr,
         {{"左上", 100, 50, 900, 150}, {"b", 2, 2, 2, 2}}},
        {"an empty name", FileBytes(1, {{"a", 1, 1, 1, 1}}), "", DlgTrimming::kNameText, {{"a", 1, 1, 1, 1}}},
        {"the 1025th", FileBytes(kAreaListMax, full), "new", kAreaListFull, full},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_TRUE(home.Write(r.file));
        DesktopWindow overlay(Display());
        overlay.createWindow(0);
        auto dlg = std::make_shared<DlgTrimming>();
        dlg->m_DesktopWindowView = overlay.m_DesktopWindowView();
        dlg->m_EditStartX = 100;
        dlg->m_EditStartY = 50;
        dlg->m_EditSizeX = 200;
        dlg->m_EditSizeY = 150;
        QStringList messages;
        const int64_t code = RunModal<DlgTrimming>(dlg, "DlgTrimming", [&](DlgTrimming& d) {
            // The width is typed without pressing Update, so OK itself has to read the fields. The
            // file gets 900 as typed, while the overlay shows 640 - 100 = 540. That holds in the
            // refused rows as well.
            d.m_TextCX->setText("900");
            d.m_CheckSave->click();
            d.m_TextName->setText(QString::fromUtf8(r.name));
            // The answer is armed before the click on OK that raises the message. A refusal leaves
            // the dialog open, so the answer also presses Cancel, and that is where the expected
            // code 0 comes from.
            if (r.message) AnswerMessage(&messages, [&d] { d.m_ButtonCancel->click(); });
            d.m_ButtonOk->click();
        });
        EXPECT_EQ(code, r.message ? 0 : 1);
        EXPECT_EQ(messages, r.message ? QStringList{QString::fromUtf8(r.message)} : QStringList{});
        std::vector<Rec> recs;
        ASSERT_TRUE(ParseFile(home.Bytes(), recs));
        EXPECT_EQ(recs, r.after);
        // The overlay shows the rectangle clamped to its display.
        EXPECT_EQ(overlay.m_DesktopWindowView()->m_SelectRect(), QRectF(100, 50, 540, 150));
        overlay.killWindow();
    }
}

}  // namespace
