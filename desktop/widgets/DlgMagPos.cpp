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
#include "ScrenvoGlobals.h"
#include "Tools.h"

namespace screnvo {

namespace {
// A damaged Mirror_CurPos never indexes past the tables.
int ValidPosition(int i) { return i >= 0 && i < kMirrorPositions ? i : 0; }
}  // namespace

QString MagPosText(int i)
{
    i = ValidPosition(i);
    return QString::asprintf("位置: (%d,%d) サイズ: %dx%d", int(Mirror_X[i]), int(Mirror_Y[i]), int(Mirror_W[i]),
                             int(Mirror_H[i]));
}

int64_t DlgMagPos::doDialog(IMirrorWindow* mirrorWindow, bool useModal)
{
    setParentWnd(mirrorWindow);
    return run(useModal);
}

void DlgMagPos::setParentWnd(IMirrorWindow* mirrorWindow)
{
    m_ParentWnd = mirrorWindow;
    auto* object = dynamic_cast<QObject*>(mirrorWindow);
    m_ParentGuard = object;
    m_Guarded = object != nullptr;
}

IMirrorWindow* DlgMagPos::parentWnd() const
{
    if (m_Guarded && !m_ParentGuard) return nullptr;
    return m_ParentWnd;
}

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
    Mirror_CurPos = ValidPosition(Mirror_CurPos);
    outletPopup->setCurrentIndex(Mirror_CurPos);
    loadDialogStat(Mirror_CurPos);
}

void DlgMagPos::loadDialogStat(int i)
{
    i = ValidPosition(i);
    if (i == 0) {
        outletValidate->setChecked(true);
        outletValidate->setEnabled(false);
    } else {
        outletValidate->setEnabled(true);
        outletValidate->setChecked(Mirror_V[i] != 0);
    }
    outletPosText->setText(MagPosText(i));
}

void DlgMagPos::OnPopup()
{
    Mirror_CurPos = selected();
    loadDialogStat(Mirror_CurPos);
}

void DlgMagPos::OnValidate()
{
    const int i = selected();
    // Position 0 stays usable whatever the box says.
    Mirror_V[i] = i == 0 || outletValidate->isChecked() ? 1 : 0;
}

void DlgMagPos::OnPosMove()
{
    const int i = selected();
    if (IMirrorWindow* w = parentWnd()) w->setFrame(Mirror_X[i], Mirror_Y[i], Mirror_W[i], Mirror_H[i]);
}

void DlgMagPos::OnPosSave()
{
    IMirrorWindow* w = parentWnd();
    if (!w) return;
    const int i = selected();
    w->frame(Mirror_X[i], Mirror_Y[i], Mirror_W[i], Mirror_H[i]);
    loadDialogStat(i);
}

}  // namespace screnvo
