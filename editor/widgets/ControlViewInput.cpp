// The control bar's pointer, wheel and drag polls. A drag changes only the
// bar's model; the command thread reads the slider or the volume back when
// it runs the posted command, and the polls post at most every 0.1 s and
// only when the value moved, so a fast drag never floods the queue.

#include <QMouseEvent>
#include <QWheelEvent>
#include <algorithm>

#include "AppDelegate.h"
#include "CommandThread.h"
#include "ControlView.h"
#include "EditorWheel.h"

namespace zemcut {

namespace {

// The command of a click on a button or the speaker, by part; 0 none.
constexpr int32_t g_PartsCmdTbl[10] = {1, 9, 8, 1, 1, 1, 1, 7, 10, 11};

int32_t Trunc(double v) { return static_cast<int32_t>(v); }

}  // namespace

double ControlView::trackTime(double x)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    if (m_SeekWidth <= 0) return 0.0;
    return (x - SLIDER_X) * m_AllLen / m_SeekWidth;
}

// The volume slider's left edge for the mapping, as the hit areas and the
// drawing place it (never left of its layout position on a narrow bar).
static double VolumeEdge(double cx, double r, int32_t vsliderX, int32_t vsliderCX)
{
    return std::max(static_cast<double>(vsliderX), (cx * r - vsliderCX) - 10 * r);
}

void ControlView::mouseMoved(double px, double py)
{
    if (!acceptsMouseInput()) return;
    const double r = drawRatio();
    m_MouseCurX = px;
    const double x = px * r;
    const double y = (m_Cy - py) * r;
    int32_t mode;
    {
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);
        mode = m_CurMode;
    }
    if (mode == 0) {
        exeHighLight(x, y);
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);
        if (m_HighLightParts == PARTS_SLIDER) {
            const double t = trackTime(x);
            if (t != m_SeekPreviewCurPos) {
                m_SeekPreviewCurPos = t;
                m_SeekPreviewTick = tickNow();
            }
        } else {
            m_SeekPreviewDeleteReq = 1;
        }
        return;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);
        if (mode == 1) {
            m_SeekPos = m_CurPos = std::clamp(trackTime(x), 0.0, std::max(m_AllLen, 0.0));
        } else {
            const double edge = Trunc(VolumeEdge(m_Cx, r, VSLIDER_X, VSLIDER_CX));
            m_Volume = VSLIDER_CX > 0 ? std::clamp((x - edge) / VSLIDER_CX, 0.0, 1.0) : m_Volume;
        }
    }
    exeDraw();
}

void ControlView::mouseDown(double px, double py)
{
    if (!acceptsMouseInput()) return;
    const double r = drawRatio();
    const double x = px * r;
    const double y = (m_Cy - py) * r;
    {
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);
        m_LButtonOn = true;
        m_SeekPreviewDeleteReq = 1;
    }
    if (m_App) m_App->m_LButtonOn = true;
    const int32_t part = checkPartsArea(x, y);
    if (checkEnable(part)) {
        int32_t cmd = 0;
        int32_t timer = -1;
        {
            std::lock_guard<std::recursive_mutex> lock(m_Mutex);
            switch (part) {
            case PARTS_SLIDERBAR:
                m_CurMode = 1;
                cmd = kEditCmdSliderGrab;
                break;
            case PARTS_SLIDER:
                m_CurMode = 1;
                m_SeekPos = m_CurPos = std::clamp(trackTime(x), 0.0, std::max(m_AllLen, 0.0));
                cmd = kEditCmdSliderGrab;
                break;
            case PARTS_VBAR:
                m_CurMode = 2;
                cmd = kEditCmdVolume;
                break;
            case PARTS_VSLIDER:
                if (VSLIDER_CX > 0)
                    m_Volume = std::clamp((x - VolumeEdge(m_Cx, r, VSLIDER_X, VSLIDER_CX)) / VSLIDER_CX, 0.0, 1.0);
                m_CurMode = 2;
                cmd = kEditCmdVolume;
                break;
            default: break;
            }
            if (cmd != 0) {
                m_LastPos = -1.0;
                timer = m_CurMode == 1 ? 0 : 1;
            }
        }
        if (cmd != 0) {
            PostEditCmd(cmd);
            setTimer(timer);
        }
    }
    updateCursor();
    exeDraw();
}

void ControlView::mouseUp(double px, double py)
{
    int32_t mode;
    {
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);
        // A release that ends a drag is taken even while a modeless dialog
        // opened meanwhile: the drag's poll must not run on for ever.
        if (m_CurMode == 0 && !m_LButtonOn && !acceptsMouseInput()) return;
        m_LButtonOn = false;
        mode = m_CurMode;
        if (mode != 0) m_CurMode = 0;
    }
    if (m_App) m_App->m_LButtonOn = false;
    if (mode == 2) {
        killTimer(1);
        PostEditCmd(kEditCmdVolume);
    } else if (mode == 1) {
        killTimer(0);
        PostEditCmd(kEditCmdSliderRelease);
    } else if (acceptsMouseInput()) {
        const double r = drawRatio();
        const int32_t part = checkPartsArea(px * r, (m_Cy - py) * r);
        const bool button = part == PARTS_PLAYBUTTON || part == PARTS_NEXTBUTTON || part == PARTS_BEFOREBUTTON ||
                            part == PARTS_SPEAKER || part == PARTS_STARTBUTTON || part == PARTS_ENDBUTTON;
        if (button && checkEnable(part)) PostEditCmd(g_PartsCmdTbl[part]);
    }
    updateCursor();
    makeBitmap();
    update();
}

void ControlView::onTimer0()
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);
        if (m_LastPos == m_CurPos) return;
        m_LastPos = m_CurPos;
    }
    PostEditCmd(kEditCmdSliderGrab);
}

void ControlView::onTimer1()
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);
        if (m_LastPos == m_Volume) return;
        m_LastPos = m_Volume;
    }
    PostEditCmd(kEditCmdVolume);
}

// ---- Qt events ----

void ControlView::mouseMoveEvent(QMouseEvent* event)
{
    // Drags with any button move like plain movement.
    mouseMoved(event->position().x(), event->position().y());
}

void ControlView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) mouseDown(event->position().x(), event->position().y());
}

void ControlView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) mouseUp(event->position().x(), event->position().y());
}

void ControlView::wheelEvent(QWheelEvent* event)
{
    if (m_App) PostWheelEvent(*m_App, *event);
}

// The pointer left the bar: no more movement on the track will come, so the
// preview closes at the next tick instead of staying over the window.
void ControlView::leaveEvent(QEvent*)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    if (m_CurMode == 0) m_SeekPreviewDeleteReq = 1;
}

}  // namespace zemcut
