/*
 * Builds the common parts of settings dialogs: named buttons, the bottom button row and a
 * repeating poll timer. The dialog is the context of each connection, so no callback runs after it
 * is destroyed.
 */
#include "SettingsDialogParts.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace zemcut {

QPushButton* MakeDialogButton(QWidget* view, const char* text, const char* objectName)
{
    auto* b = new QPushButton(QString::fromUtf8(text), view);
    b->setObjectName(objectName);
    return b;
}

void AddDialogButtonRow(QVBoxLayout* layout, QDialog* window, QPushButton*& ok, const char* okText, const char* okName,
                        QPushButton*& cancel, std::function<void()> onOk, std::function<void()> onCancel,
                        std::initializer_list<QPushButton*> left)
{
    auto* row = new QHBoxLayout();
    for (QPushButton* b : left) row->addWidget(b);
    // The stretch takes the spare width, pushing the two buttons after it to the right edge.
    row->addStretch(1);
    // The layout must already be set on its widget, or there is no parent to give the buttons.
    QWidget* view = layout->parentWidget();
    cancel = MakeDialogButton(view, "キャンセル", "m_ButtonCancel");
    ok = MakeDialogButton(view, okText, okName);
    ok->setDefault(true);
    row->addWidget(cancel);
    row->addWidget(ok);
    layout->addLayout(row);
    QObject::connect(ok, &QPushButton::clicked, window, std::move(onOk));
    QObject::connect(cancel, &QPushButton::clicked, window, std::move(onCancel));
}

QTimer* StartDialogPoll(QDialog* window, std::function<void()> tick)
{
    // Freed with the dialog; the caller need not delete the returned pointer.
    auto* t = new QTimer(window);
    t->setInterval(100);
    QObject::connect(t, &QTimer::timeout, window, std::move(tick));
    t->start();
    return t;
}

}  // namespace zemcut
