/*
 * Builds the small message, input, choice, web address and version dialogs on MyModalDialog. The
 * text fields must be filled before the first run: it calls loadNib, which creates the widgets
 * inside the base view, then awakeFromNib, which copies the fields into them. Later runs reuse the
 * hidden window and skip both. Answers come back through fields, stored either by an OK handler
 * before okEnd or by doDialog1 after the run. That second way goes through the main thread,
 * because doDialog may be called on a worker while the widgets belong to the GUI thread.
 */
#include "SmallDialogs.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "DialogCommon.h"
#include "FrameworkServices.h"
#include "MyBaseView.h"
#include "SysUtil.h"
#include "ViewVersion.h"

namespace {

// The cast is unchecked: it relies on the view's layout being a QVBoxLayout, so a base view with
// another layout type would break each loadNib here.
QVBoxLayout* LayoutOf(MyBaseView* view) { return static_cast<QVBoxLayout*>(view->layout()); }

// The stretch added first takes the spare width, so buttons appended later gather at the far end
// of the row.
QHBoxLayout* ButtonRow(QVBoxLayout* layout)
{
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    layout->addLayout(row);
    return row;
}

// A push button at the end of a button row that runs fn when clicked.
QPushButton* AddButton(QHBoxLayout* row, QWidget* view, const QString& title, QDialog* window, std::function<void()> fn,
                       bool isDefault = false)
{
    auto* b = new QPushButton(title, view);
    b->setDefault(isDefault);
    row->addWidget(b);
    // The window is the connection's context object, so the connection disappears when the window
    // is deleted.
    QObject::connect(b, &QPushButton::clicked, window, std::move(fn));
    return b;
}

// The fixed 56 pixel box leaves room around the 48 pixel picture and keeps its size however long
// the text beside it is.
QLabel* IconLabel(QWidget* parent)
{
    auto* icon = new QLabel(parent);
    icon->setFixedSize(56, 56);
    return icon;
}

// Usable for a URL another computer can reach: not 127.x, not 169.254.x.
bool UsableIPv4(uint32_t hostOrder)
{
    // The argument must be in host byte order, so that the first octet is the top byte; 0xA9FE
    // below is 169 and 254 in one 16-bit compare.
    if ((hostOrder >> 24) == 127) return false;
    if ((hostOrder >> 16) == 0xA9FE) return false;
    // The all-zero address names no particular host.
    return hostOrder != 0;
}

// Takes host order as well: 0x0A000102 yields the parts 10, 0, 1 and 2 in that order.
QString DottedQuad(uint32_t hostOrder)
{
    return QString::asprintf("%u.%u.%u.%u", (hostOrder >> 24) & 255, (hostOrder >> 16) & 255, (hostOrder >> 8) & 255,
                             hostOrder & 255);
}

}  // namespace

// ---------------------------------------------------------------------------

void DlgButton2::loadNib(QDialog* window)
{
    MyBaseView* view = dialogs::InstallBaseView(window);
    auto* body = new QHBoxLayout();
    m_ImageIcon = IconLabel(view);
    m_TextField = new QLabel(view);
    body->addWidget(m_ImageIcon);
    // Stretch 1 gives the text all the width that the icon does not need.
    body->addWidget(m_TextField, 1);
    LayoutOf(view)->addLayout(body);
    m_CheckButton = new QCheckBox(QStringLiteral("今後このメッセージを表示しない"), view);
    LayoutOf(view)->addWidget(m_CheckButton);
    m_ButtonOk = AddButton(
        ButtonRow(LayoutOf(view)), view, QStringLiteral("OK"), window, [this] { onButtonOk(); }, true);
}

