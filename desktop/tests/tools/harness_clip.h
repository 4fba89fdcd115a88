#pragma once
// The harness's clip viewer verbs (see harness_clip.cpp).

#include <functional>
#include <string>

// Runs a clip viewer verb. false when `verb` is not one of them; else
// `error` is empty or says why the arguments were refused.
bool RunClipVerb(const std::string& verb, const std::string& args,
                 const std::function<void(const std::string&)>& report, std::string& error);
// Destroys the clip viewer (before the controller goes).
void EndClipVerbs();
