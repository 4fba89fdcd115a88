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
