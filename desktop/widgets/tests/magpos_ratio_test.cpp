// The magnifier-position and display-ratio dialogs, offscreen: the entry
// each stored ratio selects, OK and Cancel, position 0's box, the position
// kept between openings, damaged stored positions, and moving and storing
// the magnifier's frame.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <memory>

#include "DlgInputRatio.h"
#include "DlgMagPos.h"
#include "MemoryDefaultsStore.h"
#include "MyModalDialog.h"
#include "ScrenvoState.h"
#include "Settings.h"
#include "Tools.h"
#include "qapp_support.h"

using namespace screnvo;

namespace {

// Each test declares this first, so it is destroyed last, after the test's own dialog pointers and
// fake window.
struct Globals {
    Globals()
    {
        App();
        ScrenvoStateInit();
        // A fresh installation's values.
        SettingsStore settings(store);
        settings.initConfig();
    }
    ~Globals()
    {
        // The global pointer may still hold a dialog, which has to go before the state it works on
        // is shut down.
        g_ModelessDlg.reset();
        ScrenvoStateShutdown();
    }
    MemoryDefaultsStore store;
};

// A magnifier reduced to four numbers: frame() gives back what setFrame() last stored. Tests also
// write the fields directly to place the window, which does not count as a move.
class FakeMirrorWindow : public IMirrorWindow {
public:
    void frame(int32_t& x, int32_t& y, int32_t& w, int32_t& h) const override
    {
        x = fx;
        y = fy;
        w = fw;
        h = fh;
    }
    void setFrame(int32_t x, int32_t y, int32_t w, int32_t h) override
    {
        fx = x;
        fy = y;
        fw = w;
        fh = h;
        // Counts only calls made through the interface, so a test can tell a real move from a
        // frame that merely has the right values.
        ++moves;
    }
    bool isFullScreen() const override { return false; }
    void orderFront() override {}
    void minimize() override {}
    void close() override {}
    void updateDisplay() override {}
    void updateStyle() override {}
    void viewSize(int32_t&, int32_t&, int32_t&, int32_t&, bool&) const override {}
    int32_t fx = 0, fy = 0, fw = 0, fh = 0;
    int moves = 0;
};

// The call returns with the dialog open, and the test then works its controls on the same thread.
// The dialog reads and moves the window passed by address, so the window must stay alive as long
// as the dialog is used.
std::shared_ptr<DlgMagPos> OpenMagPos(FakeMirrorWindow& window)
{
    auto dlg = std::make_shared<DlgMagPos>();
    dlg->doDialog(&window, false);
    return dlg;
}

}  // namespace

// Entry 0 is 500% and entry 9 is 100%. A ratio without an entry of its own, such as 0.6, opens on
// entry 9, and so do zero, a negative value and 1.0e30, whose percentage is far too large for an
// int.
TEST(DlgInputRatio, OpensOnTheStoredRatiosEntry)
{
    Globals g;
    struct Case {
        float ratio;
        int item;
    };
    // 0.9 is the case where a double-precision product would give 89.
    const Case cases[] = {{0.67f, 13}, {0.9f, 10}, {1.1f, 8}, {0.6f, 9},  {5.0f, 0},
                          {0.25f, 16}, {1.0f, 9},  {0.0f, 9}, {-3.0f, 9}, {1.0e30f, 9}};
    for (const Case& c : cases) {
        g_Screnvo.ClipViewer.DispRatio = c.ratio;
        auto dlg = std::make_shared<DlgInputRatio>();
        dlg->doModeless(nullptr);
        ASSERT_EQ(dlg->outletSelect->count(), kInputRatioItems);
        EXPECT_EQ(dlg->outletSelect->currentIndex(), c.item) << c.ratio;
        dlg->OnCancel();
    }
}

TEST(DlgInputRatio, OkGivesTheEntrysRatioAndCancelKeepsIt)
{
    Globals g;
    g_Screnvo.ClipViewer.DispRatio = 1.0f;
    auto dlg = std::make_shared<DlgInputRatio>();
    dlg->doModeless(nullptr);
    EXPECT_EQ(dlg->outletSelect->itemText(0), QStringLiteral("500%"));
    EXPECT_EQ(dlg->outletSelect->itemText(13), QStringLiteral("67%"));
    dlg->outletSelect->setCurrentIndex(4);
    dlg->m_MyWindow()->findChild<QPushButton*>(QStringLiteral("OK"))->click();
    EXPECT_EQ(dlg->m_ModelessResult.load(), 1);
    // Entry 4 is 200%. The choice is handed over as a factor, not as a percentage or an index.
    EXPECT_FLOAT_EQ(dlg->m_SelectedRatio, 2.0f);

    dlg = std::make_shared<DlgInputRatio>();
    // A value set beforehand, different from both the stored ratio and entry 0, shows that Cancel
    // does not write the result at all.
    dlg->m_SelectedRatio = 0.75f;
    dlg->doModeless(nullptr);
    dlg->outletSelect->setCurrentIndex(0);
    dlg->OnCancel();
    EXPECT_EQ(dlg->m_ModelessResult.load(), 0);
    EXPECT_FLOAT_EQ(dlg->m_SelectedRatio, 0.75f);
    // Still 1.0 although the first dialog was confirmed with 2.0: the dialog reports the choice in
    // m_SelectedRatio and leaves the setting to its caller.
    EXPECT_FLOAT_EQ(g_Screnvo.ClipViewer.DispRatio, 1.0f);
}

