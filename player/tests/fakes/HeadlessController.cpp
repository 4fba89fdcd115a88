/*
 * Gives the two recording fakes the controller's own log, stores the video view pointer, and
 * answers a message box with 1 after logging it.
 */
#include "HeadlessController.h"

#include <string>

using namespace zemplayer;

CHeadlessController::CHeadlessController(CVideoFile* engine, CQue* que, IVideoView* video)
    : CPlaybackController(engine, que), m_Control(&m_Log), m_Library(&m_Log), m_Video(video)
{
}

int CHeadlessController::ShowMessageBox(const char* text, uint32_t flags)
{
    m_Log.Add("app", "ShowMessageBox", std::string(text) + "," + std::to_string(flags));
    return 1;
}
