#pragma once
// The small shared dialogs: two buttons with a check box, four buttons, a
// one-line input, a popup choice, the web-remote address (its QR button
// opens DlgQRCode) and the version and appearance dialog.

#include <QString>

#include "DlgQRCode.h"
#include "MyModalDialog.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// Message, check box and one OK button. OK: 1 with m_BoolCheck the box's
// state; closing the window: 0 with m_BoolCheck false.
class DlgButton2 : public MyModalDialog {
public:
    bool m_BoolCheck = false;
    QString m_StringText;
    QLabel* m_TextField = nullptr;
    QLabel* m_ImageIcon = nullptr;
    QCheckBox* m_CheckButton = nullptr;
    QPushButton* m_ButtonOk = nullptr;
    void onButtonOk();
    int64_t doModal(QWidget* parent) override { return MyModalDialog::doModal(parent, className()); }

protected:
    void loadNib(QDialog* window) override;
    void awakeFromNib() override;
    QString className() const override { return QStringLiteral("DlgButton2"); }
};

// Message and four buttons: yes 0, no 1, yes to all 2, no to all 3;
// closing the window is 1, the same as no.
class DlgButton4 : public MyModalDialog {
public:
    QString m_StringText;
    QLabel* m_TextField = nullptr;
    QLabel* m_ImageIcon = nullptr;
    QPushButton* m_Buttons[4] = {};
    void onButtonYes() { okEnd(0); }
    void onButtonNo() { okEnd(1); }
    void onButtonYesAll() { okEnd(2); }
    void onButtonNoAll() { okEnd(3); }
    void OnOk() { okEnd(1); }
    void windowWillClose() override { okEnd(1); }
    int64_t doModal(QWidget* parent) override { return MyModalDialog::doModal(parent, className()); }

protected:
    void loadNib(QDialog* window) override;
    void awakeFromNib() override;
    QString className() const override { return QStringLiteral("DlgButton4"); }
};

// One-line input: OK copies the field into m_StringEdit and ends with 1.
class DlgAdrInput : public MyModalDialog {
public:
    QString m_StringTitle;
    QString m_StringLabel;
    QString m_StringEdit;
    QLabel* m_TextLabel = nullptr;
    QLineEdit* m_TextInput = nullptr;
    QPushButton* m_ButtonOk = nullptr;
    QPushButton* m_ButtonCancel = nullptr;
    void onButtonOk();
    void onButtonCancel() { cancelEnd(); }
    int64_t doModal(QWidget* parent) override { return MyModalDialog::doModal(parent, className()); }

protected:
    void loadNib(QDialog* window) override;
    void awakeFromNib() override;
    QString className() const override { return QStringLiteral("DlgAdrInput"); }
};

// Popup choice (the player's "add to library" choice). After a run whose
// result is not 0, m_SelectedNo is the chosen index.
class DlgSelect : public MyModalDialog {
public:
    int m_SelectedNo = 0;
    QComboBox* m_PopupType = nullptr;
    QPushButton* m_ButtonOk = nullptr;
    QPushButton* m_ButtonCancel = nullptr;
    int64_t doDialog(QWidget* parent, bool useModal) override;
    void doDialog1();
    void onOk() { okEnd(); }
    void onCancel() { cancelEnd(); }
    int64_t doModal(QWidget* parent) override { return MyModalDialog::doModal(parent, className()); }

protected:
    void loadNib(QDialog* window) override;
    QString className() const override { return QStringLiteral("DlgSelect"); }
};

// The web remote's address.
class DlgWebStart : public MyModalDialog {
public:
    QString m_URLText;
    QString m_MessageText;
    QLabel* outletMessage = nullptr;
    QLabel* outletURL = nullptr;
    QPushButton* m_ButtonQR = nullptr;
    // Builds "http://ADDRESS:PORT" + page (at most 1023 bytes): the running
    // server's port while it runs, else the configured one.
    void setURL(int ignored, const char* page, const char* message);
    int64_t doDialog(QWidget* parent, bool useModal) override;
    void doDialog1() {}
    void onQRDisp();
    void onOk() { okEnd(); }
    void onCancel() { cancelEnd(); }
    int64_t doModal(QWidget* parent) override { return MyModalDialog::doModal(parent, className()); }

protected:
    void loadNib(QDialog* window) override;
    void awakeFromNib() override;
    QString className() const override { return QStringLiteral("DlgWebStart"); }
};

// This computer's address for a URL: the first IPv4 address of an up,
// non-loopback interface that is neither 127.x nor link-local, else the
// first such address the host name resolves to, else "localhost".
QString WebStartHostAddress();

// Version, dialog style, custom colour and background-activity switch. The
// caller opens it again while m_RetryReq is true after a run.
class DlgVersion : public MyModalDialog {
public:
    bool m_RetryReq = false;
    QLabel* imageView = nullptr;
    QComboBox* outletPopup = nullptr;
    QPushButton* outletCustomColor = nullptr;
    QLabel* mytextview = nullptr;
    class ViewVersion* m_ViewVersion = nullptr;  // the web address as a link
    QCheckBox* outletAppNap = nullptr;
    QPushButton* m_ButtonOk = nullptr;
    class QColorDialog* m_panel = nullptr;
    // Set before showing: the style popup also offers "モーダルウインドウ"
    // (style 4, every dialog run modal), for a program whose dialogs can
    // run either way.
    bool m_OfferModal = false;

    int64_t doDialog(QWidget* parent, bool useModal) override;
    void doDialog1();
    void onPopup();
    void onCustomColor();
    void changeColor(const class QColor& color);
    void themeChanged() override;
    void syncControls();
    void OnOk() { okEnd(); }
    int64_t doModal(QWidget* parent) override { return MyModalDialog::doModal(parent, className()); }

protected:
    void loadNib(QDialog* window) override;
    void awakeFromNib() override;
    QString className() const override { return QStringLiteral("DlgVersion"); }
};
