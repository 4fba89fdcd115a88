#pragma once
// The draw thread and the sound thread of CPlaybackController. Both are
// started by play with the controller as argument on a worker of the
// controller, end on the NULL record (draw) or the stop flag (sound) that
// stop sets, and are joined by stop.

#include "Worker.h"

namespace zemplayer {

class CPlaybackController;

// Takes pictures from the draw queue to the video view until a NULL record.
void* DrawThreadFunc(void* arg);
// Reads the sound ring block by block through the sound chain into the
// output until m_SoundThreadStopReq; closes the output at the end.
void* SoundThreadFunc(void* arg);
// Runs fn(arg) on `worker`; false when it could not start.
bool StartPlaybackThread(zem::CWorker& worker, void* (*fn)(void*), void* arg);

}  // namespace zemplayer
