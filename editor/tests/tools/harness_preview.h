#pragma once
// zemcut-harness verbs over the preview:
//   preview              (the preview buffer's size and the numbered
//                         picture's frame number, or -1)
//   preview-watch SECONDS (runs the event loop that long, sampling the
//                         preview; prints the frame numbers seen, in order)
// A numbered picture carries its frame number in 8-pixel-wide stripes: bit
// k is lit (bright) in columns 8k..8k+7.
// Answers the event line to print, or an empty string on a usage error.

#include <string>
#include <vector>

namespace zemcut {
class AppDelegate;
class PreviewBuffer;
}  // namespace zemcut

using namespace zemcut;

std::string RunPreviewVerb(AppDelegate& app, const std::vector<std::string>& words);
// The frame number of the numbered picture in the buffer (its lock held),
// read along its middle row; -1 when the buffer holds no picture.
int PreviewFrameNumber(const PreviewBuffer& b);