TEST(DlgMagPos, PositionZeroIsAlwaysValidAndTheChoiceIsKept)
{
    Globals g;
    FakeMirrorWindow window;
    auto dlg = OpenMagPos(window);
    ASSERT_EQ(dlg->outletPopup->count(), kMirrorPositions);
    EXPECT_EQ(dlg->outletPopup->currentIndex(), 0);
    EXPECT_TRUE(dlg->outletValidate->isChecked());
    // Position 0 is the one that must always be usable, so its box is ticked and locked; the other
    // positions can be switched.
    EXPECT_FALSE(dlg->outletValidate->isEnabled());
    EXPECT_EQ(dlg->outletPosText->text(), QStringLiteral("位置: (0,0) サイズ: 128x128"));
    EXPECT_TRUE(dlg->m_MyWindow()->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(dlg->m_ParentWindow(), nullptr);

    dlg->outletPopup->setCurrentIndex(5);
    // The handler is called directly because setCurrentIndex does not count as a user's choice and
    // sends no activated signal.
    dlg->OnPopup();
    EXPECT_EQ(g_Screnvo.Mirror.CurPos, 5);
    EXPECT_TRUE(dlg->outletValidate->isEnabled());
    EXPECT_FALSE(dlg->outletValidate->isChecked());
    dlg->outletValidate->click();
    EXPECT_EQ(g_Screnvo.Mirror.V[5], 1);
    // Closing is cancel; what was changed stays.
    dlg->m_MyWindow()->close();
    EXPECT_EQ(dlg->m_ModelessResult.load(), 0);
    EXPECT_EQ(g_Screnvo.Mirror.V[5], 1);

    // A new dialog object has only the settings to go by, so finding entry 5 ticked shows that
    // both the position and its box were stored.
    dlg = OpenMagPos(window);
    EXPECT_EQ(dlg->outletPopup->currentIndex(), 5);
    EXPECT_TRUE(dlg->outletValidate->isChecked());
    dlg->OnOk();
    EXPECT_EQ(dlg->m_ModelessResult.load(), 1);
}

// Any index that names no position, whether negative, just too large or huge, must lead to
// position 0 and never reach the position arrays. Opening also corrects the stored value, and
// MagPosText falls back in the same way by itself.
TEST(DlgMagPos, DamagedStoredPositionOpensOnPositionZero)
{
    Globals g;
    FakeMirrorWindow window;
    for (int32_t stored : {9, -1, 8, 1000000}) {
        g_Screnvo.Mirror.CurPos = stored;
        auto dlg = OpenMagPos(window);
        EXPECT_EQ(dlg->outletPopup->currentIndex(), 0) << stored;
        EXPECT_EQ(g_Screnvo.Mirror.CurPos, 0) << stored;
        EXPECT_EQ(MagPosText(stored), MagPosText(0)) << stored;
        dlg->OnOk();
    }
}

TEST(DlgMagPos, SavesTheMagnifiersFrameAndMovesItBack)
{
    Globals g;
    FakeMirrorWindow window;
    window.fx = 30;
    // A negative coordinate is a normal value, as a window may reach past the edge of the main
    // display, so it has to survive saving, the text and the move back.
    window.fy = -40;
    window.fw = 500;
    window.fh = 260;
    auto dlg = OpenMagPos(window);
    dlg->outletPopup->setCurrentIndex(3);
    dlg->OnPopup();
    dlg->m_MyWindow()->findChild<QPushButton*>(QStringLiteral("PosSave"))->click();
    EXPECT_EQ(g_Screnvo.Mirror.X[3], 30);
    EXPECT_EQ(g_Screnvo.Mirror.Y[3], -40);
    EXPECT_EQ(g_Screnvo.Mirror.W[3], 500);
    EXPECT_EQ(g_Screnvo.Mirror.H[3], 260);
    EXPECT_EQ(dlg->outletPosText->text(), QStringLiteral("位置: (30,-40) サイズ: 500x260"));

    // Position 0 moves the window to its frame; position 3 back again.
    dlg->outletPopup->setCurrentIndex(0);
    dlg->OnPopup();
    dlg->m_MyWindow()->findChild<QPushButton*>(QStringLiteral("PosMove"))->click();
    EXPECT_EQ(window.fx, 0);
    EXPECT_EQ(window.fw, 128);
    dlg->outletPopup->setCurrentIndex(3);
    dlg->OnPopup();
    dlg->OnPosMove();
    EXPECT_EQ(window.fx, 30);
    EXPECT_EQ(window.fy, -40);
    EXPECT_EQ(window.fw, 500);
    EXPECT_EQ(window.fh, 260);
    // One move for each use of PosMove. Choosing a position or saving one must not move the
    // magnifier.
    EXPECT_EQ(window.moves, 2);
    dlg->OnOk();
}
