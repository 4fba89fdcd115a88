#pragma once
// The controller's host in the program: the main queue, message boxes and
// dialog threads of the window framework, the version dialog, and the
// status item. Made on the main thread before the controller, which it is
// then attached to.

#include <map>
#include <memory>

#include "ScrenvoHost.h"

class QTimer;

namespace screnvo {

class AppDelegate;
class StatusItem;

class ScrenvoHostQt : public IScrenvoHost {
public:
    ScrenvoHostQt();
    ~ScrenvoHostQt() override;

    // The controller whose menu and actions the status item shows; it must
    // outlive the status item's use (detach with nullptr before it goes).
    void attach(AppDelegate* app);
    StatusItem* statusItem() const { return m_StatusItem.get(); }

    void postToMainThread(std::function<void()> fn) override;
    int messageBox(const char* text, int buttons) override;
    std::string resourceFolder() const override;
    void startDialogThread(std::function<void()> fn) override;
    int dialogCount() const override;
    bool runVersionDialog() override;
    void menuChanged() override;
    void setStatusItem(const StatusItemLook& look, bool create) override;
    void refreshStatusItem() override;
    void quit() override;
    int startTimer(double seconds, std::function<void()> fn) override;
    void cancelTimer(int id) override;
    void raiseProgram() override;
    bool drawText(const std::string& text, int size, uint32_t background, std::vector<uint32_t>& pixels, int& width,
                  int& height) const override;

private:
    AppDelegate* m_App = nullptr;
    std::unique_ptr<StatusItem> m_StatusItem;
    std::map<int, std::unique_ptr<QTimer>> m_Timers;  // pending one-shot timers by id
    int m_NextTimerId = 1;
};

// The framework's records bound to the settings after they are read: the
// dialog style and colour, background throttling, the web port, the HiDPI
// factor. Main thread.
void BindFrameworkSettings(double hiDpiRatio);
// The dialog values the version dialog edits, copied back into the
// settings. Main thread.
void ReadBackFrameworkSettings();

}  // namespace screnvo
