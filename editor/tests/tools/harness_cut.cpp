/*
 * Registers two export kinds during static initialisation. Each handler takes exactly one output
 * path, gives it to an exporter made for that call and reports a nonzero return code as started.
 * Any other word count gives an empty string, which the verb table's caller treats as a usage
 * error.
 */
#include "harness_cut.h"

#include <string>
#include <vector>

#include "AppDelegate.h"
#include "AudioReplaceExport.h"
#include "LosslessCut.h"
#include "harness_export.h"

using namespace zemcut;

namespace {

std::string Started(const char* kind, int32_t started)
{
    return std::string("{\"ev\":\"export\",\"kind\":\"") + kind + "\",\"started\":" + (started ? "true" : "false") +
           "}";
}

std::string CutVerb(AppDelegate& app, const std::vector<std::string>& w)
{
    if (w.size() != 3) return {};
    LosslessCut cut(app);
    return Started("cut", cut.exeZEMOutput(w[2].c_str()));
}

std::string ReplaceVerb(AppDelegate& app, const std::vector<std::string>& w)
{
    if (w.size() != 3) return {};
    AudioReplaceExport replace(app);
    return Started("replace", replace.exeAudioChangeOutput(w[2].c_str()));
}

const bool registeredCut = RegisterExportVerb("cut", &CutVerb, "cut OUT");
const bool registeredReplace = RegisterExportVerb("replace", &ReplaceVerb, "replace OUT");

}  // namespace
