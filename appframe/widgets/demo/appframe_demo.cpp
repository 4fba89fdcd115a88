// Shows a message box and a dialog of the framework, one after the other, so
// they can be looked at (or captured under Xvfb). Not a test.
//   appframe_demo [message|version|button4] [seconds]
#include <QApplication>
#include <QTimer>
#include <cstring>

#include "DlgMessage.h"
#include "SmallDialogs.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    SetZemProgram(ZemProgram::ZEMPlayer);
    const char* which = argc > 1 ? argv[1] : "message";
    int seconds = argc > 2 ? std::atoi(argv[2]) : 0;
    if (seconds > 0) {
        // Close whatever is shown after the given time.
        QTimer::singleShot(seconds * 1000, &app, [] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible()) w->close();
        });
    }
    if (!std::strcmp(which, "version")) {
        auto dlg = std::make_shared<DlgVersion>();
        return static_cast<int>(dlg->doDialog(nullptr, true));
    }
    if (!std::strcmp(which, "button4")) {
        auto dlg = std::make_shared<DlgButton4>();
        dlg->m_StringText = "同じ名前のファイルがあります。上書きしますか？";
        return static_cast<int>(dlg->doDialog(nullptr, true));
    }
    return MessageBox(nullptr, "ファイルを開けませんでした。\n形式が正しいか確認してください。", 18);
}