void DlgButton2::awakeFromNib()
{
    m_TextField->setText(m_StringText);
    m_ImageIcon->setPixmap(dialogs::AppImage().scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    m_CheckButton->setChecked(m_BoolCheck);
    // Cleared once the box has its initial state, so closing the window without OK reports false
    // even if the caller had preset true. Only onButtonOk reads the box back.
    m_BoolCheck = false;
}

void DlgButton2::onButtonOk()
{
    m_BoolCheck = m_CheckButton->isChecked();
    okEnd();
}

// ---------------------------------------------------------------------------

void DlgButton4::loadNib(QDialog* window)
{
    MyBaseView* view = dialogs::InstallBaseView(window);
    auto* body = new QHBoxLayout();
    m_ImageIcon = IconLabel(view);
    m_TextField = new QLabel(view);
    body->addWidget(m_ImageIcon);
    body->addWidget(m_TextField, 1);
    LayoutOf(view)->addLayout(body);
    QHBoxLayout* row = ButtonRow(LayoutOf(view));
    // The first answer is the default button, so Enter gives a yes for the one question and not
    // for all.
    m_Buttons[0] = AddButton(
        row, view, QStringLiteral("はい"), window, [this] { onButtonYes(); }, true);
    m_Buttons[1] = AddButton(row, view, QStringLiteral("いいえ"), window, [this] { onButtonNo(); });
    m_Buttons[2] = AddButton(row, view, QStringLiteral("すべてはい"), window, [this] { onButtonYesAll(); });
    m_Buttons[3] = AddButton(row, view, QStringLiteral("すべていいえ"), window, [this] { onButtonNoAll(); });
}

void DlgButton4::awakeFromNib()
{
    m_TextField->setText(m_StringText);
    m_ImageIcon->setPixmap(dialogs::AppImage().scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

// ---------------------------------------------------------------------------

void DlgAdrInput::loadNib(QDialog* window)
{
    MyBaseView* view = dialogs::InstallBaseView(window);
    m_TextLabel = new QLabel(view);
    m_TextInput = new QLineEdit(view);
    m_TextInput->setMinimumWidth(300);
    LayoutOf(view)->addWidget(m_TextLabel);
    LayoutOf(view)->addWidget(m_TextInput);
    QHBoxLayout* row = ButtonRow(LayoutOf(view));
    m_ButtonCancel = AddButton(row, view, QStringLiteral("キャンセル"), window, [this] { onButtonCancel(); });
    m_ButtonOk = AddButton(
        row, view, QStringLiteral("OK"), window, [this] { onButtonOk(); }, true);
}

void DlgAdrInput::awakeFromNib()
{
    m_TextLabel->setText(m_StringLabel);
    // The window pointer is already valid here, since window() stores it before it calls loadNib
    // and awakeFromNib.
    m_MyWindow()->setWindowTitle(m_StringTitle);
    m_TextInput->setText(m_StringEdit);
}

void DlgAdrInput::onButtonOk()
{
    // Copied before okEnd, which may wake a waiting worker that reads the field at once. Ending by
    // Esc or the close button skips this and keeps the initial text.
    m_StringEdit = m_TextInput->text();
    okEnd();
}

// ---------------------------------------------------------------------------

void DlgSelect::loadNib(QDialog* window)
{
    MyBaseView* view = dialogs::InstallBaseView(window);
    LayoutOf(view)->addWidget(new QLabel(QStringLiteral("ライブラリへの追加方法を選んでください"), view));
    m_PopupType = new QComboBox(view);
    // In the order of the index the library gives each choice: 0 copy,
    // 1 move, 2 link.
    m_PopupType->addItem(QStringLiteral("コピー"));
    m_PopupType->addItem(QStringLiteral("移動"));
    m_PopupType->addItem(QStringLiteral("リンクを作成"));
    LayoutOf(view)->addWidget(m_PopupType);
    QHBoxLayout* row = ButtonRow(LayoutOf(view));
    m_ButtonCancel = AddButton(row, view, QStringLiteral("キャンセル"), window, [this] { onCancel(); });
    m_ButtonOk = AddButton(
        row, view, QStringLiteral("OK"), window, [this] { onOk(); }, true);
}

int64_t DlgSelect::doDialog(QWidget* parent, bool useModal)
{
    int64_t r = MyModalDialog::doDialog(parent, useModal);
    // Cancelling returns 0 and leaves m_SelectedNo as it was. After any other code the combo box
    // can still be read, because ending a run hides the window and does not delete it.
    if (r != 0) exeMainThreadOperationWithWait([this] { doDialog1(); });
    return r;
}

// The index is the answer itself: picking the second entry stores 1, a move. Without a combo box
// the result is 0, a copy.
void DlgSelect::doDialog1() { m_SelectedNo = m_PopupType ? m_PopupType->currentIndex() : 0; }

// ---------------------------------------------------------------------------

QString WebStartHostAddress()
{
    // Two sources are tried in order: the addresses of the network interfaces, then what the
    // resolver knows for this computer's name. The first usable IPv4 address wins, so with several
    // networks the system's listing order decides.
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* a = list; a; a = a->ifa_next) {
            // An interface may have no address at all, so the pointer is tested before its family;
            // the family test is what makes the sockaddr_in cast below valid.
            if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
            if (!(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) continue;
            uint32_t addr = ntohl(reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
            if (UsableIPv4(addr)) {
                // The list is freed on this early return too; addr is a copy, so it outlives the
                // list.
                freeifaddrs(list);
                return DottedQuad(addr);
            }
        }
        freeifaddrs(list);
    }
    char host[256] = {};
    // One byte less than the zeroed buffer is offered, so the name stays terminated even when it
    // is cut.
    if (gethostname(host, sizeof(host) - 1) == 0) {
        addrinfo hints{};
        // Restricting the lookup to IPv4 lets the loop cast each result to sockaddr_in without
        // checking its family.
        hints.ai_family = AF_INET;
        addrinfo* res = nullptr;
        if (getaddrinfo(host, nullptr, &hints, &res) == 0) {
            int examined = 0;
            for (addrinfo* r = res; r && examined < 128; r = r->ai_next, ++examined) {
                uint32_t addr = ntohl(reinterpret_cast<sockaddr_in*>(r->ai_addr)->sin_addr.s_addr);
                if (UsableIPv4(addr)) {
                    freeaddrinfo(res);
                    return DottedQuad(addr);
                }
            }
            freeaddrinfo(res);
        }
    }
    // Last resort: this name works only for a browser on the same computer.
    return QStringLiteral("localhost");
}

// Call it before the first run, as awakeFromNib copies both texts into the labels only when the
// window loads. The first argument is ignored, and a null page or message counts as empty.
void DlgWebStart::setURL(int, const char* page, const char* message)
{
    m_MessageText = QString::fromUtf8(message ? message : "");
    const tagAppControllerState& app = AppControllerState();
    int port = app.inRemote ? app.webServerPort : FrameworkSettings().webPort;
    // Nothing is put between port and page, so the page has to bring its own slash: port 8080 and
    // "/list" end the URL in ":8080/list".
    QByteArray url = QStringLiteral("http://%1:%2%3")
                         .arg(WebStartHostAddress())
                         .arg(port)
                         .arg(QString::fromUtf8(page ? page : ""))
                         .toUtf8();
    // The limit counts UTF-8 bytes, not characters, which is why the URL is held as a QByteArray
    // until here.
    if (url.size() > 1023) url.truncate(1023);
    m_URLText = QString::fromUtf8(url);
}

void DlgWebStart::loadNib(QDialog* window)
{
    MyBaseView* view = dialogs::InstallBaseView(window);
    outletMessage = new QLabel(view);
    outletURL = new QLabel(view);
    // Lets the user mark the URL with the mouse and copy it.
    outletURL->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont f = outletURL->font();
    f.setPointSize(f.pointSize() + 4);
    f.setBold(true);
    outletURL->setFont(f);
    LayoutOf(view)->addWidget(outletMessage);
    LayoutOf(view)->addWidget(outletURL);
    QHBoxLayout* row = ButtonRow(LayoutOf(view));
    m_ButtonQR = AddButton(row, view, QStringLiteral("QRコード"), window, [this] { onQRDisp(); });
    AddButton(
        row, view, QStringLiteral("OK"), window, [this] { onOk(); }, true);
}

void DlgWebStart::awakeFromNib()
{
    outletMessage->setText(m_MessageText);
    outletURL->setText(m_URLText);
}

int64_t DlgWebStart::doDialog(QWidget* parent, bool useModal)
{
    int64_t r = MyModalDialog::doDialog(parent, useModal);
    if (r != 0) exeMainThreadOperationWithWait([this] { doDialog1(); });
    return r;
}

void DlgWebStart::onQRDisp()
{
    auto qr = std::make_shared<DlgQRCode>();
    // Passes on the finished URL, so the code shows the same address as the label.
    qr->setURL(m_URLText.toUtf8().constData());
    // Run modal because a modeless run started on the main thread returns at once; here the local
    // pointer keeps the dialog alive until it is closed.
    qr->doDialog(m_MyWindow(), true);
}

// ---------------------------------------------------------------------------

// The product's web page, shown as a link under the name.
constexpr char kVersionWebUrl[] = "https://zem-suite.example/";

void DlgVersion::loadNib(QDialog* window)
{
    window->setWindowTitle(QStringLiteral("バージョン情報"));
    MyBaseView* view = dialogs::InstallBaseView(window);
    auto* top = new QHBoxLayout();
    imageView = IconLabel(view);
    mytextview = new QLabel(view);
    mytextview->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_ViewVersion = new ViewVersion(view);
    auto* texts = new QVBoxLayout();
    texts->addWidget(mytextview);
    texts->addWidget(m_ViewVersion);
    top->addWidget(imageView);
    top->addLayout(texts, 1);
    LayoutOf(view)->addLayout(top);
    auto* styleRow = new QHBoxLayout();
    styleRow->addWidget(new QLabel(QStringLiteral("ダイアログ表示:"), view));
    outletPopup = new QComboBox(view);
    styleRow->addWidget(outletPopup, 1);
    outletCustomColor = new QPushButton(QStringLiteral("色..."), view);
    styleRow->addWidget(outletCustomColor);
    LayoutOf(view)->addLayout(styleRow);
    outletAppNap = new QCheckBox(QStringLiteral("バックグラウンドでの動作を抑制しない"), view);
    LayoutOf(view)->addWidget(outletAppNap);
    m_ButtonOk = AddButton(
        ButtonRow(LayoutOf(view)), view, QStringLiteral("OK"), window, [this] { OnOk(); }, true);
    QObject::connect(outletCustomColor, &QPushButton::clicked, window, [this] { onCustomColor(); });
}

void DlgVersion::awakeFromNib()
{
    imageView->setPixmap(dialogs::AppImage().scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    m_MyWindow()->setMouseTracking(true);
    mytextview->setText(QStringLiteral("ZEM media suite"));
    m_ViewVersion->setText(QString::fromUtf8(kVersionWebUrl));
    // The activated signal comes only from a choice by the user, not from setCurrentIndex.
    // Connecting here, once per loaded window, keeps a reopened dialog from calling onPopup twice.
    QObject::connect(outletPopup, &QComboBox::activated, m_MyWindow(), [this](int) { onPopup(); });
    syncControls();
}

void DlgVersion::syncControls()
{
    // Only the styles that mean something here: the translucent materials do
    // not exist on this desktop. Each entry carries its style number.
    QSignalBlocker block(outletPopup);
    // The list is rebuilt on each sync because the modal entry depends on m_OfferModal, which may
    // differ between runs.
    outletPopup->clear();
    outletPopup->addItem(QStringLiteral("デフォルト"), 0);
    outletPopup->addItem(QStringLiteral("カスタム色"), 1);
    if (m_OfferModal) outletPopup->addItem(QStringLiteral("モーダルウインドウ"), kModalDialogStyle);
    const int style = FrameworkSettings().dialogStyle;
    // Looked up by the stored number, as index and style differ: the modal style is 4 but sits at
    // index 2. A style that is not in the list gives -1 and leaves the box without a selection.
    outletPopup->setCurrentIndex(outletPopup->findData(style));
    outletCustomColor->setEnabled(style == 1);
    outletAppNap->setChecked(FrameworkSettings().appNap == 1);
    if (m_panel) m_panel->hide();
    m_RetryReq = false;
}

// Stores the chosen style at once and then ends the run with code 1. Whether a run is modal is
// fixed when doDialog starts it, so an open dialog cannot take on the new style fully; m_RetryReq
// marks this ending until syncControls clears it for the next run.
void DlgVersion::onPopup()
{
    const int style = outletPopup->currentData().toInt();
    FrameworkSettings().dialogStyle = static_cast<uint8_t>(style);
    if (style != 1) {
        if (m_panel) m_panel->hide();
        outletCustomColor->setEnabled(false);
    } else {
        outletCustomColor->setEnabled(true);
    }
    m_RetryReq = true;
    okEnd();
}

// Called from the window's change event; it ends the run with the same mark and code as a style
// change.
void DlgVersion::themeChanged()
{
    m_RetryReq = true;
    okEnd();
}

void DlgVersion::onCustomColor()
{
    // Created on first use and then kept. As a child of the dialog's window it still takes input
    // while the dialog is application-modal.
    if (!m_panel) {
        m_panel = new QColorDialog(m_MyWindow());
        // Without OK and Cancel there is nothing to confirm: each colour picked goes straight to
        // changeColor and into the settings.
        m_panel->setOption(QColorDialog::NoButtons, true);
        m_panel->setOption(QColorDialog::DontUseNativeDialog, true);
        QObject::connect(m_panel, &QColorDialog::currentColorChanged, m_MyWindow(),
                         [this](const QColor& c) { changeColor(c); });
    }
    uint32_t c = FrameworkSettings().customColor;
    m_panel->setCurrentColor(QColor((c >> 16) & 255, (c >> 8) & 255, c & 255));
    m_panel->show();
    m_panel->raise();
}

void DlgVersion::changeColor(const QColor& color)
{
    const uint32_t r = static_cast<uint32_t>(color.redF() * 255);
    const uint32_t g = static_cast<uint32_t>(color.greenF() * 255);
    const uint32_t b = static_cast<uint32_t>(color.blueF() * 255);
    // Alpha is fixed at 255: red 16, green 32 and blue 48 pack to 0xFF102030, the layout that
    // onCustomColor and MyBaseView unpack.
    FrameworkSettings().customColor = 0xFF000000u | r << 16 | g << 8 | b;
    if (m_MyWindow()) m_MyWindow()->update();
    if (m_MyWindow()) {
        // The background view reads the colour only when it paints, so every descendant is asked
        // to repaint to show the change at once.
        for (QWidget* w : m_MyWindow()->findChildren<QWidget*>()) w->update();
    }
}

int64_t DlgVersion::doDialog(QWidget* parent, bool useModal)
{
    // A reopened dialog shows the settings as they are now.
    if (isWindowLoaded()) exeMainThreadOperationWithWait([this] { syncControls(); });
    int64_t r = MyModalDialog::doDialog(parent, useModal);
    // Runs whatever the result, so the check box takes effect even when the dialog is closed by
    // Esc; the style and colour were already stored while it was open.
    exeMainThreadOperationWithWait([this] { doDialog1(); });
    return r;
}

void DlgVersion::doDialog1()
{
    // The setting and the running state change together, so the choice applies at once and not
    // only at the next start.
    if (outletAppNap && outletAppNap->isChecked()) {
        FrameworkSettings().appNap = 1;
        BeginBackgroundActivity();
    } else {
        FrameworkSettings().appNap = 0;
        EndBackgroundActivity();
    }
    // The colour panel is a window of its own and is hidden separately from the dialog.
    if (m_panel) m_panel->hide();
}
