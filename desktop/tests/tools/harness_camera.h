#pragma once
// The harness's camera-window verbs (see harness_camera.cpp).

#include <functional>
#include <string>

// Runs a camera verb (camera-show, camera-hide, camera-dump, camera-set
// CONTROL VALUE, camera-stats [MS]: after running the event loop MS ms; camera-movie: the movie
// button; camera-still: the still button; camera-rec-state [MS]: the
// recording's state after running the event loop MS ms). false when `verb` is not one of them; else
// `error` is empty or says why it was refused. Needs the Qt application
// that `launch` makes.
bool RunCameraVerb(const std::string& verb, const std::string& args, const std::function<void(const std::string&)>& out,
                   std::string& error);
// Closes the camera window left open at the end of the script.
void EndCameraVerbs();
