#pragma once
// The commands the command thread runs itself: playback, position, speed,
// sound and the video view (the others go to registered handlers).

#include <cstdint>

#include "CFileData.h"

class CQue;

namespace zemplayer {

// Whether the code is one of them.
bool IsPlaybackCommand(int32_t code);
// Runs it; the caller frees the parameter and the item.
void ExecutePlaybackCommand(CQue* que, const tagCmdQueItem* item);

}  // namespace zemplayer
