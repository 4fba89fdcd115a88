/*
 * Adds the reverse kind to the export verbs: a static initializer registers ReverseVerb, which
 * checks the words, hands the speed settings to the controller and starts the exporter.
 */
#include "harness_reverse.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "AppDelegate.h"
#include "ReverseExport.h"
#include "harness_export.h"

using namespace zemcut;

namespace {

std::string ReverseVerb(AppDelegate& app, const std::vector<std::string>& w)
{
    if (w.size() < 4 || (w[2] != "zem" && w[2] != "mp4")) return {};
    double speed = 1.0;
    bool speedUse = false;
    bool pitch = false;
    for (size_t i = 4; i < w.size(); ++i) {
        if (w[i] == "pitch") {
            pitch = true;
        } else if (w[i].rfind("speed=", 0) == 0) {
            char* end = nullptr;
            speed = std::strtod(w[i].c_str() + 6, &end);
            // Refuses a missing number, trailing text as in speed=2x, and zero, negative, infinite
            // or NaN speeds.
            if (end == w[i].c_str() + 6 || *end != '\0' || !(speed > 0.0) || !std::isfinite(speed)) return {};
            speedUse = true;
        } else {
            return {};
        }
    }
    // One exporter for the harness's controller, kept to the end of the run.
    static std::unique_ptr<ReverseExport> exporter;
    if (!exporter) exporter = std::make_unique<ReverseExport>(app);
    // All three are written on each run, so one without options clears the speed an earlier one
    // set. Bad words have returned by now and change nothing.
    app.m_EncodeSpeedChange = speedUse;
    app.m_EncodeSpeed = speed;
    app.m_EncodeSpeedPitch = pitch;
    const int32_t started = exporter->exeOutReverse(w[2] == "mp4" ? 1 : 0, w[3].c_str());
    return "{\"ev\":\"export\",\"kind\":\"reverse\",\"started\":" + std::to_string(started) + "}";
}

const bool registered = RegisterExportVerb("reverse", &ReverseVerb, "reverse zem|mp4 OUT [speed=S] [pitch]");

}  // namespace
