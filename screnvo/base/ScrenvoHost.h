#pragma once
// What the controller needs of the window side: the main queue, message
// boxes, dialog threads, the version dialog, the status item, one-shot timers and
// the end of the event loop. The program implements it over Qt (desktop/widgets);
// tests use FakeScrenvoHost, which records the calls and answers message
// boxes from a script.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace screnvo {

struct StatusItemLook;

class IScrenvoHost {
public:
    virtual ~IScrenvoHost() = default;

    // Queues fn to run on the main thread and returns at once. Any thread.
    virtual void postToMainThread(std::function<void()> fn) = 0;
    // A message box with one (OK) or two (yes, no) buttons, no parent.
    // 1 for OK or yes, 0 otherwise. Any thread; a dialog thread waits.
    virtual int messageBox(const char* text, int buttons) = 0;
    // Starts a detached thread that runs fn once. Main thread.
    virtual void startDialogThread(std::function<void()> fn) = 0;
    // Dialogs the main thread is showing now. Any thread.
    virtual int dialogCount() const = 0;
    // Runs the version dialog modal and waits for it; true when it asks to
    // be shown again. Dialog thread.
    virtual bool runVersionDialog() = 0;
    // The status menu was rebuilt (AppDelegate::menu() holds it). Main thread.
    virtual void menuChanged() = 0;
    // Creates (create true) or refreshes the status item with this look.
    // Main thread.
    virtual void setStatusItem(const StatusItemLook& look, bool create) = 0;
    // Hides the status item and shows it again (a redraw after a display
    // change). Main thread.
    virtual void refreshStatusItem() = 0;
    // Ends the event loop; the quit sequence runs on the way out. Main thread.
    virtual void quit() = 0;
    // A one-shot timer: fn runs once on the main thread after `seconds`
    // unless cancelled first. Returns the timer's id (above 0). Main thread.
    virtual int startTimer(double seconds, std::function<void()> fn) = 0;
    // Drops a pending timer; an id that has fired or is unknown is ignored.
    // Main thread.
    virtual void cancelTimer(int id) = 0;
    // The folder of the program's resources (the delivery server's
    // WebData); "" when there is none. Any thread.
    virtual std::string resourceFolder() const { return ""; }
    // Brings the program's shown windows to the front, after the user has
    // clicked another program's window. Main thread.
    virtual void raiseProgram() {}
    // One line of UTF-8 text, white on the opaque background colour
    // (0xAARRGGBB), in the drawing helpers' light font of `size` pixels: a
    // picture just holding it (rows top-down) into pixels, width, height.
    // False when nothing was drawn. Any thread.
    virtual bool drawText(const std::string& /*text*/, int /*size*/, uint32_t /*background*/,
                          std::vector<uint32_t>& /*pixels*/, int& /*width*/, int& /*height*/) const
    {
        return false;
    }
};

}  // namespace screnvo
