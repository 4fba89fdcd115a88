#pragma once
// DlgCapture: the recording dialog shown before every screen or window
// recording. It edits a copy of the recording settings (target, area,
// frame rate, quality, sound input with boost and volume, output path and
// date stamp, ZEM or MP4 with its codec, only-preview, leaving Screnvo's
// own windows out) and opens DlgCaptureEx for the rest. While it is open
// the chosen sound input is metered live (never played): an input device,
// or "内部音声" (the computer's own sound), both captured by RecordEx.
//
// Threads: doDialog and RunRecordingDialog from any thread (a dialog
// thread); everything else on the main thread. RecordEx's capture thread
// only copies a block and posts it to the main thread.

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "MyModalDialog.h"
#include "RingBuf.h"
#include "SettingsRecords.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSlider;
class RecordEx;

namespace screnvo {

class LevelMeterView;

// What the dialog needs of the controller. Set by the program (and tests);
// an empty member answers as its comment says.
struct tagDlgCaptureLinks {
    // The catalog name of each display of the display table, in table
    // order; empty text for a display the catalog does not hold. Empty: no
    // display (only "指定ウインドウ").
    std::function<std::vector<std::string>()> displayNames;
    // Whether "内部音声" is offered (a sound server answers). Empty:
    // InternalAudioAvailable().
    std::function<bool()> systemSound;
    // Whether the recording can leave the program's own windows out; the
    // box is hidden when not. Empty: the screen layer's answer.
    std::function<bool()> exclusionAvailable;
    // The user's desktop folder (the default output path). Empty: $HOME/Desktop.
    std::function<std::string()> desktopFolder;
    // Basic_WindowBkType (the options dialog is modal for style 4). Empty: 0.
    std::function<int()> dialogStyle;
    // The names of the sound input devices. Empty: the audio layer's
    // capture devices (tests give a list of their own).
    std::function<std::vector<std::string>()> inputDevices;
};
tagDlgCaptureLinks& DlgCaptureLinks();

class DlgCapture : public MyModalDialog {
public:
    static constexpr const char* kWindowItem = "指定ウインドウ";
    static constexpr const char* kDefaultInputItem = "規定の入力デバイス";
    static constexpr const char* kSystemSoundItem = "内部音声";
    static constexpr const char* kFrameRateText = "フレームレートを正しく入力して下さい。\n(1〜60を入力して下さい)";
    static constexpr const char* kQualityText = "品質値を正しく入力して下さい。\n(0〜100を入力して下さい)";
    static constexpr const char* kToMp4Text = "ファイルの拡張子と品質値をMP4形式用に変更します";
    static constexpr const char* kToZemText = "ファイルの拡張子と品質値をZEM形式用に変更します";
    // 100 ms of the meter's 44100 Hz stereo 16-bit sound.
    static constexpr int32_t kMeterRingBytes = 192000;

    DlgCapture();
    ~DlgCapture() override;

    const tagRecMode& m_RecMode() const { return m_Mode; }
    void setM_RecMode(const tagRecMode& mode) { m_Mode = mode; }

    // Runs the dialog, then stops the meter; 1 after OK.
    int64_t doDialog(QWidget* parent, bool useModal) override;
    int64_t doModal(QWidget* parent) override { return doDialog(parent, true); }

    // Actions.
    void onRec();
    void onCancel() { cancelEnd(); }
    void onDefault();
    void onRef();
    void onSetupEx();
    void onZEM();
    void onZEMType();
    void onModeChange() { setupEnable(); }
    void onCheckAudio();
    void onAudioChange();
    void onBoostChange();
    void onVolume();
    void windowWillClose() override;

