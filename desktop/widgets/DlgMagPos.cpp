/*
 * Edits the saved magnifier frames directly in g_Screnvo.Mirror, with no working copy to commit.
 * The pop-up's index names the slot, and the handlers read or write the X, Y, W, H and V arrays at
 * that slot. loadNib has to run before awakeFromNib, which fills the controls it created. Indexes
 * from the settings or from the pop-up go through ValidPosition before they reach an array.
 */
#include "DlgMagPos.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "DialogCommon.h"
#include "MyBaseView.h"
#include "ScrenvoState.h"
#include "Tools.h"

namespace screnvo {

namespace {
// A damaged Mirror_CurPos never indexes past the tables.
int ValidPosition(int i) { return i >= 0 && i < kMirrorPositions ? i : 0; }
}  // namespace

// The int casts match the %d of the variadic asprintf, whatever type the stored fields have. An
// index outside the table shows position 0.
QString MagPosText(int i)
{
    i = ValidPosition(i);
    return QString::asprintf("位置: (%d,%d) サイズ: %dx%d", int(g_Screnvo.Mirror.X[i]), int(g_Screnvo.Mirror.Y[i]),
                             int(g_Screnvo.Mirror.W[i]), int(g_Screnvo.Mirror.H[i]));
}

int64_t DlgMagPos::doDialog(IMirrorWindow* mirrorWindow, bool useModal)
{
    setParentWnd(mirrorWindow);
    return run(useModal);
}

// A null QPointer alone cannot tell a window that never was a QObject from one already destroyed.
// m_Guarded records which case it was when the window was set.
void DlgMagPos::setParentWnd(IMirrorWindow* mirrorWindow)
{
    m_ParentWnd = mirrorWindow;
    auto* object = dynamic_cast<QObject*>(mirrorWindow);
    m_ParentGuard = object;
    m_Guarded = object != nullptr;
}

// Only a window that was a QObject can be noticed as gone. Another kind is returned as it was set,
// so it has to outlive its use here.
IMirrorWindow* DlgMagPos::parentWnd() const
{
    if (m_Guarded && !m_ParentGuard) return nullptr;
    return m_ParentWnd;
}

// Gives 0 before loadNib has made the pop-up and also when nothing is selected (currentIndex -1).
int DlgMagPos::selected() const { return ValidPosition(outletPopup ? outletPopup->currentIndex() : 0); }

void DlgMagPos::loadNib(QDialog* window)
{
    window->setWindowTitle(QStringLiteral("ウインドウ設定"));
    MyBaseView* view = dialogs::InstallBaseView(window);
    m_MyBaseView = view;
    auto* layout = static_cast<QVBoxLayout*>(view->layout());
    auto* top = new QHBoxLayout;
    outletPopup = new QComboBox(view);
    outletPopup->setObjectName(QStringLiteral("outletPopup"));
    // The labels count from 1 while the settings count from 0: slot 0 reads 位置1.
    for (int i = 0; i < kMirrorPositions; ++i) outletPopup->addItem(QStringLiteral("位置%1").arg(i + 1));
    outletValidate = new QCheckBox(QStringLiteral("有効"), view);
    outletValidate->setObjectName(QStringLiteral("outletValidate"));
    top->addWidget(outletPopup);
    top->addWidget(outletValidate);
    layout->addLayout(top);
    outletPosText = new QLabel(view);
    outletPosText->setObjectName(QStringLiteral("outletPosText"));
    layout->addWidget(outletPosText);
    auto* buttons = new QHBoxLayout;
    auto* move = new QPushButton(QStringLiteral("この位置へ移動"), view);
    move->setObjectName(QStringLiteral("PosMove"));
    auto* save = new QPushButton(QStringLiteral("現在の位置を保存"), view);
    save->setObjectName(QStringLiteral("PosSave"));
    auto* ok = new QPushButton(QStringLiteral("OK"), view);
    ok->setObjectName(QStringLiteral("OK"));
    ok->setDefault(true);
    buttons->addWidget(move);
    buttons->addWidget(save);
    buttons->addStretch();
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    // activated and clicked come from the user only, so the setCurrentIndex and setChecked calls
    // that fill the dialog do not run the handlers.
    QObject::connect(outletPopup, &QComboBox::activated, outletPopup, [this] { OnPopup(); });
    QObject::connect(outletValidate, &QCheckBox::clicked, outletValidate, [this] { OnValidate(); });
    QObject::connect(move, &QPushButton::clicked, move, [this] { OnPosMove(); });
    QObject::connect(save, &QPushButton::clicked, save, [this] { OnPosSave(); });
    QObject::connect(ok, &QPushButton::clicked, ok, [this] { OnOk(); });
    // Above a magnifier that floats over every window.
    window->setWindowFlag(Qt::WindowStaysOnTopHint, true);
}

void DlgMagPos::awakeFromNib()
{
    // The repaired index is written back, so a stored 12 becomes 0 in the settings too.
    g_Screnvo.Mirror.CurPos = ValidPosition(g_Screnvo.Mirror.CurPos);
    outletPopup->setCurrentIndex(g_Screnvo.Mirror.CurPos);
    loadDialogStat(g_Screnvo.Mirror.CurPos);
}

void DlgMagPos::loadDialogStat(int i)
{
    i = ValidPosition(i);
    // The stored V flag is not consulted for position 0; the box is forced on and locked.
    if (i == 0) {
        outletValidate->setChecked(true);
        outletValidate->setEnabled(false);
    } else {
        outletValidate->setEnabled(true);
        outletValidate->setChecked(g_Screnvo.Mirror.V[i] != 0);
    }
    outletPosText->setText(MagPosText(i));
}

void DlgMagPos::OnPopup()
{
    g_Screnvo.Mirror.CurPos = selected();
    loadDialogStat(g_Screnvo.Mirror.CurPos);
}

void DlgMagPos::OnValidate()
{
    const int i = selected();
    // Position 0 stays usable whatever the box says.
    g_Screnvo.Mirror.V[i] = i == 0 || outletValidate->isChecked() ? 1 : 0;
}

void DlgMagPos::OnPosMove()
{
    const int i = selected();
    if (IMirrorWindow* w = parentWnd())
        w->setFrame(g_Screnvo.Mirror.X[i], g_Screnvo.Mirror.Y[i], g_Screnvo.Mirror.W[i], g_Screnvo.Mirror.H[i]);
}

void DlgMagPos::OnPosSave()
{
    IMirrorWindow* w = parentWnd();
    if (!w) return;
    const int i = selected();
    // frame() fills the four array elements in place. V is left alone, and loadDialogStat then
    // shows the new numbers.
    w->frame(g_Screnvo.Mirror.X[i], g_Screnvo.Mirror.Y[i], g_Screnvo.Mirror.W[i], g_Screnvo.Mirror.H[i]);
    loadDialogStat(i);
}

}  // namespace screnvo
