#pragma once
// The longer library operations the command thread runs one at a time:
// ZEM-DCT(+) and MP4 versions of library files, repairs, splitting a movie
// at the play position, recording sound into the library folder and waking
// a sleeping library server. Progress goes to the library view's wait
// status; the stop button ends them.

class CFileObj;

void ConvertToDCT(const char* title, CFileObj* const* list, int count);
void ConvertToMP4(const char* title, CFileObj* const* list, int count);
void RepairMovies(const char* title, CFileObj* const* list, int count);
// Splits library entry `index` at `seconds` into two ZEM files.
void SplitMovie(const char* title, int index, double seconds);
// Records into the library folder until the user stops (reads g_RecordDialog).
void RecordAudio();
void MakeServerOnline(CFileObj* server);
