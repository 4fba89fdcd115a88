#include "Mp4Export.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "AppDelegate.h"
#include "AvfMovie.h"
#include "DialogThreads.h"
#include "EditorConfig.h"
#include "EditorState.h"
#include "ExportOutput.h"
#include "FileTree.h"
#include "MutexLock.h"

namespace zemcut {

const char kMp4StartFailed[] = "エンコードを開始できませんでした\n\n出力ファイルに問題があるかもしれません";
const char kMp4WriteFailed[] = "書き込みに失敗しました";

namespace {

constexpr int32_t kLayoutYV12S = 1;
constexpr int32_t kLayoutRGB32 = 3;
constexpr uint32_t kProgressColor = 0xFFFFFF00u;
constexpr char kProgressName[] = "MP4ファイル出力中";

}  // namespace

Mp4Writer::~Mp4Writer()
{
    if (m_Obj) AVF_WriteClose(m_Obj);
}

bool Mp4Writer::fail()
{
    // One message, however many writes the failure refuses.
    if (!m_Failed) m_App.host()->ShowMessage(kMp4WriteFailed, kOneButtonMessage);
    m_Failed = true;
    return false;
}

bool Mp4Writer::open(tagEncodeEnv& env)
{
    if (m_Settings.m_Mp4SizeUse) {
        env.outCX = m_Settings.m_Mp4Width;
        env.outCY = m_Settings.m_Mp4Height;
    }
    // 4:2:0 pictures have even sides.
    env.outCX &= ~1;
    env.outCY &= ~1;
    if (m_Settings.m_Mp4FpsUse && m_Settings.m_Mp4Fps > 0.0 && std::isfinite(m_Settings.m_Mp4Fps))
        env.fps = m_Settings.m_Mp4Fps;
    tagFrameShapeSetup shape;
    shape.outMode = env.outMode;
    shape.aspectUse = env.aspectUse != 0;
    shape.aspectCX = env.aspectCX;
    shape.aspectCY = env.aspectCY;
    shape.outCX = env.outCX;
    shape.outCY = env.outCY;
    shape.startSec = env.startSec;
    env.frameShaper.setup(shape);

    // Mixed sound, when the environment could start it, is sound too.
    m_Sound = m_Sound || (m_SoundWithMix && env.mixAudio != nullptr);
    const int32_t bitrate = m_Settings.m_Mp4BitrateUse ? m_Settings.m_Mp4Bitrate * 1000 : 0;
    const int32_t rate = m_Sound ? m_Settings.m_Mp4Freq : 0;
    const int32_t channels = m_Sound ? m_Settings.m_Mp4Channels : 0;
    const int32_t abitrate = m_Sound ? m_Settings.m_Mp4AudioBitrate : 0;
    m_Obj = AVF_WriteOpen(m_App.m_EncodeParam[0].path, 1, env.outCX, env.outCY, m_Settings.m_Mp4Quality, bitrate, 0,
                          m_Sound ? 1 : 0, rate, channels, abitrate, env.fps);
    const int32_t encodeMode = m_Layout == kLayoutYV12S ? 1 : (m_Layout == kFrameYV12A ? 3 : 0);
    if (m_Obj && AVF_StartEncode(m_Obj, encodeMode) == 1) return true;
    // The handle of a writer that could not start removes its headerless file.
    AVF_WriteClose(m_Obj);
    m_Obj = nullptr;
    m_App.host()->ShowMessage(kMp4StartFailed, kOneButtonMessage);
    return false;
}

bool Mp4Writer::writeFrame(tagEncodeEnv&, int64_t, const void* picture, const tagVideoQUE*)
{
    if (m_Failed) return false;
    if (picture) m_Last = picture;
    // Without a shaped picture the frame time stays empty.
    return AVF_WriteVideo(m_Obj, picture) == 1 || fail();
}

bool Mp4Writer::writeFiller(tagEncodeEnv& env, int64_t frameNo)
{
    // The shaped picture before is written again, so every frame time of
    // the grid holds a picture; before any picture it stays empty.
    return writeFrame(env, frameNo, m_Last, nullptr);
}

bool Mp4Writer::writeBlock(tagEncodeEnv&, const uint8_t* data, int32_t bytes)
{
    if (m_Failed) return false;
    if (!m_Sound) return true;
    return AVF_WriteAudio(m_Obj, data, bytes) == 1 || fail();
}

void Mp4Writer::close(tagEncodeEnv&)
{
    if (!m_Obj) return;
    const bool done = AVF_WriteClose(m_Obj) == 1;
    m_Obj = nullptr;
    if (!done && !m_Failed) fail();
}

int32_t Mp4OutMode(const tagPlayList* list, int32_t n, const tagEncodeParam& param, int32_t outCX, int32_t outCY,
                   bool pictureChanged)
{
    // Not the planar YV12S layout: it passes each picture through the
    // re-encoding between the two YUV conventions on the way in and again on
    // the way to the encoder, and every pass darkens it by about 2.5 % (a
    // mid grey of 126 came out 119). The decoder's 4:2:0 goes to the encoder
    // as it is (levels kept exactly, two conversions a frame fewer than RGB)
    // when no step needs the picture in RGB; else RGB keeps the levels.
    if (pictureChanged || !list || outCX <= 0 || outCY <= 0 || ((outCX | outCY) & 1) != 0) return kLayoutRGB32;
    const int32_t from = std::max(param.startNo, 0);
    const int32_t to = std::min(param.endNo, n - 1);
    if (from > to) return kLayoutRGB32;
    for (int32_t i = from; i <= to; ++i) {
        const tagPlayList& it = list[i];
        if (it.m_Kind != kItemMovie || it.m_Width != outCX || it.m_Height != outCY) return kLayoutRGB32;
    }
    return kFrameYV12A;
}

void Mp4OutputSize(const tagEditorConfig& settings, const tagPlayList* list, int32_t n, int32_t first, int32_t* cx,
                   int32_t* cy)
{
    int32_t w = 0, h = 0;
    if (settings.m_Mp4SizeUse) {
        w = settings.m_Mp4Width;
        h = settings.m_Mp4Height;
    } else if (list && first >= 0 && first < n) {
        w = list[first].m_Width;
        h = list[first].m_Height;
    }
    *cx = w & ~1;
    *cy = h & ~1;
}

Mp4Export::~Mp4Export()
{
    if (m_Thread.joinable()) m_App.m_StopReq = true;
    join();
}

void Mp4Export::join()
{
    if (m_Thread.joinable()) m_Thread.join();
}

int32_t Mp4Export::exeMP4Encode(const char* path)
{
    if (path == nullptr || path[0] == '\0' || std::strlen(path) >= sizeof(m_App.m_OutputPath)) return 0;
    join();
    auto output = std::make_shared<ExportOutput>();
    if (!output->begin(m_App, path, kMp4StartFailed)) return 1;
    std::strcpy(m_App.m_OutputPath, path);
    m_App.m_EncodeThreadNum = 1;
    tagEncodeParam& slot = m_App.m_EncodeParam[0];
    m_App.encSub_MakeAreaData(&slot.startSec, &slot.endSec, &slot.startNo, &slot.startOffset, &slot.endNo,
                              &slot.endOffset);
    std::snprintf(slot.path, sizeof(slot.path), "%s", output->workPath().c_str());
    slot.maxLevel = 0;
    slot.progress = 0;
    slot.running = 1;
    if (slot.m_Event) ResetEvent(slot.m_Event);
    m_App.m_FirstTargetNo = slot.startNo;
    // The export reads the settings as they are now, not as a dialog
    // changes them while it runs.
    auto engine = std::make_shared<ExportEngine>(m_App, EditorState().m_Config);
    m_Thread = std::thread([this, output, engine] { threadFunc(*output, *engine); });
    return 1;
}

void Mp4Export::threadFunc(ExportOutput& output, ExportEngine& engine)
{
    const tagEditorConfig& settings = engine.settings();
    AppDelegate& app = m_App;
    tagEncodeParam& slot = app.m_EncodeParam[0];
    const EditList list = app.editListSnapshot();
    const int32_t n = list.count();
    tagEncodeEnv env;
    bool pictureChanged = settings.m_TrimmingUse || settings.m_AspectUse || engine.rotation() != 0 ||
                          settings.m_BrightUse || settings.m_ContrastUse || settings.m_SaturationUse ||
                          settings.m_TempUse || settings.m_ColorUse || settings.m_NoiseUse;
    {
        CMutexLock hold(app.m_Mutex);
        pictureChanged = pictureChanged || app.m_ZoomArea.num > 0 || app.m_TelopPic.num > 0;
    }
    int32_t outCX = 0, outCY = 0;
    Mp4OutputSize(settings, list.data(), n, slot.startNo, &outCX, &outCY);
    env.outMode = Mp4OutMode(list.data(), n, slot, outCX, outCY, pictureChanged);
    env.inMode = env.outMode == kLayoutYV12S ? 1 : 0;
    env.normalize = settings.m_Mp4Normalize ? 1 : 0;
    env.autoLevel = settings.m_Mp4AutoVolume ? 1 : 0;
    env.audioDef = {settings.m_Mp4Freq, settings.m_Mp4Channels, 16};

    const bool pictureOnly = app.m_OnlyVideoEncode;
    // Sound when any item of the range has it, not only the first: every
    // later clip's sound would be lost.
    const bool listHasSound = ExportHasSound(list.data(), n, slot.startNo, slot.endNo, false);

    double speed = 1.0;
    if (app.m_EncodeSpeedChange && app.m_EncodeSpeed > 0.0 && std::isfinite(app.m_EncodeSpeed.load()))
        speed = app.m_EncodeSpeed;
    if (speed != 1.0 && app.m_EncodeSpeedPitch)
        env.pitch = env.wave.SetPitch(env.audioDef.channels, env.audioDef.rate, 16, 1.0 / speed, speed);

    // Mixed sound alone does not start the measurement.
    slot.maxLevel = 0;
    bool measureStopped = false;
    if (settings.m_Mp4Normalize && listHasSound && !pictureOnly) {
        slot.maxLevel = app.allAudioMaxLevel(settings, slot.startSec, slot.endSec);
        measureStopped = app.m_StopReq;
    }
    if (!measureStopped) {
        app.startProgressMode(kProgressName, kProgressColor);
        app.setProgress(0);
        if (slot.m_Event) SetEvent(slot.m_Event);
        Mp4Writer writer(app, settings);
        writer.m_Layout = env.outMode;
        writer.m_Sound = !pictureOnly && listHasSound;
        writer.m_SoundWithMix = !pictureOnly;
        // A stopped export keeps what it wrote, properly finished; a failed
        // one leaves the output's name as it was.
        if (engine.runPart(0, &env, &writer) >= 0 && !writer.m_Failed && !output.commit())
            app.host()->ShowMessage(kMp4WriteFailed, kOneButtonMessage);
        app.encSub_ReportStalledSources();
    }
    if (env.pitch) env.wave.DelPitch(env.pitch);
    env.pitch = nullptr;
    output.discard();
    slot.running = 0;
    app.endProgressMode();
}

void Mp4Export::install(DialogThreads* threads)
{
    m_App.m_MP4Encode = [this](const char* path) { return exeMP4Encode(path); };
    // The movie output's hook runs exeMovieEncode already; MP4 becomes a choice.
    if (threads) threads->movieEncode.choices |= 0b10u;
}

}  // namespace zemcut
