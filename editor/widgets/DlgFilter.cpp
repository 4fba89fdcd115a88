/*
 * Runs two settings dialogs whose edits go into the shared record while they are open: the picture
 * adjustments in DlgFilter and the noise filter in DlgNoizeF. In both, loadNib creates the widgets
 * and awakeFromNib takes a backup, shows the stored values and starts a poll; check boxes and the
 * popup act on a click, sliders through the poll. The poll compares sliders with the current
 * values kept in the dialog, so code that resets a slider must set those too. Cancel stops the
 * poll, writes the backup back and publishes.
 */
#include "DlgFilter.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include "DialogCommon.h"
#include "EditorConfig.h"
#include "EditorState.h"
#include "MyBaseView.h"
#include "SettingsDialogParts.h"

namespace zemcut {

// Item order is the stored m_NoiseArea: 0 for 3x3, 1 for 5x5, 2 for 7x7.
const char* const kNoiseAreaItems[3] = {"3x3 (通常のノイズ用)", "5x5 (大きめのノイズ用)", "7x7 (特大のノイズ用)"};

namespace {

// Ties one row's widget names to its two settings fields. The member pointers let one loop read
// and write all rows, so a new adjustment needs an entry in the table and a larger kCount.
struct tagAdjustment {
    const char* name;   // object name suffix
    const char* label;  // box title
    int32_t tagEditorConfig::*use;
    int32_t tagEditorConfig::*value;
};
// Row order is also the index into m_Check, m_Slider, m_Text, m_Cur and the two backup arrays.
const tagAdjustment kAdjustments[DlgFilter::kCount] = {
    {"Bright", "明るさ", &tagEditorConfig::m_BrightUse, &tagEditorConfig::m_Bright},
    {"Contrast", "コントラスト", &tagEditorConfig::m_ContrastUse, &tagEditorConfig::m_Contrast},
    {"Saturation", "彩度", &tagEditorConfig::m_SaturationUse, &tagEditorConfig::m_Saturation},
    {"Temp", "色温度", &tagEditorConfig::m_TempUse, &tagEditorConfig::m_Temp},
    {"Color", "色合い", &tagEditorConfig::m_ColorUse, &tagEditorConfig::m_Color},
};

// The range is set at creation because a later setValue is clamped to it; with QSlider's own 0 to
// 99 a stored -40 would become 0.
QSlider* MakeSlider(QWidget* parent, const QString& name, int lo, int hi)
{
    auto* s = new QSlider(Qt::Horizontal, parent);
    s->setObjectName(name);
    s->setRange(lo, hi);
    s->setMinimumWidth(220);
    return s;
}

QLabel* MakeText(QWidget* parent, const QString& name)
{
    auto* t = new QLabel(parent);
    t->setObjectName(name);
    t->setMinimumWidth(48);
    t->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return t;
}

}  // namespace

// ---- DlgFilter ----

void DlgFilter::loadNib(QDialog* window)
{
    MyBaseView* view = dialogs::InstallBaseView(window);
    auto* layout = static_cast<QVBoxLayout*>(view->layout());
    auto* grid = new QGridLayout();
    layout->addLayout(grid);
    for (int i = 0; i < kCount; ++i) {
        const QString n = QString::fromLatin1(kAdjustments[i].name);
        m_Check[i] = new QCheckBox(QString::fromUtf8(kAdjustments[i].label), view);
        m_Check[i]->setObjectName("m_Check" + n);
        m_Slider[i] = MakeSlider(view, "m_Slider" + n, -100, 100);
        m_Text[i] = MakeText(view, "m_Text" + n);
        grid->addWidget(m_Check[i], i, 0);
        grid->addWidget(m_Slider[i], i, 1);
        grid->addWidget(m_Text[i], i, 2);
        // clicked is sent for user clicks and not for setChecked, so awakeFromNib and onZero call
        // setEnable themselves.
        QObject::connect(m_Check[i], &QCheckBox::clicked, window, [this] { onCheckChange(); });
    }
    m_ButtonZero = MakeDialogButton(view, "リセット", "m_ButtonZero");
    AddDialogButtonRow(
        layout, window, m_ButtonOk, "OK", "m_ButtonOk", m_ButtonCancel, [this] { onOk(); }, [this] { okCancel(); },
        {m_ButtonZero});
    QObject::connect(m_ButtonZero, &QPushButton::clicked, window, [this] { onZero(); });
}

void DlgFilter::awakeFromNib()
{
    for (int i = 0; i < kCount; ++i) {
        // The dot and the index bind tighter than .*, which binds tighter than !=, so the row's
        // member pointer is picked first and the field it selects is compared.
        const bool on = m_Settings.*kAdjustments[i].use != 0;
        m_BackupF[i] = on ? 1 : 0;
        m_Check[i]->setChecked(on);
        m_Cur[i] = m_Backup[i] = m_Settings.*kAdjustments[i].value;
    }
    setPos();
    drawText();
    // Rewrites the use flags as 0 or 1 and publishes, so a stored 5 becomes 1 as soon as the
    // dialog opens.
    setEnable();
    m_Timer0 = StartDialogPoll(m_MyWindow(), [this] { onTimer0(); });
}

void DlgFilter::setPos()
{
    for (int i = 0; i < kCount; ++i) m_Slider[i]->setValue(m_Cur[i]);
}

void DlgFilter::drawText()
{
    for (int i = 0; i < kCount; ++i) m_Text[i]->setText(QString::asprintf("%d", m_Cur[i]));
}

// Does two jobs: greys rows by their boxes and writes the use flags, so a caller that wants just
// the look still publishes.
void DlgFilter::setEnable()
{
    for (int i = 0; i < kCount; ++i) {
        const bool on = m_Check[i]->isChecked();
        m_Slider[i]->setEnabled(on);
        m_Text[i]->setEnabled(on);
        m_Settings.*kAdjustments[i].use = on ? 1 : 0;
    }
    PublishEditorConfig();
}

void DlgFilter::onTimer0()
{
    bool changed = false;
    for (int i = 0; i < kCount; ++i) {
        // m_Cur is the last position handled: a move from 10 to 25 is seen once, and the next poll
        // compares 25 with 25.
        if (m_Slider[i]->value() == m_Cur[i]) continue;
        m_Cur[i] = m_Slider[i]->value();
        changed = true;
    }
    if (!changed) return;
    drawText();
    for (int i = 0; i < kCount; ++i) m_Settings.*kAdjustments[i].value = m_Cur[i];
    PublishEditorConfig();
    // The callback may be empty. It comes after the publish, when the new values are already out.
    if (m_DispCurFrame) m_DispCurFrame();
}

// Unlike the reset in DlgNoizeF, this also clears the check boxes. m_Cur goes to 0 with the
// sliders, so the next poll sees no change.
void DlgFilter::onZero()
{
    for (int i = 0; i < kCount; ++i) {
        m_Cur[i] = 0;
        m_Settings.*kAdjustments[i].value = 0;
        m_Settings.*kAdjustments[i].use = 0;
        m_Check[i]->setChecked(false);
    }
    PublishEditorConfig();
    setPos();
    drawText();
    setEnable();
}

// Stores nothing itself: setEnable and onTimer0 write edits as they handle them.
void DlgFilter::onOk()
{
    if (m_Timer0) m_Timer0->stop();
    okEnd();
}

void DlgFilter::okCancel()
{
    if (m_Timer0) m_Timer0->stop();
    for (int i = 0; i < kCount; ++i) {
        m_Settings.*kAdjustments[i].use = m_BackupF[i];
        m_Settings.*kAdjustments[i].value = m_Backup[i];
    }
    PublishEditorConfig();
    cancelEnd();
}

// ---- DlgNoizeF ----

void DlgNoizeF::loadNib(QDialog* window)
{
    MyBaseView* view = dialogs::InstallBaseView(window);
    auto* layout = static_cast<QVBoxLayout*>(view->layout());
    m_CheckUse = new QCheckBox(QString::fromUtf8("ノイズフィルタを使用する"), view);
    m_CheckUse->setObjectName("m_CheckUse");
    layout->addWidget(m_CheckUse);
    m_PopupArea = new QComboBox(view);
    m_PopupArea->setObjectName("m_PopupArea");
    layout->addWidget(m_PopupArea);
    auto* grid = new QGridLayout();
    layout->addLayout(grid);
    m_SliderStrength = MakeSlider(view, "m_SliderStrength", 0, 100);
    m_TextStrength = MakeText(view, "m_TextStrength");
    m_SliderEdge = MakeSlider(view, "m_SliderEdge", 0, 100);
    m_TextEdge = MakeText(view, "m_TextEdge");
    grid->addWidget(new QLabel(QString::fromUtf8("強さ"), view), 0, 0);
    grid->addWidget(m_SliderStrength, 0, 1);
    grid->addWidget(m_TextStrength, 0, 2);
    grid->addWidget(new QLabel(QString::fromUtf8("エッジ"), view), 1, 0);
    grid->addWidget(m_SliderEdge, 1, 1);
    grid->addWidget(m_TextEdge, 1, 2);
    m_ButtonDefault = MakeDialogButton(view, "標準値", "m_ButtonDefault");
    AddDialogButtonRow(
        layout, window, m_ButtonOk, "OK", "m_ButtonOk", m_ButtonCancel, [this] { onOk(); }, [this] { onCancel(); },
        {m_ButtonDefault});
    QObject::connect(m_CheckUse, &QCheckBox::clicked, window, [this] { onCheckChange(); });
    // activated is sent when the user picks an item, not for setCurrentIndex, so filling the popup
    // or onDefault does not run onPopupChange.
    QObject::connect(m_PopupArea, &QComboBox::activated, window, [this] { onPopupChange(); });
    QObject::connect(m_ButtonDefault, &QPushButton::clicked, window, [this] { onDefault(); });
}

void DlgNoizeF::awakeFromNib()
{
    m_BackupUse = static_cast<char>(m_Settings.m_NoiseUse & 0xFF);
    m_BackupArea = m_Settings.m_NoiseArea;
    m_BackupStrength = m_Settings.m_NoiseStrength;
    m_BackupEdge = m_Settings.m_NoiseEdge;
    m_CurStrength = m_Settings.m_NoiseStrength;
    m_CurEdge = m_Settings.m_NoiseEdge;
    // The items must be in place before setCurrentIndex, which selects nothing in an empty popup.
    m_PopupArea->clear();
    for (const char* item : kNoiseAreaItems) m_PopupArea->addItem(QString::fromUtf8(item));
    m_CheckUse->setChecked(m_Settings.m_NoiseUse != 0);
    // An area outside the three sizes selects none (the filter clamps it).
    m_PopupArea->setCurrentIndex(m_Settings.m_NoiseArea >= 0 && m_Settings.m_NoiseArea < 3 ? m_Settings.m_NoiseArea
                                                                                           : -1);
    setPos();
    drawText();
    setEnable();
    m_Timer0 = StartDialogPoll(m_MyWindow(), [this] { onTimer0(); });
}

void DlgNoizeF::setPos()
{
    m_SliderStrength->setValue(m_CurStrength);
    m_SliderEdge->setValue(m_CurEdge);
}

void DlgNoizeF::drawText()
{
    m_TextStrength->setText(QString::asprintf("%d", m_CurStrength));
    m_TextEdge->setText(QString::asprintf("%d", m_CurEdge));
}

// Changes just the look; the use flag is written in onCheckChange, so opening this dialog
// publishes nothing.
void DlgNoizeF::setEnable()
{
    const bool on = m_CheckUse->isChecked();
    m_PopupArea->setEnabled(on);
    m_SliderStrength->setEnabled(on);
    m_SliderEdge->setEnabled(on);
    m_ButtonDefault->setEnabled(on);
}

void DlgNoizeF::onCheckChange()
{
    m_Settings.m_NoiseUse = m_CheckUse->isChecked() ? 1 : 0;
    PublishEditorConfig();
    setEnable();
}

void DlgNoizeF::onPopupChange()
{
    // Index -1 means no item is chosen; the stored area then stays as it is.
    if (m_PopupArea->currentIndex() >= 0) m_Settings.m_NoiseArea = m_PopupArea->currentIndex();
    PublishEditorConfig();
}

void DlgNoizeF::onTimer0()
{
    if (m_SliderStrength->value() == m_CurStrength && m_SliderEdge->value() == m_CurEdge) return;
    m_CurStrength = m_SliderStrength->value();
    m_CurEdge = m_SliderEdge->value();
    drawText();
    m_Settings.m_NoiseStrength = m_CurStrength;
    m_Settings.m_NoiseEdge = m_CurEdge;
    PublishEditorConfig();
}

// The use flag stays as it is. setCurrentIndex does not trigger onPopupChange, so the area is
// written to the record directly.
void DlgNoizeF::onDefault()
{
    m_Settings.m_NoiseArea = 0;
    m_PopupArea->setCurrentIndex(0);
    m_Settings.m_NoiseStrength = m_CurStrength = 75;
    m_Settings.m_NoiseEdge = m_CurEdge = 75;
    PublishEditorConfig();
    setPos();
    drawText();
}

void DlgNoizeF::onOk()
{
    if (m_Timer0) m_Timer0->stop();
    okEnd();
}

void DlgNoizeF::onCancel()
{
    if (m_Timer0) m_Timer0->stop();
    // Going back through uint8_t undoes the sign of char: 200 is held as -56 where char is signed
    // and comes back as 200.
    m_Settings.m_NoiseUse = static_cast<uint8_t>(m_BackupUse);
    m_Settings.m_NoiseArea = m_BackupArea;
    m_Settings.m_NoiseStrength = m_BackupStrength;
    m_Settings.m_NoiseEdge = m_BackupEdge;
    PublishEditorConfig();
    cancelEnd();
}

}  // namespace zemcut
