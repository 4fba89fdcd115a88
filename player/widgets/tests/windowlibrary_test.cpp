// The library window: where it opens, the frame kept by a closing of the
// program (and not by the user's), the borrowed view laid out on every
// resize and given back hidden.

#include <QApplication>
#include <QPointer>
#include <gtest/gtest.h>
#include <vector>

#include "WindowLibrary.h"

using namespace zemplayer;

namespace {

class WindowLibraryTest : public testing::Test {
protected:
    void SetUp() override
    {
        WindowLibrary::ForgetSavedFrame();
        main.setGeometry(100, 120, 640, 400);
        main.show();
        view = new QWidget(&main);
    }
    void TearDown() override
    {
        if (WindowLibrary* lib = WindowLibrary::Current()) lib->close();
        QCoreApplication::processEvents();
        WindowLibrary::ForgetSavedFrame();
    }
    WindowLibrary* Open()
    {
        auto* lib = new WindowLibrary(view, [this](int w, int h) { layouts.push_back(QSize(w, h)); });
        lib->show(&main);
        return lib;
    }
    // Closes by the program or as the close button does; waits for the
    // window's deletion.
    void Close(WindowLibrary* lib, bool byProgram)
    {
        QPointer<WindowLibrary> gone(lib);
        if (byProgram)
            lib->ExeClose();
        else
            lib->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(gone.isNull());
        EXPECT_EQ(WindowLibrary::Current(), nullptr);
        EXPECT_EQ(view->parentWidget(), &main) << "the view goes back to the main window";
        EXPECT_TRUE(view->isHidden());
    }
    QWidget main;
    QWidget* view = nullptr;
    std::vector<QSize> layouts;
};

}  // namespace

TEST_F(WindowLibraryTest, OpensUnderTheMainWindowAndKeepsOnlyTheProgramsFrame)
{
    const QRect mf = main.frameGeometry();
    const auto under = [&mf](WindowLibrary* w) {
        return w->frameGeometry().topLeft() == QPoint(mf.x(), mf.y() + mf.height()) &&
               w->size() == QSize(640, WindowLibrary::kFirstHeight);
    };
    WindowLibrary* lib = Open();
    EXPECT_EQ(WindowLibrary::Current(), lib);
    EXPECT_TRUE(under(lib));
    EXPECT_EQ(view->parentWidget(), lib);
    EXPECT_TRUE(view->isVisible());
    ASSERT_FALSE(layouts.empty());
    EXPECT_EQ(layouts.back(), QSize(640, 210));

    // Resized: the view is laid out for the new size.
    lib->setGeometry(300, 650, 500, 300);
    EXPECT_EQ(layouts.back(), QSize(500, 300));
    EXPECT_EQ(view->geometry(), QRect(0, 0, 500, 300));

    Close(lib, true);
    lib = Open();
    EXPECT_EQ(lib->geometry(), QRect(300, 650, 500, 300)) << "the frame kept by ExeClose";
    Close(lib, false);
    lib = Open();
    EXPECT_TRUE(under(lib)) << "a window closed by the user opens under the main window again";
    Close(lib, true);
    lib = Open();
    Close(lib, false);
    lib = Open();
    EXPECT_TRUE(under(lib)) << "the kept frame serves one opening only";
}
