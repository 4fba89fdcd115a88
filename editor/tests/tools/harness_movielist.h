#pragma once
// zemcut-harness verbs of the movie lists:
//   save-options BOXES   the next save-options dialog (DlgSaveOption) gets
//                        BOXES checked (audio,video,zoom,option,relative,
//                        comma-separated, or none) and ends with OK; run
//                        "panel PATH; dialog DlgThread_FileListOut" after it
//   list-open PATH       reads a list on the main thread (the menu's way)
//   drop PATH            drops PATH on the preview (the command thread
//                        opens it)
//   drop-and-save DROP SAVE
//                        drops DROP and at once saves the edit as SAVE on
//                        the main thread, with the last save options
// Events: {"ev":"save-options","startedClear":..,"boxes":[..]},
// {"ev":"list-open","path":..,"ok":..}, {"ev":"drop","path":..},
// {"ev":"list-save","path":..,"ok":..}.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zemcut {
class AppDelegate;
class EditorMainWindow;
}  // namespace zemcut

using namespace zemcut;
class QTimer;

class HarnessMovieList {
public:
    HarnessMovieList(AppDelegate& app, EditorMainWindow& window, std::function<void(const std::string&)> emitLine,
                     std::function<std::string(const std::string&)> quote);
    ~HarnessMovieList();
    // true when words[0] is one of the verbs above; *usage set on a usage error.
    bool Run(const std::vector<std::string>& words, bool* usage);

private:
    void Poll();

    AppDelegate& m_App;
    EditorMainWindow& m_Window;
    std::function<void(const std::string&)> m_Emit;
    std::function<std::string(const std::string&)> m_Quote;
    std::unique_ptr<QTimer> m_Timer;
    std::vector<std::string> m_Boxes;
    bool m_Armed = false;
};
