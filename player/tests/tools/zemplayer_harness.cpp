// zemplayer-harness: runs the player core headless with the home folder it
// is given, reads a script of verbs and prints one JSON line per event.
//
//   zemplayer-harness --home DIR [-c 'VERB; VERB ...'] [SCRIPT-FILE]
//
// Verbs (separated by ";" or new lines; without -c or a file, stdin):
//   load              the launch's loading: web pages, then the settings files
//   save              the quit's saving of the two settings blocks
//   post CODE [ARG]   queue a command (CODE a number or a name like CMD_OPEN);
//                     ARG by the code's parameter: a number, "A,B" for two,
//                     a path, or paths joined by "|"; CMD_SYNC and the paste
//                     commands make their own
//   sync              start the command thread when it has not started (as the
//                     launch's start block does), post CMD_SYNC, wait for it
//   dump-queue        the queued commands (before the thread starts; after, the count)
//   probe FILE        open FILE through the movie handle layer as the player does
//                     (rotation from the loaded settings): open result, length,
//                     size, FourCC, frame period and sound format
//   decode-play FILE --speed S [--pcm OUT] [--restart-after N]
//                     play FILE through the system decoder's paced play thread at
//                     speed S into a frame queue and a PCM ring: one line per
//                     picture (its time and when it came), the PCM written to
//                     OUT; after N pictures the play stops and starts again
//   engine-dump FILE OUT
//                     open FILE with the playback engine (the file layer's
//                     services registered) and play it into a draw queue and a
//                     sound ring drained here: OUT.wav gets the PCM, OUT.frames
//                     one picture time a line; then the back end, frame
//                     duration, counts and whether the engine supports FILE
//   quit              end the command thread (or discard what is queued) and exit
//   audio-devices     the sound output's device list and the audio driver in use
//   audio-select ID   choose a sound output device by its id (4294966296: the web
//                     page), or "default"
//   audio-play MS     open the sound output (44.1 kHz 16-bit stereo), write MS ms
//                     of a 1 kHz sine in 100 ms blocks, wait until the device took
//                     it, close (twice); the web page's blocks go to a counting sink
//                     (to the web application while it runs), in real time
//   frames FILE [N PNG]
//                     every frame of a ZEM movie decoded in order through the
//                     player's file-layer reader: one line per frame with the
//                     SHA-256 of its colour bytes (rows top-down, three bytes a
//                     pixel) and whether it was a new picture; frame N also
//                     written to PNG
//   frames-media FILE the same through the media library's reader (the oracle)
//   open, play, stop, seek, speed, mute, volume, play-all, wait-end
//                     playback through the controller: see harness_playback.h
//   web-remote, web-audio
//                     the web application: see harness_web.h
//   share, serve, logon, remote-list, remote-path, copy, move, answers, transfer
//                     library sharing: see harness_remote.h
//   remote-open PATH  open PATH on the first server peer (its "\" form)
//                     through the playback verbs
//
// The collaborators are the recording fakes: each call they get is printed
// as {"event":"call",...}. The engine opens only files that exist.

#include <QApplication>
#include <QScreen>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QCryptographicHash>
#include <QImage>

#include "AFUtil.h"
#include "AudioOut.h"
#include "AvfPlay.h"
#include "AviFile.h"
#include "AviFileJava.h"
#include "CFileObj.h"
#include "FrameworkServices.h"
#include "ImageHelpers.h"
#include "PlayerCommands.h"
#include "PlayerConfig.h"
#include "PlayerFakes.h"
#include "PlayerJobs.h"
#include "PlayerState.h"
#include "Que.h"
#include "RingBuf.h"
#include "ServerInfo.h"
#include "Sound.h"
#include "VideoFile.h"
#include "VideoQue.h"
#include "WebData.h"
#include "ZEMEncode.h"
#include "ZEMPlayerJNI.h"
#include "harness_playback.h"
#include "harness_remote.h"
#include "harness_web.h"

using namespace zemplayer;

