/*
 * Edits the equalizer record live while the dialog is open. loadNib creates the widgets, then
 * awakeFromNib saves the opening values, fills the sliders and starts a poll that compares them
 * with m_CurDB. A difference found by onTimer0 goes to the labels, the record and the published
 * copy, so code that moves sliders itself must set m_CurDB too. onCancel writes the backup back,
 * while onOk leaves the gains as the poll stored them.
 */
#include "DlgEqualizer.h"

#include <QCheckBox>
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

namespace {

// Object names and caption of one value column; the row number in kBands is also the index into
// m_Slider, m_Text and m_EqualizerDB.
struct tagBand {
    const char* slider;
    const char* text;
    const char* label;
};
const tagBand kBands[DlgEqualizer::kValues] = {
    {"m_Slider31", "m_Text32", "31"},    {"m_Slider82", "m_Text82", "82"},          {"m_Slider125", "m_Text125", "125"},
    {"m_Slider250", "m_Text250", "250"}, {"m_Slider500", "m_Text500", "500"},       {"m_Slider1k", "m_Text1k", "1k"},
    {"m_Slider2k", "m_Text2k", "2k"},    {"m_Slider4k", "m_Text4k", "4k"},          {"m_Slider8k", "m_Text8k", "8k"},
    {"m_Slider16k", "m_Text16k", "16k"}, {"m_SliderBoost", "m_TextBoost", "Boost"},
};

}  // namespace

void DlgEqualizer::loadNib(QDialog* window)
{
    MyBaseView* view = dialogs::InstallBaseView(window);
    auto* layout = static_cast<QVBoxLayout*>(view->layout());
    m_CheckUse = new QCheckBox(QString::fromUtf8("イコライザを使用する"), view);
    m_CheckUse->setObjectName("m_CheckUse");
    layout->addWidget(m_CheckUse);
    auto* grid = new QGridLayout();
    layout->addLayout(grid);
    for (int i = 0; i < kValues; ++i) {
        m_Text[i] = new QLabel(view);
        m_Text[i]->setObjectName(kBands[i].text);
        m_Text[i]->setAlignment(Qt::AlignCenter);
        m_Text[i]->setMinimumWidth(44);
        m_Slider[i] = new QSlider(Qt::Vertical, view);
        m_Slider[i]->setObjectName(kBands[i].slider);
        m_Slider[i]->setMinimumHeight(160);
        auto* name = new QLabel(QString::fromLatin1(kBands[i].label), view);
        name->setAlignment(Qt::AlignCenter);
        const int col = i == kValues - 1 ? i + 1 : i;  // the boost apart
        grid->addWidget(m_Text[i], 0, col, Qt::AlignHCenter);
        grid->addWidget(m_Slider[i], 1, col, Qt::AlignHCenter);
        grid->addWidget(name, 2, col, Qt::AlignHCenter);
    }
    // Bands use columns 0 to 9 and the boost (i = 10) goes to column 11, so column 10 holds no
    // widget and this width is the gap.
    grid->setColumnMinimumWidth(kValues - 1, 16);
    m_ButtonZero = MakeDialogButton(view, "0dB", "m_ButtonZero");
    AddDialogButtonRow(
        layout, window, m_ButtonOk, "OK", "m_ButtonOk", m_ButtonCancel, [this] { onOk(); }, [this] { onCancel(); },
        {m_ButtonZero});
    QObject::connect(m_CheckUse, &QCheckBox::clicked, window, [this] { onCheckUse(); });
    QObject::connect(m_ButtonZero, &QPushButton::clicked, window, [this] { onZero(); });
}

void DlgEqualizer::awakeFromNib()
{
    m_BackupUse = static_cast<uint8_t>(m_Settings.m_EqualizerUse);
    for (int i = 0; i < kValues; ++i) m_BackupDB[i] = m_CurDB[i] = m_Settings.m_EqualizerDB[i];
    // Must come before setPos: a QSlider starts with the range 0 to 99 and would turn -6 into 0.
    for (QSlider* s : m_Slider) s->setRange(-18, 18);
    m_CheckUse->setChecked(m_Settings.m_EqualizerUse != 0);
    setPos();
    drawText();
    // Also writes the use flag and publishes, so opening the dialog already publishes once.
    setEnable();
    m_Timer0 = StartDialogPoll(m_MyWindow(), [this] { onTimer0(); });
}

void DlgEqualizer::setPos()
{
    for (int i = 0; i < kValues; ++i) m_Slider[i]->setValue(m_CurDB[i]);
}

void DlgEqualizer::drawText()
{
    for (int i = 0; i < kValues; ++i) m_Text[i]->setText(QString::asprintf("%ddB", m_CurDB[i]));
}

void DlgEqualizer::setEnable()
{
    const bool on = m_CheckUse->isChecked();
    m_Settings.m_EqualizerUse = on ? 1 : 0;
    PublishEditorConfig();
    for (QSlider* s : m_Slider) s->setEnabled(on);
    m_ButtonZero->setEnabled(on);
}

void DlgEqualizer::onTimer0()
{
    bool changed = false;
    for (int i = 0; i < kValues; ++i) {
        if (m_Slider[i]->value() == m_CurDB[i]) continue;
        m_CurDB[i] = m_Slider[i]->value();
        changed = true;
    }
    // An idle poll ends here, so nothing is published until a slider differs from m_CurDB.
    if (!changed) return;
    drawText();
    for (int i = 0; i < kValues; ++i) m_Settings.m_EqualizerDB[i] = m_CurDB[i];
    PublishEditorConfig();
}

void DlgEqualizer::onZero()
{
    // Cleared along with the record, so that after setPos the next poll finds slider and m_CurDB
    // equal.
    m_CurDB.fill(0);
    for (int i = 0; i < kValues; ++i) m_Settings.m_EqualizerDB[i] = 0;
    PublishEditorConfig();
    setPos();
    drawText();
}

void DlgEqualizer::onOk()
{
    m_Settings.m_EqualizerUse = m_CheckUse->isChecked() ? 1 : 0;
    PublishEditorConfig();
    if (m_Timer0) m_Timer0->stop();
    okEnd();
}

void DlgEqualizer::onCancel()
{
    // Stopped before the restore, so that no later poll can write slider positions over the backup
    // values.
    if (m_Timer0) m_Timer0->stop();
    for (int i = 0; i < kValues; ++i) m_Settings.m_EqualizerDB[i] = m_BackupDB[i];
    m_Settings.m_EqualizerUse = m_BackupUse;
    PublishEditorConfig();
    cancelEnd();
}

}  // namespace zemcut
