/*
 * Shows a caller's list in a popup and returns the index chosen, with an extended form that adds
 * speed and pitch. The base class builds the frame and calls loadExtra between the popup and the
 * button row, which is where DlgSelectEx inserts its controls. At opening awakeFromNib fills the
 * controls from the input members, so these must be set before the run. OK copies the controls to
 * the output members and then ends the dialog; the extended form may refuse and keep it open.
 */
#include "DlgSelect.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>
#include <cstdio>

#include "DialogCommon.h"
#include "DlgMessage.h"
#include "MyBaseView.h"

namespace zemcut {

// The limits in this text repeat those tested in DlgSelectEx::onOk; change both together.
const char kSpeedRangeMessage[] = "速度の数値を変更して下さい\n速度の数値は0.1〜100で指定します";

void DlgSelect::loadNib(QDialog* window)
{
    MyBaseView* view = dialogs::InstallBaseView(window);
    auto* layout = static_cast<QVBoxLayout*>(view->layout());
    m_TextComment = new QLabel(view);
    m_TextComment->setObjectName("m_TextComment");
    layout->addWidget(m_TextComment);
    m_PopupItem = new QComboBox(view);
    m_PopupItem->setObjectName("m_PopupItem");
    layout->addWidget(m_PopupItem);
    loadExtra(view);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    layout->addLayout(row);
    m_ButtonCancel = new QPushButton(QStringLiteral("キャンセル"), view);
    m_ButtonCancel->setObjectName("m_ButtonCancel");
    m_ButtonOk = new QPushButton(QStringLiteral("OK"), view);
    m_ButtonOk->setObjectName("m_ButtonOk");
    m_ButtonOk->setDefault(true);
    row->addWidget(m_ButtonCancel);
    row->addWidget(m_ButtonOk);
    QObject::connect(m_ButtonCancel, &QPushButton::clicked, window, [this] { onCancel(); });
    QObject::connect(m_ButtonOk, &QPushButton::clicked, window, [this] { onOk(); });
}

void DlgSelect::awakeFromNib()
{
    m_TextComment->setText(QString::fromUtf8(m_StrComment ? m_StrComment : ""));
    m_PopupItem->clear();
    // Single entries can be disabled only through the item model; should the cast give null,
    // entries stay selectable in the list.
    auto* model = qobject_cast<QStandardItemModel*>(m_PopupItem->model());
    int first = -1;
    for (int32_t i = 0; i < m_ItemNum && m_Item; ++i) {
        m_PopupItem->addItem(QString::fromUtf8(m_Item[i] ? m_Item[i] : ""));
        // The mask has 32 bits, so entries from 32 on count as disabled, and the test on i also
        // avoids an undefined shift. With three items and a mask of 6, entry 0 is greyed and first
        // becomes 1.
        const bool enabled = i < 32 && (m_ItemEnabled >> i) & 1u;
        if (model && !enabled) model->item(i)->setEnabled(false);
        if (enabled && first < 0) first = i;
    }
    // Entry 0, unless it cannot be chosen.
    m_PopupItem->setCurrentIndex(first < 0 ? 0 : first);
    // An empty list or one with nothing enabled leaves first at -1, and then only cancelling is
    // possible.
    m_ButtonOk->setEnabled(first >= 0);
    m_MyWindow()->setWindowTitle(QString::fromUtf8(m_StrTitle ? m_StrTitle : ""));
}

void DlgSelect::onOk()
{
    m_SelectedNo = m_PopupItem->currentIndex();
    okEnd();
}

// ---------------------------------------------------------------------------

void DlgSelectEx::loadExtra(QWidget* view)
{
    auto* layout = static_cast<QVBoxLayout*>(view->layout());
    auto* row = new QHBoxLayout();
    m_CheckSpeed = new QCheckBox(QStringLiteral("速度を変更する"), view);
    m_CheckSpeed->setObjectName("m_CheckSpeed");
    m_EditSpeed = new QLineEdit(view);
    m_EditSpeed->setObjectName("m_EditSpeed");
    row->addWidget(m_CheckSpeed);
    row->addWidget(m_EditSpeed);
    row->addWidget(new QLabel(QStringLiteral("倍"), view));
    layout->addLayout(row);
    m_CheckPitch = new QCheckBox(QStringLiteral("音程を維持する"), view);
    m_CheckPitch->setObjectName("m_CheckPitch");
    layout->addWidget(m_CheckPitch);
    // Unlike clicked, toggled also fires when code changes the box.
    QObject::connect(m_CheckSpeed, &QCheckBox::toggled, m_CheckSpeed, [this](bool) { onSpeed(); });
}

void DlgSelectEx::awakeFromNib()
{
    DlgSelect::awakeFromNib();
    m_CheckSpeed->setChecked(false);
    m_CheckPitch->setChecked(false);
    m_EditSpeed->setText(QStringLiteral("2.00"));
    m_CheckPitch->setVisible(m_UseAudio != 0);
    // Called directly because setChecked(false) on a box that is already clear emits no toggled
    // signal.
    setupEnable();
}

void DlgSelectEx::setupEnable()
{
    const bool on = m_CheckSpeed->isChecked();
    m_EditSpeed->setEnabled(on);
    m_CheckPitch->setEnabled(on);
}

void DlgSelectEx::onOk()
{
    // Repeats the base class's line instead of calling its onOk, which would end the dialog before
    // the speed is checked.
    m_SelectedNo = m_PopupItem->currentIndex();
    m_UseSpeed = m_CheckSpeed->isChecked() ? 1 : 0;
    // A hidden pitch box is never on: the output has no sound to keep.
    m_UsePitch = m_UseAudio && m_CheckPitch->isChecked() ? 1 : 0;
    // With the speed change off the field is not read, so bad text in it does not block OK.
    if (m_UseSpeed) {
        const QByteArray text = m_EditSpeed->text().toUtf8();
        double v = m_Speed;
        // Takes a leading number and ignores what follows: "1.5x" gives 1.5. Text without a number
        // leaves m_Speed as it was, and its initial 0.0 is then refused by the range test.
        if (std::sscanf(text.constData(), "%lf", &v) == 1) m_Speed = v;
        // Written so that a speed that is not a number is refused too.
        if (!(m_Speed >= 0.1 && m_Speed <= 100.0)) {
            MessageBox(m_MyWindow(), kSpeedRangeMessage, 1);
            // The outputs written so far stay set, which is why they count only after a run that
            // ended with OK; the next press writes them again.
            return;
        }
    }
    okEnd();
}

}  // namespace zemcut