namespace {

std::mutex g_OutMutex;

std::string Json(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            snprintf(buf, sizeof(buf), "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string Num(double v)
{
    char buf[64];
    snprintf(buf, sizeof(buf), "%.17g", v);
    return buf;
}

void Emit(const std::string& line)
{
    std::lock_guard<std::mutex> lock(g_OutMutex);
    fputs(line.c_str(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

void EmitError(const std::string& verb, const std::string& message)
{
    Emit("{\"event\":\"error\",\"verb\":" + Json(verb) + ",\"message\":" + Json(message) + "}");
}

// ---- background job verbs ----
// job dct SRC OUT CODEC INTERVAL QUALITY HEIGHT FPS | job mp4 SRC OUT QUALITY
// HEIGHT FPS | job range SRC OUT START END | job repair SRC OUT, each with
// optional --filter R S E and --stall MS (no source data for MS ms). Prints
// a progress event when the figure changes and one result event; --abort-at
// P aborts once the progress reaches P.
void JobVerb(const std::vector<std::string>& words)
{
    std::vector<std::string> args;
    int32_t abortAt = -1;
    for (size_t i = 1; i < words.size(); ++i) {
        if (words[i] == "--filter" && i + 3 < words.size()) {
            CPlayerJobs::SetJobFilterParams(std::atoi(words[i + 1].c_str()), std::atoi(words[i + 2].c_str()),
                                            std::atoi(words[i + 3].c_str()));
            i += 3;
        } else if (words[i] == "--stall" && i + 1 < words.size()) {
            CZEMEncode::SetSourceStallForTest(std::atoi(words[++i].c_str()));
        } else if (words[i] == "--abort-at" && i + 1 < words.size()) {
            abortAt = std::atoi(words[++i].c_str());
        } else {
            args.push_back(words[i]);
        }
    }
    auto num = [&args](size_t i) { return std::atof(args[i].c_str()); };
    const std::string kind = args.empty() ? "" : args[0];
    if (kind == "dct" && args.size() == 8) {
        CPlayerJobs::StartDCTJob(args[1].c_str(), args[2].c_str(), static_cast<int32_t>(num(3)),
                                 static_cast<int32_t>(num(4)), static_cast<int32_t>(num(5)),
                                 static_cast<int32_t>(num(6)), num(7));
    } else if (kind == "mp4" && args.size() == 6) {
        CPlayerJobs::StartMP4Job(args[1].c_str(), args[2].c_str(), static_cast<int32_t>(num(3)),
                                 static_cast<int32_t>(num(4)), num(5));
    } else if (kind == "range" && args.size() == 5) {
        CPlayerJobs::StartRangeJob(args[1].c_str(), args[2].c_str(), num(3), num(4));
    } else if (kind == "repair" && args.size() == 3) {
        CPlayerJobs::StartRepairJob(args[1].c_str(), args[2].c_str());
    } else {
        EmitError("job", "usage: job dct|mp4|range|repair ...");
        return;
    }
    const auto started = std::chrono::steady_clock::now();
    int32_t last = -2;
    for (;;) {
        const int32_t p = CPlayerJobs::GetJobProgress();
        if (p != last) {
            last = p;
            if (p >= 0) Emit("{\"event\":\"job-progress\",\"progress\":" + std::to_string(p) + "}");
        }
        if (p < 0) break;
        if (abortAt >= 0 && p >= abortAt) {
            CPlayerJobs::AbortJob();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    Emit("{\"event\":\"job-result\",\"kind\":" + Json(kind) +
         ",\"result\":" + std::to_string(CPlayerJobs::GetJobResult()) + ",\"progress\":" +
         std::to_string(CPlayerJobs::GetJobProgress()) + ",\"seconds\":" + std::to_string(secs) + "}");
    CZEMEncode::SetSourceStallForTest(0);
}
// ---- end of background job verbs ----

std::vector<std::string> SplitWords(const std::string& line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string w;
    while (in >> w) words.push_back(w);
    return words;
}

std::vector<std::string> Split(const std::string& text, char sep)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, sep)) parts.push_back(part);
    return parts;
}

// The audio-* verbs. The sound output is made on first use, so the audio
// driver is chosen only by scripts that ask for sound.
class AudioVerbs {
public:
    AudioVerbs() { SetWebSoundSink(CountWebBlock, this); }
    ~AudioVerbs() { SetWebSoundSink(nullptr, nullptr); }

    void Devices()
    {
        tagAudioDev* list = nullptr;
        int32_t n = Sound().GetDeviceList(&list);
        std::string devices;
        for (int32_t i = 0; i < n; ++i) {
            if (i > 0) devices += ",";
            devices += "{\"id\":" + std::to_string(list[i].m_Id) + ",\"name\":" + Json(list[i].m_Name) + "}";
        }
        delete[] list;
        Emit("{\"event\":\"audio-devices\"," + Driver() + ",\"devices\":[" + devices + "]}");
    }

    void Select(const std::vector<std::string>& words)
    {
        if (words.size() < 2) {
            EmitError("audio-select", "no device id");
            return;
        }
        int32_t status = 0;
        if (words[1] == "default") {
            status = Sound().SelectDevice(nullptr);
        } else {
            auto id = static_cast<uint32_t>(strtoul(words[1].c_str(), nullptr, 10));
            tagAudioDev* list = nullptr;
            int32_t n = Sound().GetDeviceList(&list);
            tagAudioDev* entry = nullptr;
            for (int32_t i = 0; i < n; ++i) {
                if (list[i].m_Id == id) entry = &list[i];
            }
            if (entry == nullptr) {
                delete[] list;
                EmitError("audio-select", "no device " + words[1]);
                return;
            }
            status = Sound().SelectDevice(entry);
            delete[] list;
        }
        const tagAudioDev* cur = Sound().GetCurDevice();
        Emit("{\"event\":\"audio-select\",\"status\":" + std::to_string(status) +
             ",\"current\":" + (cur ? std::to_string(cur->m_Id) : std::string("null")) + "}");
    }

    void Play(const std::vector<std::string>& words)
    {
        int ms = words.size() > 1 ? atoi(words[1].c_str()) : 0;
        if (ms <= 0 || ms > 60000) {
            EmitError("audio-play", "give the length in ms (1 to 60000)");
            return;
        }
        constexpr int kRate = 44100;
        const size_t frames = static_cast<size_t>(kRate) * ms / 1000;
        std::vector<int16_t> sine(frames * 2);
        for (size_t i = 0; i < frames; ++i) {
            auto v = static_cast<int16_t>(std::lround(12000.0 * std::sin(2.0 * M_PI * 1000.0 * i / kRate + 0.5)));
            sine[2 * i] = v;
            sine[2 * i + 1] = v;
        }
        CSound& sound = Sound();
        m_WebBlocks = 0;
        m_WebBytes = 0;
        sound.Open(2, kRate, 16);
        uint32_t runningOpen = PlayerState().m_WebAudioRunning;
        const auto* bytes = reinterpret_cast<const uint8_t*>(sine.data());
        const size_t total = sine.size() * 2;
        const size_t block = kRate / 10 * 4;
        // The web page takes blocks at once: they go out in real time, as a
        // playing file's would, so that a listening page can follow them.
        const auto begun = std::chrono::steady_clock::now();
        for (size_t at = 0; at < total; at += block) {
            if (runningOpen != 0) std::this_thread::sleep_until(begun + std::chrono::milliseconds(at / block * 100));
            sound.Write(bytes + at, static_cast<int32_t>(std::min(block, total - at)));
        }
        // The sound has ended: the device plays it out, a last partial
        // slice included, before the output closes.
        const bool drained = sound.WaitPlayed(static_cast<uint32_t>(std::max(ms, 0) + 10000));
        sound.Close();
        sound.Close();
        Emit("{\"event\":\"audio-play\"," + Driver() + ",\"written\":" + std::to_string(total) +
             ",\"drained\":" + (drained ? "true" : "false") + ",\"web_running_open\":" + std::to_string(runningOpen) +
             ",\"web_running_closed\":" + std::to_string(PlayerState().m_WebAudioRunning.load()) + ",\"web_blocks\":" +
             std::to_string(m_WebBlocks.load()) + ",\"web_bytes\":" + std::to_string(m_WebBytes.load()) + "}");
    }

private:
    CSound& Sound()
    {
        if (!m_Sound) m_Sound = std::make_unique<CSound>();
        return *m_Sound;
    }

    static std::string Driver()
    {
        return std::string("\"driver\":") + Json(AudioDriverName()) +
               ",\"fell_back\":" + (AudioDriverFellBack() ? "true" : "false");
    }

    static void CountWebBlock(void* user, const uint8_t*, int32_t bytes, int32_t, int32_t, int32_t)
    {
        auto* self = static_cast<AudioVerbs*>(user);
        ++self->m_WebBlocks;
        self->m_WebBytes += bytes;
    }

    std::unique_ptr<CSound> m_Sound;
    std::atomic<int64_t> m_WebBlocks{0};
    std::atomic<int64_t> m_WebBytes{0};
};

class Harness {
public:
    Harness() : m_App(g_PlayerCmdQue)
    {
        m_App.Install();
        m_App.m_Engine.m_OpenOnlyExisting = true;
        m_App.m_Log.SetSink([](const std::string& target, const std::string& method, const std::string& args) {
            Emit("{\"event\":\"call\",\"target\":" + Json(target) + ",\"method\":" + Json(method) +
                 ",\"args\":" + Json(args) + "}");
        });
        m_Ended = CreateEvent1(nullptr, 0, 0, nullptr);
    }

    ~Harness()
    {
        for (HANDLE e : m_Events) CloseHandle(e);
        for (CFileData** list : m_PasteLists) delete[] list;
        CloseHandle(m_Ended);
    }

    // False ends the script.
    bool Run(const std::string& line)
    {
        std::vector<std::string> words = SplitWords(line);
        if (words.empty()) return true;
        const std::string& verb = words[0];
        if (verb == "load") {
            Load();
        } else if (verb == "save") {
            CopyFrameworkSettingsToConfig(FrameworkSettings(), &PlayerState().m_Config);
            Emit("{\"event\":\"save\",\"config\":" + std::to_string(saveConfig()) +
                 ",\"net\":" + std::to_string(saveNetConfig()) + "}");
        } else if (verb == "post") {
            Post(line, words);
        } else if (verb == "sync") {
            Sync();
        } else if (verb == "dump-queue") {
            DumpQueue();
        } else if (verb == "audio-devices") {
            m_Audio.Devices();
        } else if (verb == "audio-select") {
            m_Audio.Select(words);
        } else if (verb == "audio-play") {
            m_Audio.Play(words);
        } else if (verb == "frames" && words.size() >= 2) {
            Frames(words, false);
        } else if (verb == "frames-media" && words.size() >= 2) {
            Frames(words, true);
        } else if (verb == "probe") {
            Probe(line, words);
        } else if (verb == "engine-dump") {
            EngineDump(words);
        } else if (verb == "decode-play") {
            DecodePlay(words);
        } else if (verb == "job") {
            JobVerb(words);
        } else if (verb == "quit") {
            Quit();
            return false;
        } else if (verb == "remote-open" && words.size() >= 2) {
            const std::string open = "open " + m_Remote.Resolve("@" + words[1]);
            m_Playback.Run(open, SplitWords(open));
        } else if (m_Remote.Run(words)) {
        } else if (m_Playback.Run(line, words)) {
        } else if (m_Web.Run(words)) {
        } else {
            EmitError(verb, "unknown verb");
        }
        return true;
    }

    // One frame's line: the colour bytes of a w x h picture whose rows are
    // `stride` pixels apart (bottom-up: the last row first in memory).
    static void EmitFrame(int32_t n, int32_t picture, const uint32_t* px, int32_t w, int32_t h, int32_t stride,
                          bool bottomUp)
    {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        std::vector<char> row(static_cast<size_t>(w) * 3);
        for (int32_t y = 0; y < h; ++y) {
            const uint32_t* p = px + static_cast<size_t>(bottomUp ? h - 1 - y : y) * stride;
            for (int32_t x = 0; x < w; ++x) {
                row[3 * x] = static_cast<char>(p[x]);
                row[3 * x + 1] = static_cast<char>(p[x] >> 8);
                row[3 * x + 2] = static_cast<char>(p[x] >> 16);
            }
            hash.addData(QByteArrayView(row.data(), static_cast<qsizetype>(row.size())));
        }
        Emit("{\"event\":\"frame\",\"n\":" + std::to_string(n) + ",\"picture\":" + std::to_string(picture) +
             ",\"sha256\":" + Json(hash.result().toHex().toStdString()) + "}");
    }

    static bool SavePng(const std::string& path, const uint32_t* px, int32_t w, int32_t h, int32_t stride,
                        bool bottomUp)
    {
        QImage img(w, h, QImage::Format_RGB32);
        for (int32_t y = 0; y < h; ++y)
            std::memcpy(img.scanLine(y), px + static_cast<size_t>(bottomUp ? h - 1 - y : y) * stride,
                        static_cast<size_t>(w) * 4);
        return img.save(QString::fromStdString(path), "PNG");
    }

    void Frames(const std::vector<std::string>& words, bool media)
    {
        const std::string& path = words[1];
        const int32_t pngFrame = words.size() >= 4 ? std::atoi(words[2].c_str()) : -1;
        const std::string png = words.size() >= 4 ? words[3] : "";
        std::vector<uint32_t> px;
        int32_t w = 0, h = 0, count = 0;
        if (media) {
            CAviFile avi;
            if (avi.ReadOpen(path.c_str(), 0, 0, 0) != 0) return EmitError("frames-media", "cannot open");
            w = avi.m_FrameWidth;
            h = avi.m_FrameHeight;
            count = avi.GetIndexNum(avi.GetVideoStreamNo());
            px.assign(static_cast<size_t>(w) * h, 0);
            for (int32_t i = 0; i < count; ++i) {
                avi.m_VideoPlayIndexNo = i;
                const int32_t r = avi.GetVideoFrame32(reinterpret_cast<uint8_t*>(px.data()));
                // Output mode 0 keeps the file's bottom-up row order.
                EmitFrame(i, r, px.data(), w, h, w, true);
                if (i == pngFrame && !SavePng(png, px.data(), w, h, w, true))
                    EmitError("frames-media", "cannot write PNG");
            }
        } else {
            CQue freeQue;
            CAviFileJava avi;
            avi.SetFreeFrameQue(&freeQue);
            CFileObj file(path.c_str());
            if (avi.ReadOpen(&file) != 0) return EmitError("frames", "cannot open");
            w = avi.GetWidth();
            h = avi.GetHeight();
            count = avi.GetFrameCount();
            px.assign(static_cast<size_t>(w + 16) * (h + 16), 0);
            for (int32_t i = 0; i < count; ++i) {
                avi.SeekTo(i * avi.GetMicroSecPerFrame() / 1000000.0);
                const int32_t r = avi.GetVideoFrame32(px.data(), 1);
                // The reader's pictures come in the player's drawing order,
                // top row first.
                EmitFrame(i, r, px.data(), w, h, w, false);
                if (i == pngFrame && !SavePng(png, px.data(), w, h, w, false)) EmitError("frames", "cannot write PNG");
            }
            if (avi.HasReadError()) EmitError("frames", "read error");
        }
        Emit("{\"event\":\"frames\",\"count\":" + std::to_string(count) + ",\"width\":" + std::to_string(w) +
             ",\"height\":" + std::to_string(h) + "}");
    }

    void Quit()
    {
        m_Playback.Finish();
        m_Remote.Finish();
        if (m_Started) {
            g_PlayerCmdQue->SetContent(nullptr);
            if (WaitForSingleObject(m_Ended, 10000) != WAIT_OBJECT_0) {
                EmitError("quit", "the command thread did not end within 10 s");
                fflush(stdout);
                _exit(3);  // its commands still use the fakes: no orderly end
            }
        } else {
            DiscardQueuedCommands(g_PlayerCmdQue);
        }
        Emit("{\"event\":\"quit\"}");
    }

private:
    static void* CommandThread(void* self)
    {
        RunCommandLoop(g_PlayerCmdQue);
        SetEvent(static_cast<Harness*>(self)->m_Ended);
        return nullptr;
    }

    void Load()
    {
        int web = LoadWebData(GetResourceFolder());
        int c = 0, n = 0, s = 0;
        LoadPlayerSettings(&c, &n, &s);
        CopyConfigToFrameworkSettings(PlayerState().m_Config, &FrameworkSettings());
        const tagPlayerConfig& p = PlayerState().m_Config;
        const tagNetConfig& net = PlayerState().m_NetConfig;
        std::string fields = "{\"speed_index\":" + std::to_string(p.m_SpeedIndex) +
                             ",\"resume_path\":" + Json(p.m_ResumePath) + ",\"resume_sec\":" + Num(p.m_ResumeSec) +
                             ",\"resume_play\":" + std::to_string(p.m_ResumePlay) + ",\"window_frame\":[" +
                             std::to_string(p.m_WindowFrame[0]) + "," + std::to_string(p.m_WindowFrame[1]) + "," +
                             std::to_string(p.m_WindowFrame[2]) + "," + std::to_string(p.m_WindowFrame[3]) + "]" +
                             ",\"control_on\":" + std::to_string(p.m_ControlOn) +
                             ",\"web_audio\":" + std::to_string(p.m_WebAudio) +
                             ",\"web_port\":" + std::to_string(p.m_WebPort) +
                             ",\"seek_preview_local\":" + std::to_string(p.m_SeekPreviewLocal) +
                             ",\"seek_preview_net\":" + std::to_string(p.m_SeekPreviewNet) +
                             ",\"dlg_style\":" + std::to_string(p.m_DlgStyle) +
                             ",\"equalizer_name\":" + Json(p.m_Sound.m_EqualizerName) +
                             ",\"volume\":" + Num(p.m_Sound.m_Volume) +
                             ",\"mute\":" + std::to_string(p.m_Sound.m_Mute) +
                             ",\"magic\":" + std::to_string(p.m_Magic) + ",\"port\":" + std::to_string(net.m_Port) +
                             ",\"community\":" + Json(net.m_Community) + ",\"my_name\":" + Json(net.m_MyName) +
                             ",\"addr_num\":" + std::to_string(net.m_AddrNum) +
                             ",\"server_count\":" + std::to_string(ServerInfo_Num()) + "}";
        Emit("{\"event\":\"load\",\"webdata\":" + std::to_string(web) + ",\"config\":" + std::to_string(c) +
             ",\"net\":" + std::to_string(n) + ",\"servers\":" + std::to_string(s) + ",\"fields\":" + fields + "}");
    }

    static int32_t ParseCode(const std::string& word)
    {
        for (int i = 0; i < g_CmdTableCount; ++i) {
            if (word == g_CmdTable[i].name) return g_CmdTable[i].code;
        }
        char* end = nullptr;
        long v = strtol(word.c_str(), &end, 10);
        return end != word.c_str() && *end == '\0' ? static_cast<int32_t>(v) : -1;
    }

    void Post(const std::string& line, const std::vector<std::string>& words)
    {
        if (words.size() < 2) {
            EmitError("post", "no code");
            return;
        }
        int32_t code = ParseCode(words[1]);
        // The argument is the rest of the line after the code (a path may hold spaces).
        std::string arg;
        size_t at = line.find(words[1]) + words[1].size();
        size_t start = line.find_first_not_of(" \t", at);
        if (start != std::string::npos) arg = line.substr(start);
        int64_t param = 0;
        switch (GetCmdParamKind(code)) {
        case CmdParamKind::None: break;
        case CmdParamKind::PlainInt: param = atoi(arg.c_str()); break;
        case CmdParamKind::NewInt: param = CmdParam(new int32_t(atoi(arg.c_str()))); break;
        case CmdParamKind::NewInt2: {
            std::vector<std::string> two = Split(arg, ',');
            auto* v = new int32_t[2]{0, 0};
            for (size_t i = 0; i < two.size() && i < 2; ++i) v[i] = atoi(two[i].c_str());
            param = CmdParam(v);
            break;
        }
        case CmdParamKind::NewDouble: param = CmdParam(new double(atof(arg.c_str()))); break;
        case CmdParamKind::NewFileObj: param = CmdParam(new CFileObj(arg.c_str())); break;
        case CmdParamKind::FileObjList: {
            std::vector<std::string> paths = Split(arg, '|');
            auto** list = new CFileObj*[paths.size() + 1];
            for (size_t i = 0; i < paths.size(); ++i) list[i] = new CFileObj(paths[i].c_str());
            list[paths.size()] = nullptr;
            param = CmdParam(list);
            break;
        }
        case CmdParamKind::FileObjOne: param = CmdParam(new CFileObj* [1] { new CFileObj(arg.c_str()) }); break;
        case CmdParamKind::FileDataList: {
            auto** list = new CFileData* [1] { nullptr };  // the library view's: kept here
            m_PasteLists.push_back(list);
            param = CmdParam(list);
            break;
        }
        case CmdParamKind::Event: {
            HANDLE e = CreateEvent1(nullptr, 0, 0, nullptr);
            m_Events.push_back(e);
            param = CmdParam(e);
            break;
        }
        }
        const tagCmdInfo* info = FindCmdInfo(code);
        PostCmd(g_PlayerCmdQue, code, param);
        Emit("{\"event\":\"post\",\"code\":" + std::to_string(code) + ",\"name\":" + Json(info ? info->name : "") +
             ",\"arg\":" + Json(arg) + "}");
    }

    bool StartCommandThread()
    {
        if (!m_Started) {
            if (CreateThread(nullptr, 0, CommandThread, this, 0, nullptr) == nullptr) {
                EmitError("sync", "the command thread did not start");
                return false;
            }
            m_Started = true;
        }
        return true;
    }

    void Sync()
    {
        if (!StartCommandThread()) return;
        HANDLE event = CreateEvent1(nullptr, 0, 0, nullptr);
        PostCmd(g_PlayerCmdQue, CMD_SYNC, CmdParam(event));
        bool ok = WaitForSingleObject(event, 10000) == WAIT_OBJECT_0;
        if (ok) {
            CloseHandle(event);
        } else {
            m_Events.push_back(event);  // still queued
        }
        Emit(std::string("{\"event\":\"sync\",\"ok\":") + (ok ? "true" : "false") + "}");
    }

    void DumpQueue()
    {
        if (m_Started) {
            Emit("{\"event\":\"queue\",\"running\":true,\"count\":" + std::to_string(g_PlayerCmdQue->GetContentNum()) +
                 "}");
            return;
        }
        // Nothing else reads the queue yet: take the items and put them back.
        std::vector<tagCmdQueItem*> items;
        while (g_PlayerCmdQue->GetContentNum() > 0) {
            items.push_back(static_cast<tagCmdQueItem*>(g_PlayerCmdQue->GetContent(0)));
        }
        std::string list;
        for (tagCmdQueItem* item : items) {
            g_PlayerCmdQue->SetContent(item);
            if (item == nullptr) continue;
            const tagCmdInfo* info = FindCmdInfo(item->m_Cmd);
            if (!list.empty()) list += ",";
            list += "{\"code\":" + std::to_string(item->m_Cmd) + ",\"name\":" + Json(info ? info->name : "") + "}";
        }
        Emit("{\"event\":\"queue\",\"running\":false,\"items\":[" + list + "]}");
    }

    // The rest of the line after the verb: a path may hold spaces.
    static std::string Rest(const std::string& line, const std::string& verb)
    {
        const size_t at = line.find(verb) + verb.size();
        const size_t start = line.find_first_not_of(" \t", at);
        const size_t end = line.find_last_not_of(" \t");
        return start == std::string::npos ? std::string() : line.substr(start, end - start + 1);
    }

    // What the launch hands the movie sources: the audio picture and the
    // rotation setting.
    static void PutLE(std::string& out, uint32_t v, int bytes)
    {
        for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    }

    // The 44-byte header of a PCM WAV file of dataBytes bytes.
    static std::string WavHeader(const WAVEFORMATEX* f, uint32_t dataBytes)
    {
        const uint32_t ch = f ? f->nChannels : 2, rate = f ? f->nSamplesPerSec : 44100;
        const uint32_t bits = f ? f->wBitsPerSample : 16;
        std::string h = "RIFF";
        PutLE(h, 36 + dataBytes, 4);
        h += "WAVEfmt ";
        PutLE(h, 16, 4);
        PutLE(h, 1, 2);
        PutLE(h, ch, 2);
        PutLE(h, rate, 4);
        PutLE(h, rate * ch * bits / 8, 4);
        PutLE(h, ch * bits / 8, 2);
        PutLE(h, bits, 2);
        h += "data";
        PutLE(h, dataBytes, 4);
        return h;
    }

    void EngineDump(const std::vector<std::string>& words)
    {
        if (words.size() < 3) {
            EmitError("engine-dump", "usage: engine-dump FILE OUT");
            return;
        }
        SetUpMovieSources();
        RegisterPlayerEngineServices();
        CFileObj file(words[1].c_str());
        const bool supported = CVideoFile::IsSupported(&file);
        CVideoFile engine;
        if (engine.Open(&file) != 0) {
            Emit("{\"event\":\"engine-dump\",\"open\":-1,\"supported\":" + std::string(supported ? "true" : "false") +
                 "}");
            return;
        }
        CQue draw;
        CRingBuf ring;
        ring.AllocBuf(1 << 20);
        std::string frames;
        std::string pcm;
        std::vector<uint8_t> chunk(65536);
        long frameCount = 0;
        engine.StartPlay(&draw, &ring);
        // The end: the back end reports its end or error, or nothing comes
        // for two seconds, with both outputs drained.
        uint32_t idleSince = GetTickCount();
        for (;;) {
            bool any = false;
            if (auto* rec = static_cast<tagDrawFrame*>(draw.GetContent(5))) {
                char line[64];
                snprintf(line, sizeof(line), "%.2f\n", rec->time);
                frames += line;
                ++frameCount;
                rec->pool->SetContent(rec);
                any = true;
            }
            const int32_t n = ring.Read(chunk.data(), static_cast<int32_t>(chunk.size()), 0);
            if (n > 0) {
                pcm.append(reinterpret_cast<const char*>(chunk.data()), static_cast<size_t>(n));
                any = true;
            }
            if (any) {
                idleSince = GetTickCount();
                continue;
            }
            const bool ended = engine.IsPlayError() || engine.GetCurSec() >= engine.GetAllSec() - 0.001;
            if (GetTickCount() - idleSince > (ended ? 300u : 2000u)) break;
        }
        engine.StopPlay();
        while (auto* rec = static_cast<tagDrawFrame*>(draw.GetContent(0))) rec->pool->SetContent(rec);
        const std::string out = words[2];
        std::ofstream(out + ".frames", std::ios::binary) << frames;
        std::ofstream(out + ".wav", std::ios::binary)
            << WavHeader(engine.GetAudioFormat(), static_cast<uint32_t>(pcm.size())) << pcm;
        Emit("{\"event\":\"engine-dump\",\"open\":0,\"supported\":" + std::string(supported ? "true" : "false") +
             ",\"back_end\":" + std::to_string(engine.GetBackEnd()) + ",\"us_per_frame\":" +
             std::to_string(engine.GetMicroSecPerFrame()) + ",\"all_sec\":" + Num(engine.GetAllSec()) +
             ",\"frames\":" + std::to_string(frameCount) + ",\"pcm_bytes\":" + std::to_string(pcm.size()) +
             ",\"play_error\":" + std::string(engine.IsPlayError() ? "true" : "false") + "}");
        engine.Close();
    }

    void SetUpMovieSources()
    {
        CAFUtil::SetRotationSetting(PlayerState().m_Config.m_NoRotation);
        if (m_AudioBitmapTried) return;
        m_AudioBitmapTried = true;
        int w = 0, h = 0;
        if (uint32_t* pic = LoadPngResource("audio.png", &w, &h)) {
            CAFUtil::SetAudioBitmap(pic, w, h);
            free(pic);
        }
    }

    static std::string FourCC(uint32_t v)
    {
        if (v == 0) return "";
        std::string s;
        for (int i = 0; i < 4; ++i) {
            const char c = static_cast<char>(v >> (8 * i) & 0xff);
            s += c >= 0x20 && c < 0x7f ? c : '?';
        }
        return s;
    }

    void Probe(const std::string& line, const std::vector<std::string>& words)
    {
        if (words.size() < 2) {
            EmitError("probe", "no file");
            return;
        }
        SetUpMovieSources();
        const std::string path = Rest(line, "probe");
        int32_t h = -1;
        const int32_t result = m_Handles.Open(path.c_str(), &h);
        std::string out = "{\"event\":\"probe\",\"file\":" + Json(path) + ",\"open\":" + std::to_string(result);
        if (result > 0) {
            BITMAPINFOHEADER v{};
            uint32_t fourcc = 0;
            m_Handles.GetVideoFormat(h, &v, &fourcc);
            WAVEFORMATEX a{};
            uint32_t tag = 0;
            m_Handles.GetAudioFormat(h, &a, &tag);
            out += ",\"length\":" + Num(m_Handles.GetAllSec(h)) + ",\"width\":" + std::to_string(v.biWidth) +
                   ",\"height\":" + std::to_string(v.biHeight) + ",\"fourcc\":" + Json(FourCC(fourcc)) +
                   ",\"period\":" + Num(CZEMPlayerJNI::GetFrameRate(path.c_str())) +
                   ",\"audio\":{\"tag\":" + std::to_string(a.wFormatTag) +
                   ",\"channels\":" + std::to_string(a.nChannels) + ",\"rate\":" + std::to_string(a.nSamplesPerSec) +
                   ",\"bits\":" + std::to_string(a.wBitsPerSample) +
                   ",\"source_channels\":" + std::to_string(m_Handles.GetAudioChannels(h)) + "}";
            m_Handles.Close(h);
        }
        Emit(out + "}");
    }

    void DecodePlay(const std::vector<std::string>& words)
    {
        if (words.size() < 2) {
            EmitError("decode-play", "no file");
            return;
        }
        double speed = 1.0;
        std::string pcmPath;
        long restartAfter = -1;
        for (size_t i = 2; i + 1 < words.size(); i += 2) {
            if (words[i] == "--speed") {
                speed = atof(words[i + 1].c_str());
            } else if (words[i] == "--pcm") {
                pcmPath = words[i + 1];
            } else if (words[i] == "--restart-after") {
                restartAfter = atol(words[i + 1].c_str());
            } else {
                EmitError("decode-play", "unknown option " + words[i]);
                return;
            }
        }
        if (!(speed > 0) || speed > 64) {
            EmitError("decode-play", "speed out of range");
            return;
        }
        SetUpMovieSources();
        tagAVFReadObj* h = AVF_ReadOpenPlay(words[1].c_str());
        if (!h) {
            EmitError("decode-play", std::string("cannot open: ") + AVF_GetLastError());
            return;
        }
        uint32_t codec = 0, width = 0, height = 0;
        double fps = 0;
        const bool pictures = AVF_GetVideoParam(h, &codec, &width, &height, &fps) >= 0;
        CQue queue;
        CRingBuf ring;
        ring.AllocBuf(1 << 20);
        FILE* pcm = pcmPath.empty() ? nullptr : fopen(pcmPath.c_str(), "wb");
        std::vector<uint8_t> chunk(65536);
        g_AVFPlaySpeed.store(speed);
        const auto t0 = std::chrono::steady_clock::now();
        long frames = 0;
        int64_t pcmBytes = 0;
        bool restarted = false;
        uint32_t idleSince = GetTickCount();
        if (!AVF_StartDecodePlay(h, &queue, &ring, 1, 0)) EmitError("decode-play", AVF_GetLastError());
        for (;;) {
            bool any = false;
            if (auto* rec = static_cast<tagVideoQUE*>(queue.GetContent(0))) {
                const double at = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                Emit("{\"event\":\"frame\",\"time\":" + Num(rec->time) + ",\"at\":" + Num(at) +
                     ",\"width\":" + std::to_string(rec->cx) + ",\"height\":" + std::to_string(rec->cy) + "}");
                FreeVideoQue(rec);
                ++frames;
                any = true;
                if (frames == restartAfter && !restarted) {
                    restarted = true;
                    AVF_StopPlay(h);
                    Emit("{\"event\":\"restart\",\"cur_sec\":" + Num(AVF_GetCurSec(h)) + "}");
                    AVF_StartDecodePlay(h, &queue, &ring, 1, 0);
                }
            }
            // The ends first: what was written before them is in the ring.
            const bool soundEnded = AVF_GetCurAudioSec(h) >= AVF_GetAllSec(h);
            const bool videoEnded = !pictures || AVF_GetCurVideoSec(h) >= AVF_GetAllSec(h);
            const int32_t n = ring.Read(chunk.data(), static_cast<int32_t>(chunk.size()), 0);
            if (n > 0) {
                if (pcm) fwrite(chunk.data(), 1, static_cast<size_t>(n), pcm);
                pcmBytes += n;
                any = true;
            }
            if (any) {
                idleSince = GetTickCount();
            } else if (soundEnded && videoEnded && queue.GetContentNum() == 0) {
                break;
            } else if (GetTickCount() - idleSince > 10000) {
                EmitError("decode-play", "nothing came for 10 s");
                break;
            } else {
                Sleep(1);
            }
        }
        AVF_ReadClose(h);
        if (pcm) fclose(pcm);
        Emit("{\"event\":\"decode-play\",\"frames\":" + std::to_string(frames) +
             ",\"pcm_bytes\":" + std::to_string(pcmBytes) + ",\"speed\":" + Num(speed) + "}");
    }

    FakeAppDelegate m_App;
    AudioVerbs m_Audio;
    // Destroyed before the fakes: it hands PlayerState().m_AppDelegate back to nothing.
    HarnessPlayback m_Playback{[](const std::string& line) { Emit(line); }, [this] { Sync(); }};
    HarnessWeb m_Web{&m_App, [](const std::string& line) { Emit(line); }, [this] { StartCommandThread(); }};
    HarnessRemote m_Remote{[](const std::string& line) { Emit(line); }, &m_App.m_Answers};
    CZEMPlayerJNI m_Handles;
    bool m_AudioBitmapTried = false;
    bool m_Started = false;
    HANDLE m_Ended;
    std::vector<HANDLE> m_Events;
    std::vector<CFileData**> m_PasteLists;
};

int Usage()
{
    fprintf(stderr, "usage: zemplayer-harness --home DIR [-c SCRIPT] [SCRIPT-FILE]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    SetZemProgram(ZemProgram::ZEMPlayer);
    std::string home;
    std::string script;
    bool haveScript = false;
    std::string scriptFile;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--home" && i + 1 < argc) {
            home = argv[++i];
        } else if (a == "-c" && i + 1 < argc) {
            script = argv[++i];
            haveScript = true;
        } else if (!a.empty() && a[0] != '-' && scriptFile.empty()) {
            scriptFile = a;
        } else {
            return Usage();
        }
    }
    if (home.empty()) return Usage();
    // The settings files and anything else the player keeps go to this home.
    setenv("HOME", home.c_str(), 1);
    SetPlayerHomeFolder(home.c_str());
    if (!haveScript) {
        std::ostringstream all;
        if (scriptFile.empty()) {
            all << std::cin.rdbuf();
        } else {
            std::ifstream in(scriptFile);
            if (!in) {
                fprintf(stderr, "zemplayer-harness: cannot read %s\n", scriptFile.c_str());
                return 2;
            }
            all << in.rdbuf();
        }
        script = all.str();
    }

    QApplication qapp(argc, argv);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        SetMainDisplaySize(screen->geometry().width(), screen->geometry().height());
    }
    ServerInfo_Register();

    Harness harness;
    for (char& ch : script) {
        if (ch == '\n') ch = ';';
    }
    bool quit = false;
    for (const std::string& line : Split(script, ';')) {
        if (!harness.Run(line)) {
            quit = true;
            break;
        }
    }
    if (!quit) harness.Quit();
    SetStoredServerList(nullptr);
    return 0;
}
