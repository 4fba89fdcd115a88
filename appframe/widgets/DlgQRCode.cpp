#include "DlgQRCode.h"

#include <QDialog>
#include <QPainter>
#include <QVBoxLayout>
#include <cstring>

#include "CQrEncoder.h"
#include "DialogCommon.h"
#include "MyBaseView.h"

namespace {

// Copies at most `limit` bytes of a NUL-terminated text.
void CopyText(char* to, const char* from, size_t limit)
{
    const size_t n = from != nullptr ? strnlen(from, limit) : 0;
    if (n > 0) std::memcpy(to, from, n);
    to[n] = '\0';
}

// One encoder for every view, made on the first drawing and kept: its
// tables and matrix are large, and only the main thread draws.
CQrEncoder& SharedEncoder()
{
    static CQrEncoder* encoder = new CQrEncoder();
    return *encoder;
}

// The side of the symbol's view in the dialog.
constexpr int kViewSide = 264;

}  // namespace

QRCodeView::QRCodeView(QWidget* parent) : QWidget(parent) { setMinimumSize(kViewSide, kViewSide); }

void QRCodeView::setURL(const char* text)
{
    CopyText(m_URLforCR, text, kMaxTextBytes);
    update();
}

void QRCodeView::setSymbolOptions(int level, int version, int mask)
{
    m_Level = level;
    m_Version = version;
    m_Mask = mask;
    update();
}

void QRCodeView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    CQrEncoder& qr = SharedEncoder();
    if (qr.EncodeData(m_Level, m_Version, true, m_Mask, m_URLforCR, 0) != 1) return;
    const int size = qr.GetSize();
    const int m = ModuleSize(width(), size);
    if (m < 1) return;
    // Row 0 of the symbol at the top, as the standard draws it: a reader
    // sees the symbol as it was made, not mirrored.
    for (int row = 0; row < size; row++) {
        for (int column = 0; column < size; column++) {
            if (qr.Module(column, row) != 0) {
                painter.fillRect((column + kQuietModules) * m, (row + kQuietModules) * m, m, m, Qt::black);
            }
        }
    }
}

void DlgQRCode::setURL(const char* url) { CopyText(m_URLString, url, QRCodeView::kMaxTextBytes); }

void DlgQRCode::loadNib(QDialog* window)
{
    window->setWindowTitle(QStringLiteral("QRコード"));
    MyBaseView* view = dialogs::InstallBaseView(window);
    m_MyBaseView = view;
    m_QRCodeView = new QRCodeView(view);
    static_cast<QVBoxLayout*>(view->layout())->addWidget(m_QRCodeView, 1);
}

void DlgQRCode::awakeFromNib() { m_QRCodeView->setURL(m_URLString); }
