/*
 * Turns one mixer command into calls on the mixer held in the editor state and returns the reply
 * as a JSON line for the caller to print. Verb and word count are matched together, so a wrong
 * count falls through to the empty reply at the end. The commands that change the list stop the
 * mix first, while list and save leave it as it is. The use and state verbs work on the app
 * delegate's sound settings instead of the mixer.
 */
#include "harness_mixer.h"

#include <cstdio>
#include <cstdlib>

#include "AppDelegate.h"
#include "EditorState.h"
#include "MixAudio.h"
#include "MixList.h"

using namespace zemcut;

namespace {

// The whole text has to be a number: "1.5" passes, while "" (nothing parsed) and "1.5x" (text left
// over) are refused.
bool Number(const std::string& s, double* v)
{
    char* end = nullptr;
    *v = std::strtod(s.c_str(), &end);
    return end != s.c_str() && *end == '\0';
}

// Control bytes are dropped, not escaped. The unsigned cast keeps UTF-8 bytes, which as negative
// chars would compare below 0x20 and vanish from paths.
std::string Json(const std::string& s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) >= 0x20) out += c;
    }
    return out + "\"";
}

// The rest is pasted in as it stands, so it must be empty or begin with a comma and hold finished
// JSON members.
std::string Event(const std::string& what, const std::string& rest)
{
    return "{\"ev\":\"mixer\",\"verb\":\"" + what + "\"" + rest + "}";
}

std::string Count(IMixAudio& mix) { return ",\"num\":" + std::to_string(mix.GetFileNum()); }

}  // namespace

std::string RunMixerVerb(AppDelegate& app, const std::vector<std::string>& w)
{
    if (w.size() < 2 || w[0] != "mixer" || !EditorState().m_MixAudio) return {};
    IMixAudio& mix = *EditorState().m_MixAudio;
    // Lengths come from the concrete class only; with another implementation this is null and list
    // leaves them out.
    auto* full = dynamic_cast<CMixAudio*>(EditorState().m_MixAudio);
    const std::string& verb = w[1];
    if (verb == "add" && w.size() == 5) {
        double start = 0.0, volume = 0.0;
        // Both numbers are checked before anything is touched, so a bad field leaves the mix
        // running and the list unchanged.
        if (!Number(w[3], &start) || !Number(w[4], &volume)) return {};
        mix.StopMix();
        if (!mix.AddFile(w[2].c_str(), -1.0)) return Event("add", ",\"ok\":false" + Count(mix));
        // The new entry is taken to be the last: with three files after the add, its index is 2.
        const int32_t n = mix.GetFileNum() - 1;
        mix.SetStartSec(n, start);
        mix.SetVolume(n, MixVolumeFromField(volume));
        return Event("add", ",\"ok\":true" + Count(mix));
    }
    if (verb == "clear" && w.size() == 2) {
        mix.StopMix();
        mix.DelAllFiles();
        return Event("clear", Count(mix));
    }
    if (verb == "list" && w.size() == 2) {
        std::string items;
        char num[64];
        for (int32_t i = 0; i < mix.GetFileNum(); ++i) {
            const char* path = mix.GetPath(i);
            std::snprintf(num, sizeof num, ",\"start\":%.3f,\"volume\":%d", mix.GetStartSec(i), mix.GetVolume(i));
            items += (i ? "," : "") + std::string("{\"path\":") + Json(path ? path : "") + num;
            if (full) {
                std::snprintf(num, sizeof num, ",\"length\":%.3f", full->GetLengthSec(i));
                items += num;
            }
            items += "}";
        }
        std::snprintf(num, sizeof num, ",\"end\":%.3f", mix.GetEndSec());
        return Event("list", ",\"items\":[" + items + "]" + num);
    }
    if ((verb == "save" || verb == "load") && w.size() == 3) {
        bool ok = false;
        // Stays empty for a save, so the reply has a "failed" member only when the loader fills
        // this in.
        std::string failed;
        if (verb == "save") {
            ok = SaveMixListFile(w[2].c_str(), mix);
        } else {
            mix.StopMix();
            ok = LoadMixListFile(w[2].c_str(), mix, &failed) == MixListRead::Ok;
        }
        return Event(verb, std::string(",\"ok\":") + (ok ? "true" : "false") + Count(mix) +
                               (failed.empty() ? "" : ",\"failed\":" + Json(failed)));
    }
    if (verb == "use" && w.size() == 3 && (w[2] == "0" || w[2] == "1")) {
        app.m_UseMixingAudio = w[2] == "1" ? 1 : 0;
        return Event("use", ",\"use\":" + w[2]);
    }
    if (verb == "state" && w.size() == 2) {
        char sec[48];
        std::snprintf(sec, sizeof sec, ",\"sec\":%.3f", app.m_AudioSec);
        return Event("state", ",\"use\":" + std::to_string(app.m_UseMixingAudio) +
                                  ",\"audio\":" + Json(app.m_AudioTrackPath) + sec);
    }
    return {};
}
