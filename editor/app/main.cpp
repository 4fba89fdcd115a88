// ZEMCut: the movie editor's window program.
//
// Order: the program setting (thread stacks), Qt's scale rounding (before
// the application exists), the globals, the application, the window and
// the controller; at the end the controller's quit, then the globals.

#include <QApplication>
#include <cstdio>

#include "Analysis.h"
#include "AppDelegate.h"
#include "AudioExport.h"
#include "AudioReplaceExport.h"
#include "DialogThreads.h"
#include "DlgThreads.h"
#include "EditorMainWindow.h"
#include "EditorState.h"
#include "FrameworkServices.h"
#include "LosslessCut.h"
#include "MenuActions.h"
#include "Mp4Export.h"
#include "MyModalDialog.h"
#include "QtEditorHost.h"
#include "ReverseExport.h"
#include "StillExport.h"
#include "WindowAudioViewer.h"
#include "winport.h"

using namespace zemcut;

int main(int argc, char** argv)
{
    SetZemProgram(ZemProgram::ZEMCut);
    // Whole-number device pixel ratios: the control bar truncates with the
    // ratio, and at 1.5 its drawn slider and its hit areas would part.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::Round);
    EditorStateInit();
    int rc = 0;
    {
        QApplication qapp(argc, argv);
        QApplication::setApplicationName(QStringLiteral("ZEMCut"));
        QApplication::setQuitOnLastWindowClosed(true);

        // The document to open is the first argument that is no option. A
        // second copy of the program is a process of its own.
        for (int i = 1; i < argc; ++i) {
            if (argv[i][0] == '-') continue;
            if (!SetLaunchDocument(argv[i])) std::fprintf(stderr, "ZEMCut: path too long: %s\n", argv[i]);
            break;
        }

        EditorMainWindow window;
        QtEditorHost host(&window);
        AppDelegate app(&host);
        window.setDelegate(&app);
        DialogThreads dialogThreads(app);
        InstallStillExport(dialogThreads);
        Mp4Export mp4Export(app);
        mp4Export.install(&dialogThreads);
        ReverseExport reverseExport(app);
        reverseExport.install(&dialogThreads);
        AudioExport audioExport(app);
        RegisterAudioExport(dialogThreads, audioExport);
        InstallEditorDialogThreads(dialogThreads, &window);
        MenuActions menuActions(app, &dialogThreads);
        Analysis analysis(app);
        RegisterAnalysis(menuActions, analysis);
        menuActions.m_OpenAudioViewer = [&](const char* path) { OpenAnalysisViewer(&app, &window, path); };
        window.setMenuActions(&menuActions);
        LosslessCut losslessCut(app);
        losslessCut.install(menuActions);
        AudioReplaceExport audioReplaceExport(app);
        audioReplaceExport.install(menuActions);
        // Parent of the framework's message boxes that name none.
        AppControllerState().window = &window;
        app.applicationDidFinishLaunching();
        rc = QApplication::exec();
        // Dialog threads use the program's objects: ended while they exist.
        EndProgramDlgThreads("ZEMCut");
        app.applicationWillTerminate();
        window.setDelegate(nullptr);
        AppControllerState().window = nullptr;
    }
    EditorStateShutdown();
    return rc;
}
