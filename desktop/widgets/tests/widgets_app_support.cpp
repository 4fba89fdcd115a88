#include "widgets_app_support.h"

QApplication& App()
{
    static int argc = 1;
    static char name[] = "desktop_widgets_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = QApplication::instance() ? static_cast<QApplication*>(QApplication::instance())
                                                        : new QApplication(argc, argv);
    return *app;
}

// The application above is never destroyed, so the font caches fontconfig
// fills when a dialog is laid out stay until exit; their pointers are kept
// as offsets inside fontconfig, which LeakSanitizer cannot follow. Only
// that outside library is suppressed.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
