#pragma once
// The one QApplication of the desktop widget tests, made on first use.

#include <QApplication>

QApplication& App();
