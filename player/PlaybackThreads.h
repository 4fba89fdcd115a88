#pragma once
// The draw thread and the sound thread of CPlaybackController. Both are
// started by play with the controller as argument, run detached and end on
// the NULL record (draw) or the stop flag (sound) that stop sets; each
// clears its busy flag as its last act.

class CPlaybackController;

// Takes pictures from the draw queue to the video view until a NULL record;
// clears m_DrawThreadBusy at the end.
void* DrawThreadFunc(void* arg);
// Reads the sound ring block by block through the sound chain into the
// output until m_SoundThreadStopReq; closes the output and clears the flag
// at the end.
void* SoundThreadFunc(void* arg);
// Starts a detached thread on fn(arg); false when it could not start.
bool StartPlaybackThread(void* (*fn)(void*), void* arg);
