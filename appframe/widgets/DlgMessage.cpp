/*
 * Builds a message box and runs it. RunMessageBox unpacks the flags into the members of a new
 * DlgMessage before starting the dialog, since the window's set-up reads them. loadNib creates the
 * controls, awakeFromNib derives the width from the text, and windowDidLoad fills in icon, text
 * and buttons. Both later steps use the controls, so loadNib has to come first.
 */
#include "DlgMessage.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "DialogCommon.h"
#include "FrameworkServices.h"
#include "MyBaseView.h"
#include "MyCGContext.h"

void DlgMessage::loadNib(QDialog* window)
{
    window->setWindowTitle(QString());
    MyBaseView* view = dialogs::InstallBaseView(window);
    auto* body = new QHBoxLayout();
    imageIcon = new QLabel(view);
    imageIcon->setFixedSize(64, 64);
    imageIcon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    labelText1 = new QLabel(view);
    labelText1->setObjectName("labelText1");
    // Without wrapping, lines break only at line feeds, which is why awakeFromNib sizes the window
    // by the widest line.
    labelText1->setWordWrap(false);
    labelText1->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont font(MyCJKFontFamily());
    font.setPixelSize(13);
    labelText1->setFont(font);
    body->addWidget(imageIcon);
    body->addWidget(labelText1, 1);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttonCancel = new QPushButton(QStringLiteral("キャンセル"), view);
    buttonCancel->setObjectName("buttonCancel");
    buttonOk = new QPushButton(QStringLiteral("OK"), view);
    buttonOk->setObjectName("buttonOk");
    buttonOk->setDefault(true);
    buttons->addWidget(buttonCancel);
    buttons->addWidget(buttonOk);
    // The cast relies on InstallBaseView giving the view a QVBoxLayout.
    auto* layout = static_cast<QVBoxLayout*>(view->layout());
    layout->addLayout(body, 1);
    layout->addLayout(buttons);
    // With the window as context object, the connection ends when the window is destroyed, so the
    // captured pointer is not used after that.
    QObject::connect(buttonOk, &QPushButton::clicked, window, [this] { onOk(); });
    QObject::connect(buttonCancel, &QPushButton::clicked, window, [this] { onCancel(); });
}

void DlgMessage::awakeFromNib()
{
    QDialog* w = m_MyWindow();
    int width = 300;
    if (m_FrameWidth != 0) {
        width = m_FrameWidth;
    } else if (m_HasText && !m_Text1.isEmpty()) {
        // Each line (a last line without a line feed counts too) measured
        // in the label's font, plus room for the icon and margins.
        const QStringList lines = m_Text1.split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < lines.size(); ++i) {
            // A text ending in a line feed splits into an extra empty item, which is not a line:
            // "a\nb\n" gives "a", "b" and "".
            if (i == lines.size() - 1 && lines[i].isEmpty()) break;
            QString line = lines[i];
            if (i < lines.size() - 1) line += QLatin1Char('\n');
            int tw = 0;
            int th = 0;
            GetFontTextSize(labelText1->font(), line.toUtf8().constData(), &tw, &th);
            width = std::max(width, tw + 150);
        }
    }
    w->setFixedWidth(width);
    // The same 150 comes off again: text 400 wide gives a 550 window and a 400 label. The lower
    // bound of 0 covers a frame width from the flags below 150.
    labelText1->setMinimumWidth(std::max(0, width - 150));
}

void DlgMessage::windowDidLoad()
{
    imageIcon->setPixmap(dialogs::AppImage().scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    const bool zemcut = GetZemProgram() == ZemProgram::ZEMCut;
    // ZEMCut's box has Cancel only as the second of two buttons.
    if (zemcut ? m_ButtonNum != 2 : m_ButtonNum == 1) buttonCancel->hide();
    if (m_ButtonNum == 2) buttonCancel->show();
    if (m_ButtonType == 1) {
        buttonOk->setText(QStringLiteral("はい"));
        buttonCancel->setText(QStringLiteral("いいえ"));
    }
    if (m_HasText) labelText1->setText(m_Text1);
    MyModalDialog::windowDidLoad();
}

namespace {

int32_t RunMessageBox(QWidget* parent, const char* text, uint32_t flags, bool modal)
{
    auto dlg = std::make_shared<DlgMessage>();
    if (text) {
        dlg->m_Text1 = QString::fromUtf8(text);
        dlg->m_HasText = true;
    }
    // For example, 0x19012 means 2 buttons, type 1 and a frame width of 0x190, which is 400; 18 is
    // 0x12, the same buttons with a computed width.
    dlg->m_ButtonNum = static_cast<int>(flags & 0x0F);
    dlg->m_ButtonType = static_cast<int>((flags >> 4) & 0x0F);
    dlg->m_FrameWidth = static_cast<int>((flags >> 8) & 0xFFFF);
    if (!parent && GetZemProgram() != ZemProgram::Screnvo) parent = AppControllerState().window;
    return static_cast<int32_t>(modal ? dlg->doModal(parent) : dlg->doDialog(parent, false));
}

}  // namespace

int32_t ShowMessageBox(QWidget* parent, const char* text, uint32_t flags, bool modal)
{
    // Screnvo overrides the caller's choice, so its boxes are modal here too.
    if (GetZemProgram() == ZemProgram::Screnvo) modal = true;
    return RunMessageBox(parent, text, flags, modal);
}

int32_t MessageBox(QWidget* parent, const char* text, uint32_t flags)
{
    return RunMessageBox(parent, text, flags, true);
}
