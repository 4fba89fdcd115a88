#pragma once
// The analysis viewer: one top-level window per analysis file, showing its
// values as a zoomable, scrollable bar graph (MyGraphView) with three
// information lines, a button that follows the editor's position and one
// that makes the editor seek to the marked point.
//
// Threads: the widgets live on the main thread. Each window has a command
// thread that takes the view's command records from the window's queue,
// rebuilds the graph in the shared AnalysisViewModel (its own lock) and
// posts a refresh to the main thread without waiting. The thread and the
// window share their state through a shared pointer, so a refresh that
// arrives after the window has gone does nothing.

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AnalysisGraph.h"
#include "winport.h"

class CQue;
class QLabel;
class QMenu;
class QPushButton;
struct tagMyCGContextRef;

namespace zemcut {

class IEditCommandTarget;

// One command from the view to the command thread (new'd by the view,
// deleted by the thread); a NULL record ends the thread.
struct tagAnalyzeCmd {
    int32_t command;  // AnalysisViewModel::Command
    int32_t argument;
    double seconds;
};

class MyGraphView : public QWidget {
    Q_OBJECT
public:
    explicit MyGraphView(QWidget* parent = nullptr);
    ~MyGraphView() override;

    void setCmdQue(CQue* que) { m_CmdQue = que; }
    // The range the scroll strip covers: the whole file.
    void setDispPeriod(double period, double startFrom);
    // A new bitmap (kGraphCX x kGraphCY) for [startSec, startSec + periodSec).
    void setImage(const uint32_t* raw, double startSec, double periodSec);
    void setDrawMode(int32_t mode) { m_DrawMode = mode; }
    int32_t drawMode() const { return m_DrawMode; }
    // -1 outside, 0 graph, 1 strip before the knob, 2 knob, 3 after.
    int32_t getPartsNo(const QPointF& p) const;
    double getPointSec(double x) const;
    QMenu* popupMenu() const { return m_PopupMenu; }
    bool graphReady() const { return m_GraphInitEnd; }
    double imgStartSec() const { return m_ImgStartSec; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void makePopupMenu();
    void drawScrollBar(QPainter& painter, const QRect& rect);
    void sendCommand(int32_t cmd, int32_t arg, double sec);
    void onMenuMode(int32_t mode);

    CQue* m_CmdQue = nullptr;
    double m_ScrollStartSec = 0.0;
    double m_ScrollPeriodSec = 1.0;
    double m_ImgStartSec = 0.0;
    double m_ImgPeriodSec = 1.0;
    tagScrollKnob m_Knob;
    bool m_ScrollBarInDrag = false;
    double m_DragStartPos = 0.0;
    double m_DragStartSec = 0.0;
    bool m_GraphInitEnd = false;
    int32_t m_DrawMode = 0;
    std::vector<uint32_t> m_GraphPixels;
    std::vector<uint32_t> m_ScrollPixels;
    tagMyCGContextRef* m_GraphMemCtx = nullptr;
    tagMyCGContextRef* m_ScrollBarMemCtx = nullptr;
    QMenu* m_PopupMenu = nullptr;
};

class WindowAudioViewer : public QWidget {
    Q_OBJECT
public:
    // The window asks `target` for the editor's position, its seek and its
    // message boxes. It deletes itself when closed.
    explicit WindowAudioViewer(IEditCommandTarget* target, QWidget* parent = nullptr);
    ~WindowAudioViewer() override;

    void setPath(const char* path);
    // Loads the file and shows the window centred over `parentWindow`; a
    // file that cannot be read gives the opening message and the window
    // closes without showing. Any thread (moved to the main thread).
    void show(QWidget* parentWindow);

    // What is shown (tests and the harness).
    QString infoLine(int which) const;
    MyGraphView* graphView() const { return m_GraphView; }
    QPushButton* syncButton() const { return m_ButtonSync; }
    QPushButton* seekButton() const { return m_ButtonSeek; }
    // FNV-1a of the current bitmap's pixels; 0 before the file is loaded.
    uint64_t graphChecksum() const;
    double drawStartSec() const;
    double drawPointSec() const;
    // Refreshes the information lines and the graph from the model (main thread).
    void updateInfo();
    void updateGraph();

    void onButtonSync();
    void onButtonSeek();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct Shared;
    bool load();
    void ExeClose();
    // Stops the command thread and joins it. Main thread.
    void stopCmdThread();

    IEditCommandTarget* m_Target;
    std::string m_Path;
    QPointer<QWidget> m_ParentWindow;
    std::shared_ptr<Shared> m_Shared;  // model and queue, shared with the command thread
    HANDLE m_CmdThread = nullptr;      // the command thread (joinable) while it runs
    QLabel* m_AllArea = nullptr;
    QLabel* m_DispArea = nullptr;
    QLabel* m_PointPos = nullptr;
    MyGraphView* m_GraphView = nullptr;
    QPushButton* m_ButtonSync = nullptr;
    QPushButton* m_ButtonSeek = nullptr;
};

// Opens a viewer for `path` over the main window (the menu's opener).
void OpenAnalysisViewer(IEditCommandTarget* target, QWidget* mainWindow, const char* path);

}  // namespace zemcut
