// The editor's choice, progress and message dialogs, and its dialog threads
// with the real window, driven without a person.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTimer>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "AppDelegate.h"
#include "DialogThreads.h"
#include "DlgMessage.h"
#include "DlgProgress.h"
#include "DlgSaveOption.h"
#include "DlgSelect.h"
#include "DlgThreads.h"
#include "EditorMainWindow.h"
#include "EditorState.h"
#include "EditorTestHome.h"
#include "FilePanels.h"
#include "FrameworkServices.h"
#include "QtEditorHost.h"
#include "SmallDialogs.h"

using namespace zemcut;

namespace {

// Runs the main thread's events until pred() holds or ms have passed. It may be called inside
// another event loop, as the progress test does from a timer callback.
bool Spin(const std::function<bool()>& pred, int ms = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
    return pred();
}

// Matches on the object name and skips hidden windows, so a dialog that has been closed but not
// yet destroyed is not found.
QWidget* Shown(const QString& name)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->objectName() == name) return w;
    return nullptr;
}

// Runs `act` on the main thread each time a window of that name is shown
// while `run` runs (on this thread, possibly inside a modal loop).
template <typename Fn>
auto WhileShown(const QString& name, std::function<void(QWidget*)> act, Fn run)
{
    // The timer belongs to this thread, so it also ticks inside the modal loop that run() may
    // enter. It is destroyed on return, after which act is not called again.
    QTimer timer;
    timer.setInterval(5);
    QWidget* last = nullptr;
    QObject::connect(&timer, &QTimer::timeout, &timer, [&] {
        QWidget* w = Shown(name);
        if (w && w != last) {
            // Set before act runs, because act may process events itself and let the timer tick
            // again; that tick must not handle the same window twice.
            last = w;
            act(w);
        } else if (!w) {
            // Forgets the window once none is visible, so a box that is closed and opened again
            // counts as new even if it has the same address.
            last = nullptr;
        }
    });
    timer.start();
    return run();
}

const char* kItems3[] = {"jpg形式", "png形式", "bmp形式"};
const char* kItems2[] = {"ZEM形式", "MP4形式"};

class EditorDialogs : public EditorTestHome {
protected:
    void SetUp() override
    {
        EditorTestHome::SetUp();
        // These settings are global, so they are reset here; a dialog style set by one test would
        // otherwise reach the next.
        FrameworkSettings() = tagFrameworkSettings{};
    }
    void TearDown() override
    {
        SetFilePanelDriverForTest(nullptr);
        // Every test has to leave no dialog open; a count other than 0 means that one was not
        // closed.
        EXPECT_EQ(g_DialogCount.load(), 0);
        EditorTestHome::TearDown();
    }
};

}  // namespace

TEST_F(EditorDialogs, SelectFillsThePopupAndKeepsUnbuiltEntriesOut)
{
    auto dlg = std::make_shared<zemcut::DlgSelect>();
    dlg->m_StrTitle = "切り出し - 静止画 [ファイル]";
    dlg->m_StrComment = kOutputComment;
    dlg->m_ItemNum = 3;
    dlg->m_Item = kItems3;
    QString title, comment;
    QStringList entries;
    const int64_t r = WhileShown(
        "DlgSelect",
        [&](QWidget* w) {
            title = w->windowTitle();
            comment = w->findChild<QLabel*>("m_TextComment")->text();
            auto* popup = w->findChild<QComboBox*>("m_PopupItem");
            for (int i = 0; i < popup->count(); ++i) entries << popup->itemText(i);
            w->findChild<QPushButton*>("m_ButtonOk")->click();
        },
        [&] { return dlg->doModal(nullptr); });
    EXPECT_EQ(r, 1);
    EXPECT_EQ(dlg->m_SelectedNo, 0);
    EXPECT_EQ(title, QString::fromUtf8("切り出し - 静止画 [ファイル]"));
    EXPECT_EQ(comment, QString::fromUtf8("出力形式を選択して下さい"));
    EXPECT_EQ(entries, (QStringList{"jpg形式", "png形式", "bmp形式"}));

    // Only MP4 is built: ZEM is shown, cannot be chosen, and MP4 is chosen.
    auto only = std::make_shared<zemcut::DlgSelect>();
    only->m_ItemNum = 2;
    only->m_Item = kItems2;
    // Bit i stands for entry i: 0b10 leaves out entry 0 (ZEM) and allows entry 1 (MP4).
    only->m_ItemEnabled = 0b10;
    // Starts at the opposite of the expected value, so the check fails if the dialog was never
    // shown.
    bool zemSelectable = true;
    WhileShown(
        "DlgSelect",
        [&](QWidget* w) {
            auto* popup = w->findChild<QComboBox*>("m_PopupItem");
            // Whether an entry can be chosen is kept in the item model and not in the combo box,
            // so the check goes through the model.
            auto* model = qobject_cast<QStandardItemModel*>(popup->model());
            zemSelectable = model->item(0)->isEnabled();
            w->findChild<QPushButton*>("m_ButtonOk")->click();
        },
        [&] { return only->doModal(nullptr); });
    EXPECT_FALSE(zemSelectable);
    EXPECT_EQ(only->m_SelectedNo, 1);
}

