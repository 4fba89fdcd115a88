#pragma once
// zemcut-harness verbs of the dialog threads. No dialog blocks a run: every
// dialog window shown is ended by the harness, with a queued answer or,
// when none is queued for its class, with Cancel after 200 ms.
//   dialog NAME        starts the dialog thread NAME (DlgThread_... or its
//                      menu action, onAppAbout, ...) and waits for its end
//   answer CLASS CODE  the next dialog of that class (window name:
//                      DlgMessage, DlgSelectEx, DlgVersion, ...) ends with
//                      CODE: 1 OK (its default button), 0 Cancel
//   panel PATH|cancel  the next save panels choose PATH or are cancelled
//   fake-exports       recording stand-ins for every export, so each output
//                      choice can be made; each start prints an event
// Events: {"ev":"dialog","class":..,"title":..,"text":..,"answered":..,"code":..},
// {"ev":"dialog-thread","name":..,"started":..}, {"ev":"export",...}.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zemcut {
class AppDelegate;
class DialogThreads;
}  // namespace zemcut

using namespace zemcut;
class QTimer;
class QWidget;

class HarnessDialogs {
public:
    HarnessDialogs(AppDelegate& app, QWidget* window, std::function<void(const std::string&)> emitLine,
                   std::function<std::string(const std::string&)> quote);
    ~HarnessDialogs();
    // Runs one of the verbs above; false on a usage error.
    bool Run(const std::vector<std::string>& words);
    DialogThreads& threads() { return *m_Threads; }

private:
    void Poll();

    AppDelegate& m_App;
    QWidget* m_Window;
    std::function<void(const std::string&)> m_Emit;
    std::function<std::string(const std::string&)> m_Quote;
    std::unique_ptr<DialogThreads> m_Threads;
    std::vector<std::pair<std::string, int>> m_Answers;
    QTimer* m_Timer = nullptr;
    QWidget* m_Seen = nullptr;
    long long m_SeenAt = 0;
};
