// The command thread with the real window: window blocks run on the main
// thread, and the drop question is a framework message box there.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <cstring>
#include <functional>
#include <mutex>

#include "AppDelegate.h"
#include "CommandThread.h"
#include "EditorMainWindow.h"
#include "EditorState.h"
#include "EditorTestHome.h"
#include "FrameworkServices.h"
#include "QtEditorHost.h"

using namespace zemcut;

namespace {

class WindowCommands : public EditorTestHome {
protected:
    // Processes events until pred() holds, at most 5 s.
    static bool SpinUntil(const std::function<bool()>& pred)
    {
        QElapsedTimer t;
        t.start();
        while (!pred() && t.elapsed() < 5000) QApplication::processEvents(QEventLoop::AllEvents, 5);
        return pred();
    }
};

// Gives null until a window of that name is visible, so callers can poll it from a timer.
QWidget* VisibleWindow(const QString& name)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->objectName() == name) return w;
    return nullptr;
}

}  // namespace

TEST_F(WindowCommands, BlocksRunOnTheMainThreadAndDropsAskThere)
{
    EditorMainWindow window;
    QtEditorHost host(&window);
    AppDelegate app(&host);
    window.setDelegate(&app);
    AppControllerState().window = &window;
    // Guards taken and opened: the observers fill them while commands are handled on the command
    // thread, and this thread polls the count meanwhile.
    std::mutex seenMutex;
    std::vector<int> taken;
    std::vector<std::string> opened;
    app.m_CommandObserver = [&](int cmd, int) {
        std::lock_guard<std::mutex> lock(seenMutex);
        taken.push_back(cmd);
    };
    app.m_OpenObserver = [&](const char* call, const char*) {
        std::lock_guard<std::mutex> lock(seenMutex);
        opened.push_back(call);
    };
    auto takenCount = [&] {
        std::lock_guard<std::mutex> lock(seenMutex);
        return taken.size();
    };
    app.applicationDidFinishLaunching();

    PostEditCmd(kEditCmdSimpleOn);
    // The wait has to process events, because the window part of the command runs on this thread.
    EXPECT_TRUE(SpinUntil([&] { return app.m_FullWindow; }));
    EXPECT_EQ(host.windowLevel(), 25);
    EXPECT_FALSE(window.controlBarArea()->isVisible());
    PostEditCmd(kEditCmdSimpleOff);
    EXPECT_TRUE(SpinUntil([&] { return !app.m_FullWindow; }));
    EXPECT_EQ(host.windowLevel(), 0);
    // The area command redraws the preview from the command thread.
    PostEditCmd(kEditCmdTelopArea, 0, new int32_t[2]{5, 6});
    // Waits for Y and then reads X, so X must have been stored by the time Y shows 6.
    EXPECT_TRUE(SpinUntil([&] { return app.m_TelopAreaY.load() == 6; }));
    EXPECT_EQ(app.m_TelopAreaX.load(), 5);

    // A drop while an operation runs: the question on the main window, "いいえ".
    QString question;
    QTimer answer;
    answer.setInterval(5);
    QObject::connect(&answer, &QTimer::timeout, &answer, [&] {
        QWidget* box = VisibleWindow(QStringLiteral("DlgMessage"));
        if (!box) return;
        // Stopped before the click, so no later tick can answer a second box.
        answer.stop();
        question = box->findChild<QLabel*>(QStringLiteral("labelText1"))->text();
        box->findChild<QPushButton*>(QStringLiteral("buttonCancel"))->click();
    });
    answer.start();
    app.m_InOperation = 1;
    // A zero-filled buffer of the fixed path size, handed over with the command and not freed
    // here.
    char* path = new char[kEditCmdPathBytes]();
    std::strcpy(path, "/tmp/a.mp4");
    PostEditCmd(kEditCmdDrop, 0, path);
    PostEditCmd(kEditCmdNextLine);
    // The fifth command is the one posted after the drop. Commands are taken one after another, so
    // a count of 5 means that the question was answered and the thread went on.
    EXPECT_TRUE(SpinUntil([&] { return takenCount() == 5; }));
    EXPECT_EQ(question, QString::fromUtf8(kDropWhileBusyText));
    // Answering no leaves the running operation as it was: no stop is requested, and nothing is
    // opened.
    EXPECT_EQ(app.m_InOperation.load(), 1u);
    EXPECT_FALSE(app.m_StopReq);
    app.m_InOperation = 0;

    app.applicationWillTerminate();
    EXPECT_FALSE(app.commandThreadRunning());
    // Read without the lock, which is fine once the command thread has ended.
    EXPECT_EQ(taken, (std::vector<int>{100, 101, 200, 104, 9}));
    EXPECT_TRUE(opened.empty());
    // Locals are destroyed in reverse order, so the window outlives app. Both pointers are cleared
    // here so that neither refers to a destroyed object.
    window.setDelegate(nullptr);
    AppControllerState().window = nullptr;
}