TEST_F(EditorDialogs, SelectExChecksTheSpeedRangeAndStaysOpen)
{
    struct Case {
        bool speedOn;
        const char* text;
        bool accepted;
    };
    // The limits themselves are allowed: 0.1 and 100 pass, 0.05 and 150 do not. "nan" has its own
    // case because every ordered comparison with NaN is false, so a plain test for too small or
    // too large would let it through. With the speed off the text is not checked, and "abc" is
    // accepted.
    const Case cases[] = {
        {true, "0.05", false}, {true, "150", false}, {true, "nan", false}, {true, "abc", false},
        {true, "0.1", true},   {true, "100", true},  {false, "abc", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto dlg = std::make_shared<zemcut::DlgSelectEx>();
        dlg->m_ItemNum = 2;
        dlg->m_Item = kItems2;
        // Without audio there is no pitch to keep, so the pitch box must be hidden and m_UsePitch
        // must end as 0.
        dlg->m_UseAudio = 0;
        int messages = 0;
        QString message;
        bool pitchShown = true, fieldEnabledOff = true;
        QString initial;
        QTimer box;
        box.setInterval(5);
        QObject::connect(&box, &QTimer::timeout, &box, [&] {
            // The message opens while the OK click of the other callback is still being handled,
            // so it needs a timer of its own.
            if (QWidget* m = Shown("DlgMessage")) {
                ++messages;
                message = m->findChild<QLabel*>("labelText1") ? m->findChild<QLabel*>("labelText1")->text() : "";
                m->findChild<QPushButton*>("buttonOk")->click();
                // Still open after the message: end it with Cancel.
                QTimer::singleShot(20, [] {
                    // The delay lets the message close first. Cancel then makes doModal() return
                    // 0, the result expected for a refused speed; a dialog that had wrongly
                    // accepted the value would have returned 1.
                    if (QWidget* w = Shown("DlgSelectEx")) w->findChild<QPushButton*>("m_ButtonCancel")->click();
                });
            }
        });
        box.start();
        const int64_t r = WhileShown(
            "DlgSelectEx",
            [&](QWidget* w) {
                // These three are read before anything is changed, so they show the opening state:
                // the pitch box hidden, the speed field disabled and its text "2.00".
                pitchShown = w->findChild<QCheckBox*>("m_CheckPitch")->isVisible();
                fieldEnabledOff = w->findChild<QLineEdit*>("m_EditSpeed")->isEnabled();
                initial = w->findChild<QLineEdit*>("m_EditSpeed")->text();
                w->findChild<QCheckBox*>("m_CheckSpeed")->setChecked(c.speedOn);
                w->findChild<QLineEdit*>("m_EditSpeed")->setText(QString::fromUtf8(c.text));
                w->findChild<QPushButton*>("m_ButtonOk")->click();
            },
            [&] { return dlg->doModal(nullptr); });
        EXPECT_FALSE(pitchShown);
        EXPECT_FALSE(fieldEnabledOff);
        EXPECT_EQ(initial, "2.00");
        EXPECT_EQ(r, c.accepted ? 1 : 0);
        EXPECT_EQ(messages, c.accepted ? 0 : 1);
        if (!c.accepted) {
            EXPECT_EQ(message, QString::fromUtf8(zemcut::kSpeedRangeMessage));
        } else {
            EXPECT_EQ(dlg->m_UseSpeed, c.speedOn ? 1 : 0);
            EXPECT_EQ(dlg->m_UsePitch, 0);
            // The speed is compared only when it is in use; in the case with "abc" and the speed
            // off there is no number to expect.
            if (c.speedOn) {
                EXPECT_DOUBLE_EQ(dlg->m_Speed, std::atof(c.text));
            }
        }
    }
}

TEST_F(EditorDialogs, ProgressFollowsTheWorkerAndStops)
{
    // The worker waits for the dialog, writes 37 and ends it itself.
    {
        auto dlg = std::make_shared<zemcut::DlgProgress>();
        std::atomic<uint32_t> stop{0};
        std::atomic<int32_t> value{0};
        // The worker blocks on this event until the dialog signals it, so exeStop() cannot be
        // called before the dialog is ready for it.
        HANDLE ready = CreateEvent1(nullptr, 0, 0, nullptr);
        // Set by the window callback once it has read the label and the bar, which keeps the
        // worker from closing the dialog while they are being read.
        std::atomic<bool> finish{false};
        dlg->setTitle("ファイルの修復");
        dlg->setM_pStopReq(&stop);
        dlg->setM_pProgressVal(&value);
        dlg->setM_Event(ready);
        std::thread worker([&] {
            WaitForSingleObject(ready, INFINITE);
            value = 37;
            while (!finish) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            // Called from the worker's own thread, so this also covers ending the modal loop from
            // outside the main thread.
            dlg->exeStop();
        });
        QString text;
        int bar = -1;
        QString title;
        const int64_t r = WhileShown(
            "DlgProgress",
            [&](QWidget* w) {
                title = w->windowTitle();
                auto* label = w->findChild<QLabel*>("m_TextProgress");
                auto* progress = w->findChild<QProgressBar*>("m_IndicatorProgress");
                // Within a tick or two of the write.
                Spin([&] { return label->text() == QString::fromUtf8("37% 完了"); }, 1000);
                text = label->text();
                bar = progress->value();
                finish = true;
            },
            [&] { return dlg->doModal(nullptr); });
        // The worker uses the event and the atomics of this block, so it must have ended before
        // the handle is closed and the locals go away.
        worker.join();
        CloseHandle(ready);
        EXPECT_EQ(r, 0);
        EXPECT_EQ(title, QString::fromUtf8("ファイルの修復"));
        EXPECT_EQ(text, QString::fromUtf8("37% 完了"));
        EXPECT_EQ(bar, 37);
        // The stop flag is for the user's button only; a dialog ended by its worker leaves it at
        // 0.
        EXPECT_EQ(stop.load(), 0u);
        // The dialog holds pointers to stop and value, which are locals here, so its timer must
        // not go on reading them after the dialog has ended.
        EXPECT_FALSE(dlg->m_Timer->isActive());
    }
    // The stop button: flag set, dialog closed at once, the worker ends on
    // its own afterwards.
    {
        auto dlg = std::make_shared<zemcut::DlgProgress>();
        std::atomic<uint32_t> stop{0};
        std::atomic<int32_t> value{5};
        HANDLE ready = CreateEvent1(nullptr, 0, 0, nullptr);
        dlg->setM_pStopReq(&stop);
        dlg->setM_pProgressVal(&value);
        dlg->setM_Event(ready);
        std::atomic<bool> workerSawStop{false};
        // This worker leaves its loop only when it sees the stop flag and never calls exeStop(),
        // so the button alone has to close the dialog.
        std::thread worker([&] {
            WaitForSingleObject(ready, INFINITE);
            while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            workerSawStop = true;
        });
        const int64_t r = WhileShown(
            "DlgProgress", [&](QWidget* w) { w->findChild<QPushButton*>("m_ButtonStop")->click(); },
            [&] { return dlg->doModal(nullptr); });
        EXPECT_EQ(r, 0);
        EXPECT_EQ(stop.load(), 1u);
        // Comes after doModal() has returned, since the dialog does not wait for the worker. If
        // the flag had not been set, this join would never end.
        worker.join();
        EXPECT_TRUE(workerSawStop);
        CloseHandle(ready);
    }
}

TEST_F(EditorDialogs, ZemcutMessageBoxShowsCancelOnlyForTwoButtons)
{
    struct Case {
        uint32_t flags;
        bool cancelVisible;
        const char* ok;
        const char* cancel;
    };
    // With the flags 1 there is one button, and the hidden one still carries its caption; with 18
    // both are shown, as yes and no. OK returns 1 in both cases.
    for (const Case& c : {Case{1, false, "OK", "キャンセル"}, Case{18, true, "はい", "いいえ"}}) {
        // Starts at the opposite of what the case expects, so a callback that never ran cannot
        // pass.
        bool visible = !c.cancelVisible;
        QString ok, cancel;
        const int32_t r = WhileShown(
            "DlgMessage",
            [&](QWidget* w) {
                visible = w->findChild<QPushButton*>("buttonCancel")->isVisible();
                ok = w->findChild<QPushButton*>("buttonOk")->text();
                cancel = w->findChild<QPushButton*>("buttonCancel")->text();
                w->findChild<QPushButton*>("buttonOk")->click();
            },
            [&] { return MessageBox(nullptr, "メッセージ", c.flags); });
        EXPECT_EQ(r, 1);
        EXPECT_EQ(visible, c.cancelVisible) << c.flags;
        EXPECT_EQ(ok, QString::fromUtf8(c.ok));
        EXPECT_EQ(cancel, QString::fromUtf8(c.cancel));
    }
}

// ---------------------------------------------------------------------------
// Dialog threads with the real window.

namespace {

// The real window, host, delegate and thread table, each built on the one before it. Dialog
// threads are started through RunThread() while this thread keeps the event loop going.
class WindowThreads : public EditorDialogs {
protected:
    void SetUp() override
    {
        EditorDialogs::SetUp();
        window = std::make_unique<EditorMainWindow>();
        host = std::make_unique<QtEditorHost>(window.get());
        app = std::make_unique<AppDelegate>(host.get());
        window->setDelegate(app.get());
        AppControllerState().window = window.get();
        threads = std::make_unique<DialogThreads>(*app);
    }
    void TearDown() override
    {
        // A dialog thread still running would use the objects released below, so its end is
        // awaited first. They are then released in the reverse order of their creation, after the
        // pointers to app and the window have been cleared.
        Spin([&] { return !app->m_ModelessDlgExist; });
        threads.reset();
        window->setDelegate(nullptr);
        AppControllerState().window = nullptr;
        app.reset();
        host.reset();
        window.reset();
        EditorDialogs::TearDown();
    }
    // Starts the thread and handles the main thread until it has ended.
    bool RunThread(DlgThreadId id)
    {
        // A refused start returns at once, since there would be no thread to wait for.
        if (!threads->start(id)) return false;
        // m_ModelessDlgExist stays set as long as the thread runs. Events must be handled
        // meanwhile, because the boxes the thread asks for appear on this thread.
        return Spin([&] { return !app->m_ModelessDlgExist; }, 10000);
    }
    // The next save panel chooses `name` in the home folder (empty: cancel).
    void SavePanelChooses(const QString& name, QString* offered = nullptr)
    {
        // name and offered are captured by value because the driver runs after this call has
        // returned. What offered points to must live until the panel has been shown.
        SetFilePanelDriverForTest([this, name, offered](QFileDialog* p) {
            // Read before selectFile(), which would replace the name the panel came up with.
            if (offered) *offered = p->selectedFiles().value(0);
            if (name.isEmpty()) {
                p->reject();
            } else {
                p->selectFile(QString::fromStdString(home.string()) + "/" + name);
                static_cast<QDialog*>(p)->accept();
            }
        });
    }

    std::unique_ptr<EditorMainWindow> window;
    std::unique_ptr<QtEditorHost> host;
    std::unique_ptr<AppDelegate> app;
    std::unique_ptr<DialogThreads> threads;
    // The export type and the path of each start, in order; the tests fill it from their recording
    // callback.
    std::vector<std::pair<int32_t, std::string>> calls;
};

}  // namespace

// A message asked on a worker thread (a cut, an export, the command thread)
// is modal or not by the published dialog style: a change of the record not
// yet published is not seen.
TEST_F(WindowThreads, MessagesFromWorkersTakeThePublishedDialogStyle)
{
    for (bool modal : {true, false}) {
        // One style is published and then the opposite is written to the record without publishing
        // it. The box must follow the published one: application modal in the first pass,
        // non-modal in the second.
        EditorState().m_Config.m_WindowStyle = modal ? kModalDialogStyle : 0;
        PublishEditorConfig();
        EditorState().m_Config.m_WindowStyle = modal ? 0 : kModalDialogStyle;
        // Starts at the wrong modality for the pass, so only a box that was really seen can
        // correct it.
        Qt::WindowModality seen = modal ? Qt::NonModal : Qt::ApplicationModal;
        std::atomic<int> answer{-1};
        const bool answered = WhileShown(
            "DlgMessage",
            [&](QWidget* w) {
                seen = w->windowModality();
                w->findChild<QPushButton*>("buttonOk")->click();
            },
            [&] {
                // ShowMessage() blocks the worker until the box is answered on this thread, so
                // events are processed until the answer is no longer -1, and only then is the
                // worker joined.
                std::thread worker([&] { answer = host->ShowMessage("メッセージ", 1); });
                const bool ok = Spin([&] { return answer.load() >= 0; }, 10000);
                worker.join();
                return ok;
            });
        ASSERT_TRUE(answered) << modal;
        EXPECT_EQ(answer.load(), 1) << modal;
        EXPECT_EQ(seen, modal ? Qt::ApplicationModal : Qt::NonModal) << modal;
    }
}

TEST_F(WindowThreads, OutputThreadsChooseSaveAndStartTheExport)
{
    // Stands in for the real exports and only notes the type and the path, so nothing is encoded.
    auto record = [this](int32_t type, const char* path) { calls.emplace_back(type, path); };
    threads->movieEncode = {record, 0b11};
    threads->outReverse = {record, 0b11};
    InstallEditorDialogThreads(*threads, window.get());
    EXPECT_FALSE(threads->enabled(DlgThreadId::OutPicture)) << "no still export is registered";
    EXPECT_TRUE(threads->enabled(DlgThreadId::OutVideo));

    // The video track with ZEM: 128 and the chosen path; the panel offers
    // the default name.
    QString offered;
    // Two steps need an answer on each run: the format dialog, by the callback below, and then the
    // save panel, by this driver.
    SavePanelChooses("v.zem", &offered);
    WhileShown(
        "DlgSelectEx", [](QWidget* w) { w->findChild<QPushButton*>("m_ButtonOk")->click(); },
        [&] { return RunThread(DlgThreadId::OutVideo); });
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, 128);
    EXPECT_EQ(calls[0].second, home.string() + "/v.zem");
    EXPECT_TRUE(offered.endsWith(QString::fromUtf8("新しい動画ファイル.zem"))) << offered.toStdString();

    // The encode with MP4, speed 2.0 and pitch on.
    SavePanelChooses("e.mp4");
    WhileShown(
        "DlgSelectEx",
        [](QWidget* w) {
            w->findChild<QComboBox*>("m_PopupItem")->setCurrentIndex(1);
            w->findChild<QCheckBox*>("m_CheckSpeed")->setChecked(true);
            w->findChild<QLineEdit*>("m_EditSpeed")->setText("2.0");
            w->findChild<QCheckBox*>("m_CheckPitch")->setChecked(true);
            w->findChild<QPushButton*>("m_ButtonOk")->click();
        },
        [&] { return RunThread(DlgThreadId::OutEncode); });
    // The output type is the index chosen in the popup, 1 for MP4. The speed and the pitch are
    // left in the delegate's fields, because the callback receives only a type and a path.
    EXPECT_EQ(EditorState().m_OutputType, 1);
    EXPECT_TRUE(app->m_EncodeSpeedChange);
    EXPECT_TRUE(app->m_EncodeSpeedPitch);
    EXPECT_DOUBLE_EQ(app->m_EncodeSpeed, 2.0);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].first, 1);

    // A cancelled panel starts nothing.
    SavePanelChooses("");
    WhileShown(
        "DlgSelectEx", [](QWidget* w) { w->findChild<QPushButton*>("m_ButtonOk")->click(); },
        [&] { return RunThread(DlgThreadId::OutEncode); });
    // Still the two earlier calls: accepting the format is not enough when no file has been
    // chosen.
    EXPECT_EQ(calls.size(), 2u);

    // A reversed movie that cannot be created (its folder is a file; a
    // panel never returns a folder itself): the message, nothing starts.
    std::fclose(std::fopen((home / "plain").c_str(), "wb"));
    // A path that goes through a regular file cannot be created whatever rights the user has, so
    // the failure does not depend on the account running the test.
    SavePanelChooses("plain/r.zem");
    QString message;
    QTimer box;
    box.setInterval(5);
    QObject::connect(&box, &QTimer::timeout, &box, [&] {
        // The message follows the format dialog and the panel, so it is answered by a separate
        // timer that also keeps its text.
        if (QWidget* m = Shown("DlgMessage")) {
            message = m->findChild<QLabel*>("labelText1")->text();
            m->findChild<QPushButton*>("buttonOk")->click();
        }
    });
    box.start();
    WhileShown(
        "DlgSelectEx", [](QWidget* w) { w->findChild<QPushButton*>("m_ButtonOk")->click(); },
        [&] { return RunThread(DlgThreadId::OutReverse); });
    // Returns at once if the message was already answered during RunThread(), and otherwise allows
    // it up to 5 s.
    Spin([&] { return !message.isEmpty(); });
    box.stop();
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(message, QString::fromUtf8(kOutputNotWritable));
}

