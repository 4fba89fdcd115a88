// The conversion dialogs: what they store on OK and keep on Cancel, how
// their number fields read, when the filter fields are enabled, and that
// the extended dialog's OK outlives a cancelled conversion dialog.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

#include <memory>

#include "DlgCnv.h"
#include "DlgCnvEx.h"
#include "DlgTrans.h"
#include "widgets_support.h"

using namespace zemplayer;

using namespace widgets_test;

namespace {

// Checks how the conversion, extended conversion and transfer dialogs carry settings into their
// controls and back. Each dialog gets a pointer to a settings struct owned by the test, is driven
// by a WhenShown callback while doDialog runs, and is judged by what the struct holds afterwards.
// OK writes the controls to the struct and Cancel leaves it as it was. The extended dialog stores
// on its own OK, independently of how the conversion dialog that opened it ends.
class CnvDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(g_DialogCount.load(), 0);
        config = {};
        config.m_CnvType = 1;
        config.m_CnvSize = 3;
        config.m_CnvRate = 2;
        // The three qualities differ from each other and from the defaults the tests expect, so a
        // value stored in the wrong field or never stored shows up.
        config.m_QualityDCTP = 61;
        config.m_QualityDCT = 62;
        config.m_QualityMP4 = 63;
        config.m_FilterType = 0;
        config.m_FilterStrength = 33;
        config.m_FilterEdge = 44;
        config.m_MP4HWEncode = 0;
    }
    void TearDown() override
    {
        g_ModelessDlg.reset();
        SpinUntil([] { return g_DialogCount.load() == 0; }, "every dialog of the test is closed");
    }
    // Runs DlgCnvEx modal; act fills the controls and ends the dialog.
    int64_t RunEx(std::function<void(DlgCnvEx&)> act)
    {
        auto dlg = std::make_shared<DlgCnvEx>(&config);
        // The callback has to be armed first because doDialog blocks. act must click a button that
        // ends the dialog, or the call would not return.
        WhenShown("DlgCnvEx", [dlg, act](QWidget*) { act(*dlg); });
        return dlg->doDialog(nullptr, true);
    }
    tagPlayerConfig config;
};

TEST_F(CnvDlgTest, DefaultButtonThenCancelChangesNothing)
{
    // The Default button fills the controls only. A copy of the whole struct is compared byte by
    // byte at the end, so a change in a field not named here is caught too.
    const tagPlayerConfig before = config;
    EXPECT_EQ(RunEx([](DlgCnvEx& d) {
                  d.m_ButtonDefault->click();
                  EXPECT_EQ(d.m_TextDCTP->text(), "50");
                  EXPECT_EQ(d.m_TextMP4->text(), "90");
                  EXPECT_TRUE(d.m_CheckMP4HWEncode->isChecked());
                  d.m_ButtonCancel->click();
              }),
              0);
    EXPECT_EQ(std::memcmp(&before, &config, sizeof config), 0);
}

TEST_F(CnvDlgTest, NumberFieldsReadAsDecimalAndKeepUnreadableValues)
{
    // typed text, stored value (61 = the setting before)
    const struct {
        const char* text;
        int32_t stored;
    } rows[] = {{"80abc", 80}, {"abc", 61}, {"", 61}, {"  7", 7}, {"-5", -5}, {"120", 120}};
    // Leading spaces are skipped and reading stops at the first character that is no digit, so
    // "80abc" gives 80. Text without a leading number keeps the setting. The value is not limited
    // to a range: -5 and 120 are stored as typed.
    for (const auto& row : rows) {
        // Set again for each row: after "80abc" the setting is 80, and "abc" would then keep 80
        // instead of 61.
        config.m_QualityDCTP = 61;
        RunEx([&row](DlgCnvEx& d) {
            d.m_TextDCTP->setText(row.text);
            d.m_ButtonOk->click();
        });
        EXPECT_EQ(config.m_QualityDCTP, row.stored) << '"' << row.text << '"';
    }
}

TEST_F(CnvDlgTest, FilterFieldsDisabledAtIndexZeroButKeptAndStored)
{
    RunEx([](DlgCnvEx& d) {
        EXPECT_EQ(d.m_PopupType->currentIndex(), 0);
        EXPECT_FALSE(d.m_TextStrength->isEnabled());
        EXPECT_FALSE(d.m_TextEdge->isEnabled());
        EXPECT_EQ(d.m_TextStrength->text(), "33");
        d.m_PopupType->setCurrentIndex(2);
        EXPECT_TRUE(d.m_TextStrength->isEnabled());
        EXPECT_TRUE(d.m_TextEdge->isEnabled());
        // Typed while the field is enabled, then disabled again by index 0. The 55 must still
        // reach the settings, since being disabled only blocks input.
        d.m_TextEdge->setText("55");
        d.m_PopupType->setCurrentIndex(0);
        EXPECT_FALSE(d.m_TextEdge->isEnabled());
        d.m_CheckMP4HWEncode->setChecked(true);
        d.m_ButtonOk->click();
    });
    EXPECT_EQ(config.m_FilterType, 0);
    EXPECT_EQ(config.m_FilterStrength, 33);
    EXPECT_EQ(config.m_FilterEdge, 55);
    EXPECT_EQ(config.m_MP4HWEncode, 1u);
    // A field nobody touched goes from number to text and back without changing.
    EXPECT_EQ(config.m_QualityDCT, 62);
}

