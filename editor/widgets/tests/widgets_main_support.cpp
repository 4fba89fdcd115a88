// Test entry of the editor's widgets: a QApplication (widgets need one) on
// the offscreen platform unless the run names another.
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv)
{
    if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
#ifdef ZEM_EDITOR_RESOURCE_DIR
    if (qgetenv("ZEM_RESOURCE_DIR").isEmpty()) qputenv("ZEM_RESOURCE_DIR", ZEM_EDITOR_RESOURCE_DIR);
#endif
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
