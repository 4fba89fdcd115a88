/*
 * Exercises the menu bar against a real window, delegate, menu actions and dialog threads. Menus
 * are opened by emitting aboutToShow and aboutToHide and items are run with trigger(), so no mouse
 * or popup is involved. Effects are then read from the actions, from the delegate and from the
 * shared EditorState settings. The fixture builds the objects in the order in which they refer to
 * one another, and takes the window down first.
 */
#include "EditorMenus.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QMenu>
#include <QMenuBar>
#include <QUrl>
#include <chrono>
#include <memory>
#include <thread>

#include "AppDelegate.h"
#include "DialogThreads.h"
#include "EditorMainWindow.h"
#include "EditorState.h"
#include "EditorTestHome.h"
#include "MenuActions.h"
#include "PreviewView.h"
#include "QtEditorHost.h"

using namespace zemcut;

namespace {

// Takes the addresses the desktop would open.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    // QDesktopServices finds this slot by the name "open" passed to setUrlHandler, so the name and
    // the single QUrl parameter must stay as they are.
    void open(const QUrl& url) { urls.push_back(url); }
};

class EditorMenusTest : public EditorTestHome {
protected:
    void SetUp() override
    {
        // The base has to prepare the test home and editor state first, because the configuration
        // is loaded further down.
        EditorTestHome::SetUp();
        window = std::make_unique<EditorMainWindow>();
        host = std::make_unique<QtEditorHost>(window.get());
        app = std::make_unique<AppDelegate>(host.get());
        window->setDelegate(app.get());
        app->initProperty();
        app->loadOrDefaultConfig();
        // The actions are given a pointer to the dialog threads, so the threads come first.
        threads = std::make_unique<DialogThreads>(*app);
        actions = std::make_unique<MenuActions>(*app, threads.get());
        window->setMenuActions(actions.get());
    }
    void TearDown() override
    {
        // The window is detached from the delegate and destroyed before the objects it points to.
        // The actions then go before the threads, and the threads before the delegate they refer
        // to.
        window->setDelegate(nullptr);
        window.reset();
        actions.reset();
        threads.reset();
        app.reset();
        host.reset();
        EditorTestHome::TearDown();
    }
    QAction* Item(MenuItem id) { return window->menus()->action(id); }

    std::unique_ptr<EditorMainWindow> window;
    std::unique_ptr<QtEditorHost> host;
    std::unique_ptr<AppDelegate> app;
    std::unique_ptr<DialogThreads> threads;
    std::unique_ptr<MenuActions> actions;
};

}  // namespace

TEST_F(EditorMenusTest, BarHoldsEveryItemAndValidatesBeforeAMenuOpens)
{
    const QList<QAction*> menus = window->menuBar()->actions();
    // An ASSERT, because the next line indexes into the list.
    ASSERT_EQ(menus.size(), static_cast<int>(MenuGroup::Count));
    EXPECT_EQ(menus[1]->text(), QString::fromUtf8("ファイル"));
    int items = 0;
    for (int i = 0; i < kMenuItemCount; ++i) {
        const tagMenuItemDef& d = MenuItemDef(static_cast<MenuItem>(i));
        QAction* a = Item(d.id);
        ASSERT_NE(a, nullptr);
        // An action carries its definition's outlet as object name and must sit in the menu that
        // the definition names.
        EXPECT_EQ(a->objectName(), QString::fromUtf8(d.outlet));
        EXPECT_TRUE(window->menus()->menu(d.menu)->actions().contains(a));
        ++items;
    }
    EXPECT_EQ(items, kMenuItemCount);

    QMenu* file = window->menus()->menu(MenuGroup::File);
    app->m_InOperation = 1;
    // Items are enabled or disabled when their menu is about to show. Clearing m_InOperation below
    // therefore reaches FileOpen at the next opening, which is why the menu is hidden and shown
    // again.
    emit file->aboutToShow();
    EXPECT_TRUE(EditorState().m_MenuTracking);
    EXPECT_FALSE(Item(MenuItem::FileOpen)->isEnabled());
    app->m_InOperation = 0;
    emit file->aboutToHide();
    EXPECT_FALSE(EditorState().m_MenuTracking);
    emit file->aboutToShow();
    EXPECT_TRUE(Item(MenuItem::FileOpen)->isEnabled());
    EXPECT_FALSE(Item(MenuItem::FileClose)->isEnabled());  // nothing to close
    emit file->aboutToHide();

    Item(MenuItem::OptionLoad50)->trigger();
    // The setting holds 5 for the 50 item, not 50.
    EXPECT_EQ(EditorState().m_Config.m_LoadLimit, 5);
    // The check marks are read after another aboutToShow, which brings them in line with the
    // setting.
    emit window->menus()->menu(MenuGroup::Option)->aboutToShow();
    EXPECT_TRUE(Item(MenuItem::OptionLoad50)->isChecked());
    EXPECT_FALSE(Item(MenuItem::OptionLoad100)->isChecked());
    EXPECT_FALSE(Item(MenuItem::OptionLoad10)->isChecked());
}

TEST_F(EditorMenusTest, HelpItemHandsItsAddressToTheDesktopOpener)
{
    UrlRecorder recorder;
    // The recorder is registered for https alone, so it receives the help address because that is
    // the scheme it uses.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
    ASSERT_TRUE(Item(MenuItem::HelpOnline)->isEnabled());
    Item(MenuItem::HelpOnline)->trigger();
    // Taken out before the size check, which returns early on failure and would leave the handler
    // pointing at a local object.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    ASSERT_EQ(recorder.urls.size(), 1);
    EXPECT_EQ(recorder.urls[0], QUrl(QString::fromUtf8(kHelpOnlineUrl)));
}

TEST_F(EditorMenusTest, DrawnTrimmingRectangleReopensTheDialogKeepingTheFirstBackups)
{
    int opened = 0;
    // The dialog's body is replaced by a counter, so the test sees how often it is opened without
    // a real window.
    threads->set(DlgThreadId::Trimming, [&opened] { ++opened; });
    // Keeps this thread's events running until the dialog is marked as gone. The 500 rounds of 2
    // ms give up after roughly a second instead of hanging.
    auto settle = [this] {
        for (int i = 0; i < 500 && app->m_ModelessDlgExist; ++i) {
            QApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };
    EditorState().m_Config.m_TrimmingUse = 1;
    EditorState().m_Config.m_AspectUse = 1;
    emit window->menus()->menu(MenuGroup::Option)->aboutToShow();
    ASSERT_TRUE(Item(MenuItem::OptionTrimming)->isEnabled());
    Item(MenuItem::OptionTrimming)->trigger();
    settle();
    // Opening turns trimming off in the settings, while the backup keeps the value it had before.
    EXPECT_EQ(EditorState().m_Config.m_TrimmingUse, 0);
    EXPECT_TRUE(app->m_BackupTrimmingUse);
    EXPECT_TRUE(app->m_BackupAspectUse);
    // The dialog asked for the mouse and the user drew the rectangle.
    EditorState().m_Config.m_TrimmingUse = 1;
    ASSERT_TRUE(window->previewView()->m_OnTrimmingDone);
    // Called directly in place of a mouse drag on the preview.
    window->previewView()->m_OnTrimmingDone();
    settle();
    // One opening came from the menu item and one from the finished rectangle.
    EXPECT_EQ(opened, 2);
    EXPECT_TRUE(app->m_BackupTrimmingUse);
    EXPECT_TRUE(app->m_BackupAspectUse);
}

#include "editor_menus_test.moc"