TEST_F(CnvDlgTest, ExtendedOkSurvivesCancelOfTheConversionDialog)
{
    auto dlg = std::make_shared<DlgCnv>(&config, 4);
    WhenShown("DlgCnv", [dlg](QWidget*) {
        // Gives the conversion dialog an unsaved change, so that its Cancel has something to
        // discard: m_CnvType must stay 1.
        dlg->m_PopupType->setCurrentIndex(2);
        WhenShown("DlgCnvEx", [dlg](QWidget* w) {
            auto fields = w->findChildren<QLineEdit*>();
            ASSERT_GE(fields.size(), 3);
            fields[0]->setText("70");  // DCT+ quality
            for (auto* b : w->findChildren<QPushButton*>())
                if (b->text() == "OK") b->click();
            // Cancel the conversion dialog once the extended one is gone.
            auto* timer = new QTimer(qApp);
            // The timer hangs on the application and not on the extended dialog's window, because
            // it has to go on running after that window is gone.
            timer->setInterval(5);
            QObject::connect(timer, &QTimer::timeout, timer, [timer, dlg] {
                // Until the extended window has gone and the conversion dialog can be closed
                // again, the tick does nothing and the next one, 5 ms later, tries again.
                if (VisibleWindow("DlgCnvEx") || !dlg->closeButtonEnabled()) return;
                // Stopped before the click so that no further tick can click Cancel a second time.
                // deleteLater is used because the timer is still inside its own signal.
                timer->stop();
                timer->deleteLater();
                dlg->m_ButtonCancel->click();
            });
            timer->start();
        });
        dlg->m_ButtonEx->click();
    });
    EXPECT_EQ(dlg->doDialog(nullptr, true), 0);
    EXPECT_EQ(config.m_QualityDCTP, 70);
    EXPECT_EQ(config.m_CnvType, 1) << "the cancelled dialog stores nothing";
}

TEST_F(CnvDlgTest, ConversionAndTransferDialogsStoreTheirIndexesOnOk)
{
    auto cnv = std::make_shared<DlgCnv>(&config);
    WhenShown("DlgCnv", [cnv](QWidget*) {
        EXPECT_EQ(cnv->m_PopupSize->currentIndex(), 3);
        // Six entries make 5 the last valid index, which is the one chosen for the size below.
        EXPECT_EQ(cnv->m_PopupSize->count(), 6);
        EXPECT_EQ(cnv->m_PopupRate->count(), 6);
        cnv->m_PopupType->setCurrentIndex(2);
        cnv->m_PopupSize->setCurrentIndex(5);
        cnv->m_PopupRate->setCurrentIndex(0);
        cnv->m_ButtonOk->click();
    });
    EXPECT_EQ(cnv->doDialog(nullptr, true), 1);
    EXPECT_EQ(config.m_CnvType, 2);
    EXPECT_EQ(config.m_CnvSize, 5);
    EXPECT_EQ(config.m_CnvRate, 0);

    tagNetConfig net{};
    net.m_TransCode = 2;
    net.m_TransZEM = 1;
    // Cancel has to come first: both rounds share net, and after an OK the code would be 3, so the
    // check for the opening index 2 would fail.
    for (bool ok : {false, true}) {
        auto trans = std::make_shared<DlgTrans>(&net);
        WhenShown("DlgTrans", [trans, ok](QWidget*) {
            EXPECT_EQ(trans->m_PopupCode->currentIndex(), 2);
            EXPECT_EQ(trans->m_PopupCode->count(), 4);
            trans->m_PopupCode->setCurrentIndex(3);
            trans->m_PopupRate->setCurrentIndex(5);
            trans->m_CheckZEM->setChecked(false);
            (ok ? trans->m_ButtonOk : trans->m_ButtonCancel)->click();
        });
        trans->doDialog(nullptr, true);
        EXPECT_EQ(net.m_TransCode, ok ? 3 : 2);
        // m_TransRate was never set, so a cancelled dialog leaves the 0 from the empty
        // initializer.
        EXPECT_EQ(net.m_TransRate, ok ? 5 : 0);
        EXPECT_EQ(net.m_TransZEM, ok ? 0u : 1u);
    }
}

}  // namespace
