/*
 * Builds the Qt controls the dialogs share; AddOkCancelRow gets both its buttons from
 * MakeActionButton, and each widget is handed the caller's parent, which then deletes it.
 */
#include "ShortcutWidgets.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QPushButton>

#include "KeyCodeTables.h"

namespace screnvo {

void AddOkCancelRow(QWidget* view, QBoxLayout* layout, std::function<void()> ok, std::function<void()> cancel)
{
    auto* row = new QHBoxLayout;
    // The stretch takes the spare width and so pushes both buttons to the right.
    row->addStretch(1);
    row->addWidget(MakeActionButton(view, QStringLiteral("キャンセル"), QStringLiteral("Cancel"), std::move(cancel)));
    QPushButton* okButton = MakeActionButton(view, QStringLiteral("OK"), QStringLiteral("OK"), std::move(ok));
    // Auto-default is off on Cancel, so Enter still presses OK while Cancel has the focus.
    okButton->setDefault(true);
    row->addWidget(okButton);
    layout->addLayout(row);
}

QComboBox* MakeKeyNamePopup(QWidget* parent, const QString& objectName)
{
    auto* popup = new QComboBox(parent);
    popup->setObjectName(objectName);
    for (const tagKeyCodeName& key : g_KeyCodeNameTable) popup->addItem(QString::fromUtf8(key.name));
    return popup;
}

QPushButton* MakeActionButton(QWidget* parent, const QString& title, const QString& objectName,
                              std::function<void()> action)
{
    auto* button = new QPushButton(title, parent);
    button->setObjectName(objectName);
    button->setAutoDefault(false);
    // `action` must not be empty: it is called without a check.
    QObject::connect(button, &QPushButton::clicked, button, [action = std::move(action)] { action(); });
    return button;
}

}  // namespace screnvo