TEST_F(WindowThreads, WhileAThreadRunsTheWindowStaysAndASecondStartIsRefused)
{
    InstallEditorDialogThreads(*threads, window.get());
    window->show();
    // Each flag starts at the opposite of what is expected, so a callback that never ran fails the
    // checks.
    bool refused = false, closed = true, flag = false;
    WhileShown(
        "DlgVersion",
        [&](QWidget* w) {
            flag = app->m_ModelessDlgExist;
            // Tried from inside the box, while the first thread is still running. The main window
            // is asked to close next, and must refuse, before the box itself is closed and lets
            // the thread end.
            refused = !threads->start(DlgThreadId::Version);
            closed = window->close();
            w->close();
        },
        [&] { return RunThread(DlgThreadId::Version); });
    EXPECT_TRUE(flag);
    EXPECT_TRUE(refused);
    EXPECT_FALSE(closed);
    EXPECT_TRUE(window->isVisible());
    // After the thread the window closes as usual.
    EXPECT_TRUE(window->close());
}

TEST_F(WindowThreads, VersionBoxReopensAfterAStyleChangeAndTheStyleTakesEffect)
{
    InstallEditorDialogThreads(*threads, window.get());
    EditorState().m_Config.m_WindowStyle = 0;
    FrameworkSettings().dialogStyle = 0;
    // Counts the times the box appears. The callback runs again for the second one because
    // WhileShown() forgets a window once it is gone.
    int shown = 0;
    WhileShown(
        "DlgVersion",
        [&](QWidget* w) {
            ++shown;
            auto* popup = w->findChild<QComboBox*>();
            // value(0) gives null when there is no check box, hence the test before it is used.
            auto* nap = w->findChildren<QCheckBox*>().value(0);
            if (shown == 1) {
                // A style change closes the box and it opens again.
                FrameworkSettings().customColor = 0xFF102030;
                popup->setCurrentIndex(1);
                // setCurrentIndex() does not emit activated, which Qt keeps for a choice made by
                // the user, so the signal is sent by hand.
                emit popup->activated(1);
            } else {
                if (nap) nap->setChecked(true);
                w->close();
            }
        },
        [&] { return RunThread(DlgThreadId::Version); });
    EXPECT_EQ(shown, 2);
    // Popup index 1 is stored as the style 1, and the colour set in the framework settings has
    // been taken over into the record as well.
    EXPECT_EQ(EditorState().m_Config.m_WindowStyle, 1);
    EXPECT_EQ(EditorState().m_Config.m_CustomColor, 0xFF102030u);
    EXPECT_EQ(EditorState().m_Config.m_NoAppNap, 1);

    // With the modal style stored, the next dialog thread's box is modal.
    FrameworkSettings().dialogStyle = 4;
    // Both places are set to the same value, the framework settings and the stored record, so the
    // result does not depend on which of them is copied to the other.
    EditorState().m_Config.m_WindowStyle = 4;
    bool modal = false;
    WhileShown(
        "DlgVersion",
        [&](QWidget* w) {
            // Either sign is accepted: the window's own modal flag, or Qt naming it as the active
            // modal window.
            modal = w->isModal() || QApplication::activeModalWidget() == w;
            w->close();
        },
        [&] { return RunThread(DlgThreadId::Version); });
    EXPECT_TRUE(modal);
}

