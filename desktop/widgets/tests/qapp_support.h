#pragma once
// The one QApplication of the widget tests (offscreen), made on first use.

class QApplication;

QApplication& App();
