/*
 * Builds the dialog's check boxes, clears them at each opening and turns them into a tagSaveOption
 * when OK is pressed. The boxes are read once, in onOk, and the result is kept in m_Option, so
 * getSaveOption does not need the widgets after the run. Since awakeFromNib also clears m_Option,
 * a cancelled run yields all zeros and not the choice of an earlier one.
 */
#include "DlgSaveOption.h"

#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "DialogCommon.h"
#include "MyBaseView.h"

namespace zemcut {

namespace {

// The view becomes the box's parent and so owns it; the returned pointer is only a reference for
// the outlets. Name and text must be UTF-8.
QCheckBox* AddBox(QWidget* view, QVBoxLayout* layout, const char* name, const char* text)
{
    auto* box = new QCheckBox(QString::fromUtf8(text), view);
    box->setObjectName(QString::fromUtf8(name));
    layout->addWidget(box);
    return box;
}

// A null box counts as unchecked.
char State(const QCheckBox* box) { return box && box->isChecked() ? 1 : 0; }

}  // namespace

void DlgSaveOption::loadNib(QDialog* window)
{
    MyBaseView* view = dialogs::InstallBaseView(window);
    // The cast is unchecked: it relies on InstallBaseView giving the view a vertical layout.
    auto* layout = static_cast<QVBoxLayout*>(view->layout());
    auto* body = new QHBoxLayout();
    outletImageView = new QLabel(view);
    outletImageView->setObjectName("outletImageView");
    outletImageView->setFixedSize(64, 64);
    outletImageView->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    body->addWidget(outletImageView);
    auto* boxes = new QVBoxLayout();
    boxes->addWidget(new QLabel(QStringLiteral("ムービーリストに保存する内容"), view));
    outletAudio = AddBox(view, boxes, "outletAudio", "音声の差し替え・ミキシング");
    outletVideo = AddBox(view, boxes, "outletVideo", "画像合成");
    outletZoom = AddBox(view, boxes, "outletZoom", "ズーム");
    outletOption = AddBox(view, boxes, "outletOption", "編集オプション (アスペクト比・トリミング・映像・音声)");
    auto* contentButtons = new QHBoxLayout();
    m_ButtonAll = new QPushButton(QStringLiteral("全て選択"), view);
    m_ButtonAll->setObjectName("m_ButtonAll");
    m_ButtonClear = new QPushButton(QStringLiteral("全て解除"), view);
    m_ButtonClear->setObjectName("m_ButtonClear");
    contentButtons->addWidget(m_ButtonAll);
    contentButtons->addWidget(m_ButtonClear);
    contentButtons->addStretch(1);
    boxes->addLayout(contentButtons);
    // Placed below the select and clear buttons because they do not act on it; setContent leaves
    // this box out.
    outletRelative = AddBox(view, boxes, "outletRelative", "相対パスで保存する");
    body->addLayout(boxes, 1);
    layout->addLayout(body);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    m_ButtonCancel = new QPushButton(QStringLiteral("キャンセル"), view);
    m_ButtonCancel->setObjectName("m_ButtonCancel");
    m_ButtonOk = new QPushButton(QStringLiteral("OK"), view);
    m_ButtonOk->setObjectName("m_ButtonOk");
    m_ButtonOk->setDefault(true);
    row->addWidget(m_ButtonCancel);
    row->addWidget(m_ButtonOk);
    layout->addLayout(row);
    // The window is the context object of these connections, so they end with it and cannot call
    // into the dialog through a destroyed window.
    QObject::connect(m_ButtonAll, &QPushButton::clicked, window, [this] { onButtonAll(); });
    QObject::connect(m_ButtonClear, &QPushButton::clicked, window, [this] { onButtonClear(); });
    QObject::connect(m_ButtonCancel, &QPushButton::clicked, window, [this] { onCancel(); });
    QObject::connect(m_ButtonOk, &QPushButton::clicked, window, [this] { onOk(); });
}

void DlgSaveOption::awakeFromNib()
{
    outletImageView->setPixmap(dialogs::AppImage().scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    for (QCheckBox* box : {outletAudio, outletVideo, outletZoom, outletOption, outletRelative}) box->setChecked(false);
    // Must be reset along with the boxes, or a cancelled second run would still report the options
    // of the first.
    m_Option = {};
    m_MyWindow()->setWindowTitle(QStringLiteral("ムービーリストの保存"));
}

void DlgSaveOption::setContent(bool on)
{
    for (QCheckBox* box : {outletAudio, outletVideo, outletZoom, outletOption}) box->setChecked(on);
}

void DlgSaveOption::onOk()
{
    // The values are positional, so their order has to match the member order of tagSaveOption.
    // With only sound and relative paths checked this gives {1, 0, 0, 0, 1}. It is stored before
    // okEnd so that the result is ready when the run returns.
    m_Option = {State(outletAudio), State(outletVideo), State(outletZoom), State(outletOption), State(outletRelative)};
    okEnd();
}

void DlgSaveOption::getSaveOption(tagSaveOption* option) const
{
    // A null pointer is ignored.
    if (option) *option = m_Option;
}

}  // namespace zemcut
