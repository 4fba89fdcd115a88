#pragma once
// DlgSetup: the player's preferences. Library folder, web remote port and
// sound format, start-up view, resume, seek previews, overlay buttons,
// per-file settings, continuous play, sound picture, movie rotation, and a
// button that deletes the library's folder-info files. After OK doDialog1
// copies the controls into the settings it was given on the main thread; the caller
// saves the settings and applies the web sound format and a new library
// folder.
//
// Threads: a run may start on any thread; the controls are the main
// thread's. The info-file deletion runs on the dialog's own thread.

#include "MyModalDialog.h"
#include "PlayerConfig.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace zemplayer {

class DlgSetup : public MyModalDialog {
public:
    // `config`: the settings the dialog edits, which outlive it.
    explicit DlgSetup(tagPlayerConfig& config) : m_Config(config) {}

    // 1 for OK (settings stored), 0 for Cancel (nothing stored). A library
    // path too long for the settings is refused with a message after the
    // other settings were stored. Any thread.
    int64_t doDialog(QWidget* parent, bool useModal) override;
    int64_t doModal(QWidget* parent) override { return doDialog(parent, true); }
    // Copies the controls into the settings. Main thread. false when the
    // library path was too long and kept its old value.
    bool doDialog1();

    // Button actions (main thread).
    void onPathRef();
    void onDelInfo();
    void onOk() { okEnd(); }
    void onCancel() { cancelEnd(); }

    // Removes the folder-info files of the tree at `folder`, never entering
    // a symbolic link; errors are skipped. Any thread. Files removed.
    static int DelInfoFile(const char* folder);

    // Outlets.
    QLineEdit* m_TextLibPath = nullptr;
    QLineEdit* m_TextWebPort = nullptr;
    QComboBox* m_PopupStartup = nullptr;
    QComboBox* m_PopupResume = nullptr;
    QComboBox* m_PopupSeekPreviewLocal = nullptr;
    QComboBox* m_PopupSeekPreviewNet = nullptr;
    QComboBox* m_PopupOverlayButton = nullptr;
    QCheckBox* m_CheckIndividual = nullptr;
    QCheckBox* m_CheckContinue = nullptr;
    QCheckBox* m_CheckAudioVideo = nullptr;
    QCheckBox* m_CheckDisableRotation = nullptr;
    QComboBox* m_PopupWebFreq = nullptr;
    QCheckBox* m_CheckWebMono = nullptr;
    QCheckBox* m_CheckWebAdpcm = nullptr;
    QPushButton* m_ButtonPathRef = nullptr;
    QPushButton* m_ButtonDelInfo = nullptr;
    QPushButton* m_ButtonOk = nullptr;
    QPushButton* m_ButtonCancel = nullptr;

protected:
    void loadNib(QDialog* window) override;
    void awakeFromNib() override;
    QString className() const override { return QStringLiteral("DlgSetup"); }

private:
    void DlgThread_DelInfo();

private:
    tagPlayerConfig& m_Config;
};

}  // namespace zemplayer
