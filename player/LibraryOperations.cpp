/*
 * Entry points for converting, repairing, splitting and recording library files and for waking a
 * server; each ignores its arguments and shows the same failure message, or nothing without an app
 * delegate.
 */
#include "LibraryOperations.h"

#include "IAppDelegate.h"

namespace {
// Until these operations exist, each answers failure and changes nothing.
void NotYetFailed()
{
    if (g_AppDelegate) g_AppDelegate->ShowMessageBox("処理は失敗しました", 1);
}
}  // namespace

void ConvertToDCT(const char*, CFileObj* const*, int) { NotYetFailed(); }
void ConvertToMP4(const char*, CFileObj* const*, int) { NotYetFailed(); }
void RepairMovies(const char*, CFileObj* const*, int) { NotYetFailed(); }
void SplitMovie(const char*, int, double) { NotYetFailed(); }
void RecordAudio() { NotYetFailed(); }
void MakeServerOnline(CFileObj*) { NotYetFailed(); }
