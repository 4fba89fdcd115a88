#pragma once
// LevelMeterView1: a placeholder view the editor's dialogs may place where
// a level meter stands; it draws nothing of its own (the parent's
// background shows through).

#include <QWidget>

namespace zemcut {

class LevelMeterView1 : public QWidget {
public:
    explicit LevelMeterView1(QWidget* parent = nullptr) : QWidget(parent) {}
};

}  // namespace zemcut
