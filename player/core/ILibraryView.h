#pragma once
// The library view as the library commands of the command thread see it:
// what every command uses (IThumbnailView) and the folder navigation, the
// thumbnail chain, the cursor and the folder model the library commands
// add. The program's ThumbnailView implements it.
//
// Threads: called on the command thread; the view hands its window work to
// the main thread. Model() is used under Mutex().

#include <string>

#include "IThumbnailView.h"

class CFileObj;
class CQrvFiler;

namespace zemplayer {

class ILibraryView : public IThumbnailView {
public:
    // Shows the library top `path` at level 0 (the view keeps its own object).
    virtual void setTopDir(const char* path) = 0;
    // Enters `folder` one level down (the caller keeps the object); 0 and
    // nothing changes at the deepest level the header holds.
    virtual int cmdfunc_setdir(const CFileObj* folder) = 0;
    // Shows header level `level` and empties the selection.
    virtual void cmdfunc_moveToUpFolder(int level) = 0;
    // Shows `folder` when it lies below the top; false otherwise.
    virtual bool syncToFolderPath(CFileObj* folder) = 0;
    // Makes the first missing thumbnail; 1 when one was made.
    virtual int UpdateThumbnail() = 0;
    virtual void setM_ThumbnailReq(bool req) = 0;
    // 1 arrow, 2 pointing hand, 3 busy.
    virtual void setMyCursor(int kind) = 0;
    virtual bool IsWaitStatShown() = 0;
    virtual double GetOpenSec() const = 0;
    // The folder last chosen for Output ("" before the first choice).
    virtual std::string OutputFolder() = 0;
    virtual CQrvFiler* Model() = 0;
};

}  // namespace zemplayer
