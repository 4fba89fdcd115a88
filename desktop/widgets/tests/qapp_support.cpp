#include "qapp_support.h"

#include <QApplication>

QApplication& App()
{
    static int argc = 1;
    static char name[] = "desktop_widgets_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = QApplication::instance() ? static_cast<QApplication*>(QApplication::instance())
                                                        : new QApplication(argc, argv);
    return *app;
}

// Text drawn offscreen asks fontconfig for fallback fonts (kana, key
// symbols); fontconfig keeps those pattern sets until the process ends, which
// LeakSanitizer reports as leaks inside libfontconfig itself.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
