#pragma once
// The picture at the current timeline position as the preview shows it
// (crop, zoom areas, adjustments, composition, forced aspect), saved as a
// still file or copied to the clipboard.

#include <cstdint>
#include <vector>

namespace zemcut {

class AppDelegate;
class DialogThreads;
struct tagEditorConfig;

// Runs the picture chain of `settings` over a cx x cy frame of the current
// position, makes every pixel opaque and stretches it to the forced aspect
// when that is on and gives a usable width (cx changes then).
void FinishCurrentPicture(AppDelegate& app, const tagEditorConfig& settings, std::vector<uint32_t>& frame, int32_t& cx,
                          int32_t cy);

// Saves the current picture at path: format 0 JPEG, 1 PNG, any other BMP.
// A frame the reader cannot give is saved white. Tells the user when the
// file could not be written. false when nothing was saved.
bool SaveCurrentPicture(AppDelegate& app, const char* path, int32_t format);

// Makes the still output's three formats available to its output thread.
void InstallStillExport(DialogThreads& threads);

}  // namespace zemcut
