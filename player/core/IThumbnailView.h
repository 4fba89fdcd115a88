#pragma once
// The library view (ThumbnailView) as the command thread sees it.

#include <mutex>

#include "winport.h"

class CFileObj;
class IQrvFiler;

namespace zemplayer {

class IThumbnailView {
public:
    virtual ~IThumbnailView() = default;
    // The folder model of the shown library folder (m_Filer); never NULL.
    virtual IQrvFiler* Filer() = 0;
    // The mark of the movie open in the player: the view keeps its own copy
    // of the object (NULL clears it).
    virtual void setM_OpenObj(const CFileObj* file) = 0;
    virtual const CFileObj* GetOpenObj() = 0;
    virtual void setM_OpenZEM(bool isZEM) = 0;
    virtual void setM_OpenWMV(bool isWMV) = 0;
    virtual void setM_OpenSec(double seconds) = 0;
    // Shows the folder of the file and marks it.
    virtual void syncToFilePath(const CFileObj* file) = 0;
    virtual void repaint() = 0;
    // Drops the view's cut or copy list (the CFileData list of a paste).
    virtual void clearCutObj() = 0;
    // The long-lived event the library's play-start thread waits on
    // (m_CmdWaitEvent).
    virtual HANDLE CmdWaitEvent() = 0;

    // ---- what the long library operations (copies, moves, conversions)
    // report through, from the command thread ----
    // The wait status: on or off, its text (NULL keeps the shown one), and
    // init clears the stop request.
    virtual void setWait(bool on, const char* msgstr, bool init) = 0;
    virtual void setM_WaitStatProgress(int percent) = 0;
    // m_StopReq: the user pressed the wait status's stop button.
    virtual bool GetStopReq() = 0;
    virtual void setM_StopReq(bool on) = 0;
    // m_Mutex: the folder model's lock. Recursive: the routines hold it
    // and call updateDisplay, which takes it again.
    virtual std::recursive_mutex& Mutex() = 0;
    virtual void updateDisplay() = 0;
};

}  // namespace zemplayer
