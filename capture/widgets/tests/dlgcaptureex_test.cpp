// The recording options dialog: which typed values OK takes and how they
// are stored, the message of each refused field (also a greyed one), and
// which controls each check box enables.

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "DlgCaptureEx.h"
#include "dlgcapture_test_support.h"
#include "widgets_support.h"

using namespace screnvo;

using namespace dlgcapture_test;
using namespace widgets_test;

namespace {

// Works a recording options dialog through its own widgets and compares the stored record, the
// refusal texts and the enabled state with tables. The table test puts GoodMode's record into a
// new dialog for each row, runs it modally and presses OK; a refused row is then answered and
// cancelled through AnswerMessage. The other two tests open the dialog modeless, so they can read
// or click its widgets while it stays open. The tests share g_DialogCount and g_ModelessDlg, so
// the fixture wants the count at zero before a test and waits for zero after it.
class DlgCaptureExTest : public ::testing::Test {
protected:
    // A fatal failure here skips the test's body, while TearDown still runs.
    void SetUp() override { ASSERT_EQ(g_DialogCount.load(), 0); }
    void TearDown() override
    {
        g_ModelessDlg.reset();
        SpinUntil([] { return g_DialogCount.load() == 0; }, "every dialog of the test is closed");
    }
};

using Set = std::function<void(DlgCaptureEx&)>;
using Check = std::function<void(const tagRecMode&)>;

// Takes text, not numbers, so that a row can type what the dialog must refuse, such as -1. Sets
// all three fields because GoodMode's 60 s would otherwise leave a minute behind. The parts are
// joined into seconds: 999, 59 and 59 give 999 * 3600 + 59 * 60 + 59 = 3599999.
void Time(DlgCaptureEx& d, const char* h, const char* m, const char* s)
{
    d.m_TextHour->setText(h);
    d.m_TextMin->setText(m);
    d.m_TextSec->setText(s);
}

// Each row departs from a record that OK accepts, so a refusal comes from the field the row typed.
// Several rows sit on both sides of a limit: 4096 passes as a width and 4097 does not, 0.01 passes
// as a size and 0.009 does not.
TEST_F(DlgCaptureExTest, OkTakesTheFieldsOrNamesTheFirstBadOne)
{
    const struct {
        const char* name;
        Set set;
        const char* message;  // null: accepted
        // Needed by accepted rows, null in refused ones: the loop calls it only when `message` is
        // null, and calling an empty std::function throws.
        Check check;
    } rows[] = {
        {"largest size",
         [](DlgCaptureEx& d) {
             d.m_CheckRes->setChecked(true);
             d.m_TextWidth->setText("4096");
             d.m_TextHeight->setText("2160");
         },
         nullptr,
         [](const tagRecMode& m) {
             EXPECT_EQ(m.outres, 1);
             EXPECT_EQ(m.outwidth, 4096);
             EXPECT_EQ(m.outheight, 2160);
         }},
        {"width 4097", [](DlgCaptureEx& d) { d.m_TextWidth->setText("4097"); }, DlgCaptureEx::kWidthText, nullptr},
        {"width 127", [](DlgCaptureEx& d) { d.m_TextWidth->setText("127"); }, DlgCaptureEx::kWidthText, nullptr},
        {"width no number", [](DlgCaptureEx& d) { d.m_TextWidth->setText("abc"); }, DlgCaptureEx::kWidthText, nullptr},
        {"greyed width 5000",
         [](DlgCaptureEx& d) {
             d.m_CheckRes->setChecked(false);
             EXPECT_FALSE(d.m_TextWidth->isEnabled());
             // setText works on a disabled line edit, since the enabled state stops only the
             // user's input. The range is checked all the same, so 5000 is refused although the
             // output size is switched off.
             d.m_TextWidth->setText("5000");
         },
         DlgCaptureEx::kWidthText, nullptr},
        {"height 2161", [](DlgCaptureEx& d) { d.m_TextHeight->setText("2161"); }, DlgCaptureEx::kHeightText, nullptr},
        {"longest time", [](DlgCaptureEx& d) { Time(d, "999", "59", "59"); }, nullptr,
         [](const tagRecMode& m) { EXPECT_EQ(m.limitsec, 3599999); }},
        {"minutes 60", [](DlgCaptureEx& d) { Time(d, "0", "60", "0"); }, DlgCaptureEx::kTimeText, nullptr},
        {"hours 1000", [](DlgCaptureEx& d) { Time(d, "1000", "0", "0"); }, DlgCaptureEx::kTimeText, nullptr},
        {"seconds -1", [](DlgCaptureEx& d) { Time(d, "0", "0", "-1"); }, DlgCaptureEx::kTimeText, nullptr},
        {"zero time with the limit on",
         [](DlgCaptureEx& d) {
             // Zero lies inside the accepted range even with the limit on; the switch and the
             // seconds are separate fields, so the record holds a limit that is on with 0 s.
             d.m_CheckTime->setChecked(true);
             Time(d, "0", "0", "0");
         },
         nullptr,
         [](const tagRecMode& m) {
             EXPECT_EQ(m.timelimit, 1);
             EXPECT_EQ(m.limitsec, 0);
         }},
        {"size 0.01", [](DlgCaptureEx& d) { d.m_TextSize->setText("0.01"); }, nullptr,
         [](const tagRecMode& m) { EXPECT_DOUBLE_EQ(m.limitsize, 0.01); }},
        {"size 999", [](DlgCaptureEx& d) { d.m_TextSize->setText("999"); }, nullptr,
         [](const tagRecMode& m) { EXPECT_DOUBLE_EQ(m.limitsize, 999.0); }},
        {"size as typed", [](DlgCaptureEx& d) { d.m_TextSize->setText("1.234"); }, nullptr,
         [](const tagRecMode& m) { EXPECT_DOUBLE_EQ(m.limitsize, 1.234); }},
        {"size 0.009", [](DlgCaptureEx& d) { d.m_TextSize->setText("0.009"); }, DlgCaptureEx::kSizeText, nullptr},
        {"size 999.01", [](DlgCaptureEx& d) { d.m_TextSize->setText("999.01"); }, DlgCaptureEx::kSizeText, nullptr},
        {"size nan", [](DlgCaptureEx& d) { d.m_TextSize->setText("nan"); }, DlgCaptureEx::kSizeText, nullptr},
        {"file count 1", [](DlgCaptureEx& d) { d.m_TextMaxFileNum->setText("1"); }, DlgCaptureEx::kFileNumText,
         nullptr},
        {"file count 2", [](DlgCaptureEx& d) { d.m_TextMaxFileNum->setText("2"); }, nullptr,
         [](const tagRecMode& m) { EXPECT_EQ(m.maxfilenum, 2); }},
        {"file count 12abc", [](DlgCaptureEx& d) { d.m_TextMaxFileNum->setText("12abc"); }, nullptr,
         [](const tagRecMode& m) { EXPECT_EQ(m.maxfilenum, 12); }},
        {"switches",
         [](DlgCaptureEx& d) {
             // Each box is set to the opposite of what GoodMode gives, 1 for cursor, iconblink and
             // deloldfile and 0 for the rest, so a switch that OK failed to store would show.
             d.m_CheckCursor->setChecked(false);
             d.m_CheckIcon->setChecked(false);
             d.m_CheckText->setChecked(true);
             d.m_CheckSize->setChecked(true);
             d.m_CheckSleep->setChecked(true);
             d.m_CheckLoop->setChecked(true);
             d.m_CheckDelOld->setChecked(false);
             d.m_CheckHiDPI->setChecked(true);
         },
         nullptr,
         [](const tagRecMode& m) {
             EXPECT_EQ(m.cursor, 0);
             EXPECT_EQ(m.iconblink, 0);
             EXPECT_EQ(m.icontext, 1);
             EXPECT_EQ(m.sizelimit, 1);
             EXPECT_EQ(m.limitsleep, 1);
             EXPECT_EQ(m.limitloop, 1);
             EXPECT_EQ(m.deloldfile, 0);
             EXPECT_EQ(m.hidpi, 1);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto dlg = std::make_shared<DlgCaptureEx>();
        dlg->setM_RecMode(GoodMode());
        QStringList messages;
        // The dialog type is spelled out because a lambda cannot be deduced as
        // std::function<void(Dlg&)>.
        const int64_t r = RunModal<DlgCaptureEx>(dlg, "DlgCaptureEx", [&](DlgCaptureEx& d) {
            row.set(d);
            // Set up before OK is pressed, because the refusal opens the box it waits for. A
            // refused OK leaves the dialog open, so Cancel has to end the modal run.
            if (row.message) AnswerMessage(&messages, [&d] { d.m_ButtonCancel->click(); });
            d.m_ButtonOk->click();
        });
        if (row.message) {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(messages, QStringList{QString::fromUtf8(row.message)});
        } else {
            EXPECT_EQ(r, 1);
            EXPECT_TRUE(messages.isEmpty());
            row.check(dlg->m_RecMode());
        }
    }
}

TEST_F(DlgCaptureExTest, FieldsShowTheRecord)
{
    tagRecMode m = GoodMode();
    // 12307 s, which the fields must split again into 3 h, 25 min and 7 s.
    m.limitsec = 3 * 3600 + 25 * 60 + 7;
    m.limitsize = 2.5;
    m.outres = 1;
    auto dlg = std::make_shared<DlgCaptureEx>();
    dlg->setM_RecMode(m);
    dlg->doModeless(nullptr);
    EXPECT_EQ(dlg->m_TextHour->text(), "3");
    EXPECT_EQ(dlg->m_TextMin->text(), "25");
    EXPECT_EQ(dlg->m_TextSec->text(), "7");
    EXPECT_EQ(dlg->m_TextSize->text(), "2.50");
    EXPECT_EQ(dlg->m_TextWidth->text(), "854");
    EXPECT_EQ(dlg->m_TextMaxFileNum->text(), "2");
    EXPECT_TRUE(dlg->m_CheckRes->isChecked());
    EXPECT_TRUE(dlg->m_CheckCursor->isChecked());
    dlg->m_ButtonCancel->click();
    EXPECT_EQ(dlg->m_ModelessResult.load(), 0);
}

TEST_F(DlgCaptureExTest, CheckBoxesEnableTheirFields)
{
    auto dlg = std::make_shared<DlgCaptureEx>();
    dlg->setM_RecMode(GoodMode());
    dlg->doModeless(nullptr);
    DlgCaptureEx& d = *dlg;
    const struct {
        bool res, time, size, loop, delOld;
        // What the rows expect: the size fields follow `res` and the HiDPI box is its inverse; the
        // time fields follow `time` and the size field `size`; the sleep box needs either of those
        // two; the delete box needs `loop`; the file count needs `loop` and `delOld` together.
        bool size_fields, hidpi, time_fields, size_field, sleep, del_old, file_num;
    } rows[] = {
        {false, false, false, false, false, false, true, false, false, false, false, false},
        {true, false, false, false, false, true, false, false, false, false, false, false},
        {false, true, false, false, false, false, true, true, false, true, false, false},
        {false, false, true, false, false, false, true, false, true, true, false, false},
        {false, false, false, true, false, false, true, false, false, false, true, false},
        {false, false, false, true, true, false, true, false, false, false, true, true},
        {false, false, false, false, true, false, true, false, false, false, false, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.res << r.time << r.size << r.loop << r.delOld);
        // Clicks: the boxes' own actions redo the enabling.
        const std::pair<QCheckBox*, bool> boxes[] = {{d.m_CheckRes, r.res},
                                                     {d.m_CheckTime, r.time},
                                                     {d.m_CheckSize, r.size},
                                                     {d.m_CheckLoop, r.loop},
                                                     {d.m_CheckDelOld, r.delOld}};
        // The order counts: click() does nothing on a disabled button, so Loop has to be on before
        // DelOld can be switched. The last row turns Loop off and leaves DelOld checked, which
        // alone must not enable the file count.
        for (const auto& [box, on] : boxes)
            if (box->isChecked() != on) box->click();
        EXPECT_EQ(d.m_TextWidth->isEnabled(), r.size_fields);
        EXPECT_EQ(d.m_TextHeight->isEnabled(), r.size_fields);
        EXPECT_EQ(d.m_CheckHiDPI->isEnabled(), r.hidpi);
        EXPECT_EQ(d.m_TextHour->isEnabled(), r.time_fields);
        EXPECT_EQ(d.m_TextMin->isEnabled(), r.time_fields);
        EXPECT_EQ(d.m_TextSec->isEnabled(), r.time_fields);
        EXPECT_EQ(d.m_TextSize->isEnabled(), r.size_field);
        EXPECT_EQ(d.m_CheckSleep->isEnabled(), r.sleep);
        EXPECT_EQ(d.m_CheckDelOld->isEnabled(), r.del_old);
        EXPECT_EQ(d.m_TextMaxFileNum->isEnabled(), r.file_num);
    }
    d.m_ButtonCancel->click();
}

}  // namespace
