#pragma once
// DlgZEMSrvSetup: the ZEM server's settings: the name and community under
// which ZEMPlayer lists it, its UDP port, the shared library folder, the
// start question and whether streamed movies keep their stored orientation.
// OK stores the controls (the rotation also into the server's flag, read
// when a client next opens a movie); Cancel stores nothing. A running server
// keeps its name, community, port and folder until it starts again.
//
// Threads: a run may start on any thread; the controls and the store belong
// to the main thread.

#include "DeliveryLinks.h"
#include "MyModalDialog.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace screnvo {

class DlgZEMSrvSetup : public MyModalDialog {
public:
    static constexpr int kDefaultPort = 55655;
    static constexpr int kTextBytes = 30;     // name and community
    static constexpr int kFolderBytes = 510;  // library folder

    DlgZEMSrvSetup();

    // Non-zero for OK (the controls are stored by then). Any thread.
    int64_t doDialog(QWidget* parent, bool useModal) override;
    int64_t doModal(QWidget* parent) override { return doDialog(parent, true); }

    // The number a "%d" scan reads from `text` when it lies in 0..65535,
    // else `defaultVal`.
    static int getIntValue(const char* text, int defaultVal);

    // ---- actions (main thread) ----
    void onRef();
    void onOk();
    void onCancel() { cancelEnd(); }
    // Writes the controls into the settings and the rotation flag.
    void storeControls();

    // The settings edited (from the delivery links at construction).
    tagServerSetting* m_Setting = nullptr;

    // ---- outlets ----
    QLineEdit* outletName = nullptr;
    QLineEdit* outletCommunity = nullptr;
    QLineEdit* outletPortNo = nullptr;
    QLineEdit* outletLibFolder = nullptr;
    QCheckBox* outletCheckDialog = nullptr;
    QCheckBox* outletCheckDisableRotate = nullptr;
    QPushButton* outletRef = nullptr;
    QPushButton* outletOk = nullptr;
    QPushButton* outletCancel = nullptr;

protected:
    void loadNib(QDialog* window) override;
    void awakeFromNib() override;
    QString className() const override { return QStringLiteral("DlgZEMSrvSetup"); }
};

}  // namespace screnvo
