#pragma once
// zemcut-harness verbs for playing across items:
//   write-zem PATH FRAMES HZ  (writes a 64 x 48, 25 frames/s ZEM clip whose
//                              pictures are numbered as the preview verbs
//                              read them, with a stereo HZ tone; prints ok)
//   transition SECONDS [TYPE] (adds a transition, cross dissolve unless
//                              TYPE says otherwise, after the current item,
//                              as the transition dialog's result does)
//   play-watch SECONDS        (runs the event loop until the play ends or
//                              SECONDS pass, sampling the preview; prints
//                              each new picture as [number, item, blend],
//                              blend 1 when its stripes are neither dark nor
//                              bright, as in the middle of a dissolve)
// Answers the event line to print, or an empty string on a usage error.

#include <string>
#include <vector>

namespace zemcut {
class AppDelegate;
}  // namespace zemcut

using namespace zemcut;

std::string RunPlaybackVerb(AppDelegate& app, const std::vector<std::string>& words);