    void setupEnable();
    void setupAudio();
    void stopAudio();
    // Interleaved 16-bit PCM at m_AudSrcFreq and m_AudSrcCh into the meter
    // ring (a block that does not fit is dropped); the meter shows the
    // highest left and right level of the whole 100 ms blocks read. NULL
    // PCM or sound off: 0 and 0.
    void drawLevel(const uint8_t* pcm, int32_t len);
    // The path text cut at the last "." of its file name, with `ext`.
    static QString ChangeFileExt(const QString& path, const QString& ext);
    void changeFileExt(const QString& ext);

    // The options dialog's run on the dialog thread.
    void DlgThread_SetupEx();

    QComboBox* m_PopupMode = nullptr;
    QCheckBox* m_CheckArea = nullptr;
    QLineEdit* m_TextFPS = nullptr;
    QLineEdit* m_TextQuality = nullptr;
    QCheckBox* outletCheckAudio = nullptr;
    QComboBox* outletAudio = nullptr;
    QComboBox* outletBoost = nullptr;
    QSlider* outletVolume = nullptr;
    LevelMeterView* outletLevel = nullptr;
    QLineEdit* m_TextPath = nullptr;
    QCheckBox* m_CheckDate = nullptr;
    QCheckBox* m_CheckZEM = nullptr;
    QComboBox* m_PopupZEM = nullptr;
    QCheckBox* m_CheckZEM3 = nullptr;
    QCheckBox* m_CheckADPCM = nullptr;
    QCheckBox* m_CheckOnlyPreview = nullptr;
    QCheckBox* m_CheckExcludeMonitor = nullptr;
    QPushButton* m_ButtonRec = nullptr;
    QPushButton* m_ButtonCancel = nullptr;
    QPushButton* m_ButtonDefault = nullptr;
    QPushButton* m_ButtonRef = nullptr;
    QPushButton* m_ButtonSetupEx = nullptr;

    // What the meter captures: the device title handed to RecordEx, the
    // system sound, or nothing (sound off or no capture). Tests read it.
    enum class Meter { None, Device, SystemSound };
    Meter meterSource() const { return m_Meter; }
    const std::string& meterDevice() const { return m_MeterDevice; }
    int32_t displayCount() const { return m_DisplayCount; }
    // The options dialog the next onSetupEx runs (tests drive it); made
    // afresh when empty.
    std::shared_ptr<class DlgCaptureEx> m_NextSetupEx;

protected:
    void loadNib(QDialog* window) override;
    void awakeFromNib() override;
    QString className() const override { return QStringLiteral("DlgCapture"); }

private:
    static void OnSound(void* owner, const uint8_t* block, int32_t bytes);
    void setQuality(int32_t quality);
    bool zemDctPlus() const;

    tagRecMode m_Mode;
    int32_t m_DisplayCount = 0;
    std::vector<std::string> m_AudioDevices;
    std::unique_ptr<RecordEx> m_Record;
    Meter m_Meter = Meter::None;
    std::string m_MeterDevice;
    bool m_DefaultInput = false;            // the meter follows the default input
    std::string m_DefaultInputName;         // the default input when the meter started
    class QTimer* m_DefaultPoll = nullptr;  // 100 ms: has the default input changed?
    // The poll reaches the dialog only while this lives (the window, which
    // owns the timer, is deleted later than the dialog).
    std::shared_ptr<DlgCapture*> m_Self;
    CRingBuf m_AudioLevelRingBuf;
    std::vector<uint8_t> m_DrawLevelWrk;
    int32_t m_AudSrcFreq = 44100;
    int32_t m_AudSrcCh = 2;
    // Blocks posted by the capture thread reach this dialog only while the
    // token they hold is the current one; stopAudio replaces it.
    std::shared_ptr<DlgCapture*> m_Alive;
    bool m_Filling = false;  // controls being filled: their signals are no user action
};

// The recording dialog on a dialog thread: runs DlgCapture with a copy of
// `mode` (modal for Basic_WindowBkType 4) and copies it back after OK.
// Returns 1 for OK, 0 for cancel.
int RunRecordingDialog(tagRecMode& mode);

}  // namespace screnvo
