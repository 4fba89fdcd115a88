#pragma once
// QRCodeView draws a text as a QR Code symbol (level M, the smallest
// version, the mask of the lowest penalty) with a quiet zone of four
// modules; DlgQRCode holds one, so that a phone's camera can open the
// address the web address dialog shows. The dialog has no buttons: closing
// its window ends it.
//
// Threads: the main thread (drawing and the dialog's window).

#include <QWidget>

#include "MyModalDialog.h"

class QRCodeView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kQuietModules = 4;
    static constexpr int kMaxTextBytes = 1023;

    explicit QRCodeView(QWidget* parent = nullptr);
    // Copies the text (at most 1023 bytes) for the next drawing.
    void setURL(const char* text);
    const char* URL() const { return m_URLforCR; }
    // The symbol's level (0-3), version (0 smallest) and mask (-1 the one
    // of the lowest penalty).
    void setSymbolOptions(int level, int version, int mask);
    // Side of one module for a view width and a symbol size in modules.
    static int ModuleSize(int width, int symbolSize) { return width / (symbolSize + 2 * kQuietModules); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    char m_URLforCR[kMaxTextBytes + 1] = {};
    int m_Level = 1;
    int m_Version = 0;
    int m_Mask = -1;
};

class DlgQRCode : public MyModalDialog {
public:
    // Copies the address (at most 1023 bytes) that the view shows.
    void setURL(const char* url);
    int64_t doModal(QWidget* parent) override { return MyModalDialog::doModal(parent, className()); }

    char m_URLString[QRCodeView::kMaxTextBytes + 1] = {};
    QRCodeView* m_QRCodeView = nullptr;

protected:
    void loadNib(QDialog* window) override;
    void awakeFromNib() override;
    QString className() const override { return QStringLiteral("DlgQRCode"); }
};