TEST_F(EditorDialogs, SaveOptionsStartClearAndAllOrClearLeaveRelative)
{
    const char* content[] = {"outletAudio", "outletVideo", "outletZoom", "outletOption"};
    // Writes the boxes as five digits in the order audio, video, zoom, option, relative, with 1
    // for checked; "00001" means that only the relative box is on.
    auto states = [&](QWidget* w) {
        std::string s;
        for (const char* name : content) s += w->findChild<QCheckBox*>(name)->isChecked() ? '1' : '0';
        return s + (w->findChild<QCheckBox*>("outletRelative")->isChecked() ? '1' : '0');
    };
    std::vector<std::string> seen;
    auto dlg = std::make_shared<DlgSaveOption>();
    const int64_t r = WhileShown(
        "DlgSaveOption",
        [&](QWidget* w) {
            seen.push_back(states(w));
            w->findChild<QPushButton*>("m_ButtonAll")->click();
            // The relative box is set by hand, so that the clear button has something to leave
            // alone: "11111" becomes "00001".
            w->findChild<QCheckBox*>("outletRelative")->setChecked(true);
            seen.push_back(states(w));
            w->findChild<QPushButton*>("m_ButtonClear")->click();
            seen.push_back(states(w));
            // One content box is set after the clear, so the options read back differ from each
            // state seen before: zoom and relative give "00101".
            w->findChild<QCheckBox*>("outletZoom")->setChecked(true);
            w->findChild<QPushButton*>("m_ButtonOk")->click();
        },
        [&] { return dlg->doModal(nullptr); });
    EXPECT_EQ(r, 1);
    EXPECT_EQ(seen, (std::vector<std::string>{"00000", "11111", "00001"}));
    tagSaveOption o{};
    dlg->getSaveOption(&o);
    // Each value is added to '0', so the comparison needs exactly 0 or 1 in every field; a 2 would
    // show up as the character 2.
    EXPECT_EQ(std::string({char('0' + o.audio), char('0' + o.video), char('0' + o.zoom), char('0' + o.option),
                           char('0' + o.relative)}),
              "00101");

    // Opened again: nothing is remembered; Cancel ends with 0.
    auto again = std::make_shared<DlgSaveOption>();
    // Filled from a new dialog object after the first one was accepted with two boxes on, so
    // "00000" shows that the choice does not carry over.
    std::string start;
    const int64_t c = WhileShown(
        "DlgSaveOption",
        [&](QWidget* w) {
            start = states(w);
            w->findChild<QPushButton*>("m_ButtonCancel")->click();
        },
        [&] { return again->doModal(nullptr); });
    EXPECT_EQ(c, 0);
    EXPECT_EQ(start, "00000");
}
