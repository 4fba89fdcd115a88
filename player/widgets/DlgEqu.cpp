/*
 * Edits the equalizer live: moving a slider, choosing a preset or toggling the switch writes to
 * the sound settings at once, so the change applies while the dialog is open. awakeFromNib keeps a
 * copy of the switch and the gains, and cancelEnd writes it back. The preset list is separate: its
 * edits are saved straight away and cancelEnd does not undo them. Pop-up items follow m_Preset
 * index by index, and the last entry is the custom one, selected whenever a slider is moved by
 * hand. Questions and file commands run on dialog threads, which go back to the main thread to
 * touch controls and presets.
 */
#include "DlgEqu.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <cstdio>
#include <cstring>
#include <memory>

#include "CnvDlgParts.h"
#include "DlgMessage.h"
#include "FilePanels.h"
#include "MyBaseView.h"
#include "PlayerConfig.h"
#include "PlayerState.h"
#include "SmallDialogs.h"

namespace zemplayer {

namespace {

// Caption i belongs to slider i and to gain i in the settings and presets, so the order here must
// match those arrays. "Boost" is handled like the other bands.
constexpr const char* kBandNames[DlgEqu::kBands] = {"32", "64", "125", "250", "500",  "1k",
                                                    "2k", "4k", "8k",  "16k", "Boost"};

QString DbText(int db) { return QString::asprintf("%ddB", db); }

// The name as the settings field holds it: cut to 127 bytes at a character
// boundary.
std::string SettingsName(const char* name)
{
    char cut[sizeof tagSoundSettings::m_EqualizerName];
    CopyEqualizerName(cut, sizeof cut, name);
    return cut;
}

}  // namespace

DlgEqu::DlgEqu(std::string presetPath, int dialogStyle)
    : m_PresetPath(std::move(presetPath)), m_DialogStyle(dialogStyle)
{
}

void DlgEqu::loadNib(QDialog* window)
{
    QGridLayout* grid = cnvdlg::BaseGrid(this, window);
    QWidget* v = m_MyBaseView;
    m_CheckUse = new QCheckBox(QStringLiteral("イコライザを使う"), v);
    m_PopupType = new QComboBox(v);
    m_ButtonRegist = new QPushButton(QStringLiteral("登録"), v);
    grid->addWidget(m_CheckUse, 0, 0, 1, 3);
    grid->addWidget(m_PopupType, 0, 3, 1, 5);
    grid->addWidget(m_ButtonRegist, 0, 8, 1, 3);
    // The index i ties together the column, caption, slider and label. The slider range is set
    // later, in awakeFromNib.
    for (int i = 0; i < kBands; ++i) {
        auto* slider = new QSlider(Qt::Vertical, v);
        slider->setMinimumHeight(160);
        auto* label = new QLabel(v);
        label->setAlignment(Qt::AlignCenter);
        label->setMinimumWidth(40);
        auto* band = new QLabel(QString::fromUtf8(kBandNames[i]), v);
        band->setAlignment(Qt::AlignCenter);
        grid->addWidget(label, 1, i, Qt::AlignHCenter);
        grid->addWidget(slider, 2, i, Qt::AlignHCenter);
        grid->addWidget(band, 3, i, Qt::AlignHCenter);
        m_Slidertbl[static_cast<size_t>(i)] = slider;
        m_Stringtbl[static_cast<size_t>(i)] = label;
        QObject::connect(slider, &QSlider::valueChanged, window, [this] { onSlider(); });
    }
    auto* tools = new QHBoxLayout();
    m_ButtonInput = new QPushButton(QStringLiteral("読み込み..."), v);
    m_ButtonOutput = new QPushButton(QStringLiteral("保存..."), v);
    m_ButtonInit = new QPushButton(QStringLiteral("初期状態"), v);
    m_ButtonCancel = new QPushButton(QStringLiteral("キャンセル"), v);
    m_ButtonOk = new QPushButton(QStringLiteral("OK"), v);
    m_ButtonOk->setDefault(true);
    for (QPushButton* b : {m_ButtonInput, m_ButtonOutput, m_ButtonInit}) tools->addWidget(b);
    tools->addStretch(1);
    tools->addWidget(m_ButtonCancel);
    tools->addWidget(m_ButtonOk);
    grid->addLayout(tools, 4, 0, 1, kBands);
    QObject::connect(m_CheckUse, &QCheckBox::toggled, window, [this] { onCheckUse(); });
    // activated: only the user's choice, not the dialog's own selections.
    QObject::connect(m_PopupType, &QComboBox::activated, window, [this] { onPopupType(); });
    QObject::connect(m_ButtonRegist, &QPushButton::clicked, window, [this] { onButtonRegist(); });
    QObject::connect(m_ButtonInput, &QPushButton::clicked, window, [this] { onButtonInput(); });
    QObject::connect(m_ButtonOutput, &QPushButton::clicked, window, [this] { onButtonOutput(); });
    QObject::connect(m_ButtonInit, &QPushButton::clicked, window, [this] { onButtonInit(); });
    QObject::connect(m_ButtonOk, &QPushButton::clicked, window, [this] { onOk(); });
    QObject::connect(m_ButtonCancel, &QPushButton::clicked, window, [this] { onCancel(); });
}

void DlgEqu::awakeFromNib()
{
    // When the preset file cannot be loaded, the built-in list is used in memory; it is not
    // written to the file here.
    if (LoadPreset(m_PresetPath.c_str()) == 0) InitPreset();
    // The settings as the writers left them (the command thread resets the
    // equalizer when a file with its own settings opens).
    const tagSoundSettings sound = LockedSoundSettings();
    int select = 0;
    for (int i = 0; i < m_PresetDataNum(); ++i) {
        // The preset's name is cut the same way as the stored one before comparing; otherwise a
        // name longer than the settings field would never match. The first match wins, and without
        // one entry 0 is selected.
        if (SettingsName(m_Preset[static_cast<size_t>(i)].name) == sound.m_EqualizerName) {
            select = i;
            break;
        }
    }
    fillPopup(select);
    // Setting the controls emits the same signals as a user's change. Without this flag, onSlider
    // would jump to the custom entry and write gains from sliders that are only partly filled.
    m_Filling = true;
    m_CheckUse->setChecked(sound.m_EqualizerOn != 0);
    m_Backup_Enable = sound.m_EqualizerOn;
    for (int i = 0; i < kBands; ++i) {
        const double gain = sound.m_EqualizerGain[i];
        // The backup keeps the exact gain, while the slider holds whole tenths: 6.25 dB becomes
        // 62. Cancel can therefore restore 6.25, which the slider could not give back.
        m_Backup_DB[i] = gain;
        QSlider* s = m_Slidertbl[static_cast<size_t>(i)];
        // The range comes before the value because a slider clamps its value to the current range.
        // Units are tenths of a dB, so the ends are -18 and +18 dB.
        s->setRange(-180, 180);
        s->setTracking(true);
        s->setValue(static_cast<int>(gain * 10));
        m_Stringtbl[static_cast<size_t>(i)]->setText(DbText(static_cast<int>(gain)));
    }
    m_Filling = false;
    updateButton();
    // onCheckUse returned early while filling, so the enabled state has to be set here.
    updateEnable();
}

int64_t DlgEqu::doDialog(QWidget* parent, bool useModal)
{
    // Nothing is stored after the run, since onOk and cancelEnd have already written the settings.
    return MyModalDialog::doDialog(parent, useModal) != 0 ? 1 : 0;
}

// The settings are written by the ending methods themselves, so a modeless
// run started on the main thread (which returns at once) ends the same way.
void DlgEqu::onOk()
{
    updateConfig();
    okEnd();
}

void DlgEqu::cancelEnd()
{
    ChangeSoundSettings([this](tagPlayerConfig& config) {
        config.m_Sound.m_EqualizerOn = m_Backup_Enable;
        // Copies raw bytes, so m_Backup_DB and m_EqualizerGain must keep the same element type and
        // band order.
        std::memcpy(config.m_Sound.m_EqualizerGain, m_Backup_DB, sizeof m_Backup_DB);
    });
    MyModalDialog::cancelEnd();
}

int DlgEqu::LoadPreset(const char* path) { return LoadEqualizerPresets(path, &m_Preset) ? 1 : 0; }

int DlgEqu::SavePreset(const char* path) { return SaveEqualizerPresets(path, m_Preset) ? 1 : 0; }

void DlgEqu::InitPreset() { m_Preset = BuiltinEqualizerPresets(); }

// Writes the switch, the gains and the preset name in one change. It reads the controls, so it
// belongs on the main thread. The name is stored here and not on each slider move or preset
// choice; with nothing selected (index -1) the old name stays.
void DlgEqu::updateConfig()
{
    const int sel = m_PopupType->currentIndex();
    const bool on = m_CheckUse->isChecked();
    ChangeSoundSettings([this, sel, on](tagPlayerConfig& config) {
        tagSoundSettings& sound = config.m_Sound;
        gainsFromSliders(sound);
        if (sel >= 0 && sel < m_PresetDataNum())
            CopyEqualizerName(sound.m_EqualizerName, sizeof sound.m_EqualizerName,
                              m_Preset[static_cast<size_t>(sel)].name);
        sound.m_EqualizerOn = on ? 1 : 0;
    });
}

void DlgEqu::fillPopup(int select)
{
    m_PopupType->clear();
    for (const auto& p : m_Preset)
        m_PopupType->addItem(QString::fromUtf8(p.name, static_cast<int>(strnlen(p.name, 255))));
    m_PopupType->setCurrentIndex(select);
}

void DlgEqu::setSlidersFromPreset(int index)
{
    if (index < 0 || index >= m_PresetDataNum()) return;
    const tagEqualizerPreset& p = m_Preset[static_cast<size_t>(index)];
    // Holds back onSlider while the bands are set one by one; otherwise the first change would
    // move the pop-up to the custom entry. Callers write the resulting gains themselves.
    m_Filling = true;
    for (int i = 0; i < kBands; ++i) {
        m_Slidertbl[static_cast<size_t>(i)]->setValue(static_cast<int>(p.gain[i] * 10));
        m_Stringtbl[static_cast<size_t>(i)]->setText(DbText(static_cast<int>(p.gain[i])));
    }
    m_Filling = false;
}

void DlgEqu::setLabels()
{
    // Integer division drops the tenths toward zero: 62 shows "6dB" and -62 shows "-6dB", although
    // 6.2 and -6.2 are stored.
    for (int i = 0; i < kBands; ++i)
        m_Stringtbl[static_cast<size_t>(i)]->setText(DbText(m_Slidertbl[static_cast<size_t>(i)]->value() / 10));
}

void DlgEqu::gainsFromSliders(tagSoundSettings& sound) const
{
    for (int i = 0; i < kBands; ++i) sound.m_EqualizerGain[i] = m_Slidertbl[static_cast<size_t>(i)]->value() / 10.0;
}

void DlgEqu::updateButton()
{
    // One button serves two actions. On the custom entry, the last one, it registers the current
    // sliders; on any other entry it deletes that preset. onButtonRegist makes the same test, so
    // the two must change together.
    const bool custom = m_PopupType->currentIndex() == m_PresetDataNum() - 1;
    m_ButtonRegist->setText(custom ? QStringLiteral("登録") : QStringLiteral("削除"));
}

// The switch itself, OK and Cancel are left out, so the equalizer can be turned on again and the
// dialog ended.
void DlgEqu::updateEnable()
{
    const bool on = m_CheckUse->isChecked();
    for (QWidget* w :
         std::initializer_list<QWidget*>{m_PopupType, m_ButtonRegist, m_ButtonInput, m_ButtonOutput, m_ButtonInit})
        w->setEnabled(on);
    for (QSlider* s : m_Slidertbl) s->setEnabled(on);
}

void DlgEqu::onCheckUse()
{
    if (m_Filling) return;
    const bool on = m_CheckUse->isChecked();
    ChangeSoundSettings([on](tagPlayerConfig& config) { config.m_Sound.m_EqualizerOn = on ? 1 : 0; });
    updateEnable();
    updateButton();
}

void DlgEqu::onPopupType()
{
    // The sliders are set silently first, then all gains go to the settings in a single change.
    setSlidersFromPreset(m_PopupType->currentIndex());
    ChangeSoundSettings([this](tagPlayerConfig& config) { gainsFromSliders(config.m_Sound); });
    updateButton();
}

void DlgEqu::onSlider()
{
    if (m_Filling) return;
    // Moves to the custom entry, because the sliders no longer match the chosen preset. This does
    // not emit activated, so onPopupType does not run and overwrite the user's slider position.
    m_PopupType->setCurrentIndex(m_PresetDataNum() - 1);
    setLabels();
    ChangeSoundSettings([this](tagPlayerConfig& config) { gainsFromSliders(config.m_Sound); });
    updateButton();
}

bool DlgEqu::ask(const char* text) const
{
    return ShowMessageBox(nullptr, text, 2, IsModalDialogStyle(m_DialogStyle)) == 1;
}

void DlgEqu::onButtonRegist()
{
    // Remembers the entry at the time of the click; the deletion runs later on another thread,
    // after a question, and must act on this entry.
    m_CurSel = m_PopupType->currentIndex();
    // shared_from_this needs the dialog to be owned by a shared pointer and throws otherwise. The
    // captured self keeps the object alive until the thread has finished, even if the window
    // closes first.
    auto self = std::static_pointer_cast<DlgEqu>(shared_from_this());
    if (m_CurSel == m_PresetDataNum() - 1)
        startDlgThread(m_MyBaseView, [self] { self->RegistOnDialogThread(); });
    else
        startDlgThread(m_MyBaseView, [self] { self->DeleteOnDialogThread(); });
}

void DlgEqu::onButtonInput()
{
    auto self = std::static_pointer_cast<DlgEqu>(shared_from_this());
    startDlgThread(m_MyBaseView, [self] { self->InputOnDialogThread(); });
}

void DlgEqu::onButtonOutput()
{
    auto self = std::static_pointer_cast<DlgEqu>(shared_from_this());
    startDlgThread(m_MyBaseView, [self] { self->OutputOnDialogThread(); });
}

void DlgEqu::onButtonInit()
{
    auto self = std::static_pointer_cast<DlgEqu>(shared_from_this());
    startDlgThread(m_MyBaseView, [self] { self->InitOnDialogThread(); });
}

void DlgEqu::RegistOnDialogThread()
{
    const bool modal = IsModalDialogStyle(m_DialogStyle);
    // Repeats until a name is accepted or the input dialog is cancelled. Each round opens a new,
    // empty input dialog.
    for (;;) {
        auto input = std::make_shared<DlgAdrInput>();
        input->m_StringTitle = QStringLiteral("登録");
        input->m_StringLabel = QStringLiteral("登録名");
        if (input->doDialog(nullptr, modal) == 0) return;
        const std::string name = input->m_StringEdit.toUtf8().toStdString();
        // The settings field holds 127 bytes and the file needs one: a name
        // outside that could not be chosen again or written.
        if (name.empty() || name.size() > kEqualizerNameMax) {
            ShowMessageBox(nullptr, "登録名は1〜127バイトで入力して下さい", 1, modal);
            continue;
        }
        bool used = false;
        // The duplicate check and the insertion share one main-thread step, so the list cannot
        // change between them. The wait also keeps the captured locals valid.
        exeMainThreadOperationWithWait([this, &name, &used] {
            for (const auto& p : m_Preset)
                if (name == p.name) used = true;
            if (used) return;
            // The zero fill ends the name, since the memcpy below copies no terminator.
            tagEqualizerPreset added = {};
            std::memcpy(added.name, name.data(), name.size());
            for (int i = 0; i < kBands; ++i) added.gain[i] = m_Slidertbl[static_cast<size_t>(i)]->value() / 10.0;
            // Inserts before the custom entry so that it stays last. With 5 entries the new preset
            // takes index 4 and the custom entry moves to 5; the pop-up selects 4 and the button
            // changes to "削除".
            const int at = m_PresetDataNum() - 1;
            m_Preset.insert(m_Preset.begin() + at, added);
            fillPopup(at);
            saveUserFile();
            updateButton();
        });
        if (!used) return;
        ShowMessageBox(nullptr, "入力された登録名は既に使われています\n\n登録名を変更して下さい", 1, modal);
    }
}

void DlgEqu::DeleteOnDialogThread()
{
    std::string name;
    // The name is copied on the main thread, where the list is changed, so the question can be
    // shown from this thread without touching m_Preset.
    exeMainThreadOperationWithWait([this, &name] {
        if (m_CurSel >= 0 && m_CurSel < m_PresetDataNum()) name = m_Preset[static_cast<size_t>(m_CurSel)].name;
    });
    char text[512];
    std::snprintf(text, sizeof text, "%sの登録を削除します", name.c_str());
    if (!ask(text)) return;
    exeMainThreadOperationWithWait([this] {
        // The custom entry is never deleted: it is never the selection here.
        if (m_CurSel < 0 || m_CurSel >= m_PresetDataNum() - 1) return;
        m_Preset.erase(m_Preset.begin() + m_CurSel);
        // After the erase, the same index holds the following entry. Of 5 entries, deleting index
        // 3 selects the custom entry, which has moved from 4 to 3, so the index stays valid.
        fillPopup(m_CurSel);
        saveUserFile();
        updateButton();
    });
}

void DlgEqu::InputOnDialogThread()
{
    if (!ask("プリセット登録を外部ファイルから読み込みます")) return;
    // Two flags tell a closed file panel, which stays silent, from a chosen file that failed to
    // load, which is reported after the main-thread step.
    bool chosen = false;
    bool loaded = false;
    exeMainThreadOperationWithWait([this, &chosen, &loaded] {
        char path[kPanelPathBytes] = "";
        const char* types[] = {"zemeq", nullptr};
        if (!OpenFilePanelTypes("プリセット登録(*.zemeq)の読み込み", "開く", path, types)) return;
        chosen = true;
        if (LoadPreset(path) == 0) return;
        loaded = true;
        // The pop-up and the sliders are set to entry 0 before updateConfig, which reads both to
        // store the name and the gains.
        fillPopup(0);
        saveUserFile();
        setSlidersFromPreset(0);
        updateButton();
        updateConfig();
    });
    if (chosen && !loaded) ShowMessageBox(nullptr, "読み込みに失敗しました", 1, IsModalDialogStyle(m_DialogStyle));
}

void DlgEqu::OutputOnDialogThread()
{
    if (!ask("プリセット登録を外部ファイルに保存します")) return;
    char path[kPanelPathBytes] = "";
    std::vector<tagEqualizerPreset> list;
    bool chosen = false;
    exeMainThreadOperationWithWait([this, &path, &list, &chosen] {
        chosen = SaveFilePanel("新しいプリセット登録.zemeq", path) != 0;
        // Takes a copy of the list on the main thread, so the file is written on this thread
        // without blocking the controls or sharing m_Preset.
        list = m_Preset;
    });
    // A failed export is not reported, as before: the old file, if any,
    // stays whole.
    if (chosen) SaveEqualizerPresets(path, list);
}

void DlgEqu::InitOnDialogThread()
{
    if (!ask("プリセット登録を初期状態に戻します")) return;
    // Replaces the whole list, registered presets included, and saves it at once. Then entry 0 is
    // selected and applied in the same order as after an import.
    exeMainThreadOperationWithWait([this] {
        InitPreset();
        fillPopup(0);
        saveUserFile();
        setSlidersFromPreset(0);
        updateButton();
        updateConfig();
    });
}

}  // namespace zemplayer
