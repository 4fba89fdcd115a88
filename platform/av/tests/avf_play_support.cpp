/*
 * Generates the movies and sounds for the play tests, drains a playing reader and checks when its
 * pictures came. A test starts a reader on a queue and a ring and passes them to Consume, which
 * gathers pictures and PCM into a Played; EarlyFrames then holds the arrival times in it against
 * the play clock. Zero on that clock is the time point given to Consume, so it has to be taken
 * just before play starts.
 */
#include "avf_play_support.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "VideoQue.h"

namespace avfplay {

using avftest::Ffmpeg;

namespace {

bool MakeFixtures(const std::string& dir)
{
    auto at = [&dir](const char* name) { return dir + "/" + name; };
    // Quoted: the commas belong to the expression, not to the filter graph.
    const std::string sine = "if(lt(t,1),sin(2*PI*440*t),0)";
    // One expression per channel, split by the bar: both carry the tone for the first second and
    // silence for the next.
    const std::string stereoSine = "'" + sine + "|" + sine + "'";
    if (!Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-f", "lavfi", "-i",
                 "sine=frequency=440:sample_rate=44100", "-t", "4", "-c:v", "libx264", "-preset", "ultrafast",
                 "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2", at("clip.mp4")}) ||
        !Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=22050", "-t", "1.5", "-ac", "1", "-c:a", "aac",
                 at("mono.m4a")}) ||
        !Ffmpeg({"-f", "lavfi", "-i", "aevalsrc=" + stereoSine + ":s=44100:d=2", "-c:a", "pcm_s16le",
                 at("levels.wav")}) ||
        !Ffmpeg({"-f", "lavfi", "-i", "aevalsrc='" + sine + "':s=44100:d=2", "-c:a", "pcm_s16le",
                 at("levels_mono.wav")}))
        return false;
    const std::string text = "this is no movie\n";
    std::vector<uint8_t> noise(1000);
    // The fixed seed gives the same noise bytes on each run.
    std::mt19937 rng(1234);
    for (auto& b : noise) b = static_cast<uint8_t>(rng());
    // The index first, so that the cut file still opens.
    if (!Ffmpeg({"-i", at("clip.mp4"), "-c", "copy", "-movflags", "+faststart", at("indexed.mp4")})) return false;
    auto clip = avftest::ReadFileBytes(at("indexed.mp4"));
    clip.resize(clip.size() / 2);
    return avftest::WriteFileBytes(at("text.mp4"), std::vector<uint8_t>(text.begin(), text.end())) &&
           avftest::WriteFileBytes(at("noise.mp4"), noise) && avftest::WriteFileBytes(at("half.mp4"), clip);
}

}  // namespace

std::string Fixtures()
{
    // Built once per process, on the first call. Without ffmpeg the result is an empty string,
    // which callers test in order to skip.
    static const std::string dir = [] {
        if (avftest::FindTool("ffmpeg").empty()) return std::string();
        return avftest::FixtureDir("av_play_fixtures_2", MakeFixtures);
    }();
    return dir;
}

Played Consume(tagAVFReadObj* h, CQue* queue, CRingBuf* ring, size_t frames, std::chrono::steady_clock::time_point t0,
               size_t keep)
{
    Played p;
    std::vector<uint8_t> chunk(65536);
    zemtest::PollUntilDone(
        [&] {
            bool any = false;
            // The ends first: what came before them is in the queue or ring.
            const bool picturesEnded = AVF_GetCurVideoSec(h) >= AVF_GetAllSec(h);
            const bool soundEnded = AVF_GetCurAudioSec(h) >= AVF_GetAllSec(h);
            if (queue && queue->GetContentNum() > 0) {
                auto* rec = static_cast<tagVideoQUE*>(queue->GetContent(0));
                if (rec) {
                    p.arrivalSec.push_back(
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
                    const double t = rec->time;  // a packed field: copied, not referenced
                    p.times.push_back(t);
                    p.sizes.push_back(rec->size);
                    // Pixels are copied for the first keep pictures only; times and sizes are
                    // recorded for each one.
                    if (p.frames.size() < keep) p.frames.emplace_back(rec->Pixels(), rec->Pixels() + rec->size);
                    FreeVideoQue(rec);
                    any = true;
                }
            }
            bool soundDone = true;
            if (ring) {
                const int32_t n = ring->Read(chunk.data(), static_cast<int32_t>(chunk.size()), 0);
                if (n > 0) {
                    p.pcm.insert(p.pcm.end(), chunk.begin(), chunk.begin() + n);
                    any = true;
                }
                // The end was sampled before this read, so an empty read after it means the ring
                // is drained.
                soundDone = soundEnded && n == 0;
            }
            // Reaching the wanted count is enough. A movie with fewer pictures finishes on a pass
            // after the end that took neither picture nor sound.
            const bool picturesDone = p.times.size() >= frames || (picturesEnded && !any);
            if (picturesDone && soundDone) return zemtest::Poll::Done;
            return any ? zemtest::Poll::Progress : zemtest::Poll::Idle;
        },
        zemtest::kWaitLimit, "the play thread delivers its pictures and its sound");
    return p;
}

// Frees the records a test left queued. The reader must be closed by then, or its thread could
// still add more.
Outputs::~Outputs()
{
    while (queue.GetContentNum() > 0) FreeVideoQue(static_cast<tagVideoQUE*>(queue.GetContent(0)));
}

std::string EarlyFrames(const Played& p, double startSec, double speed)
{
    std::ostringstream out;
    for (size_t i = 0; i < p.times.size(); ++i) {
        // The 0.03 s slack is in movie time, so speed scales it too: the picture at 2.0 s, played
        // from 0 at 2x, may come from (2.0 - 0.03) / 2 = 0.985 s on.
        const double notBefore = (p.times[i] - startSec - 0.03) / speed;
        if (p.arrivalSec[i] < notBefore)
            out << "picture " << p.times[i] << " s came at " << p.arrivalSec[i] << " s, before " << notBefore
                << " s\n";
    }
    return out.str();
}

}  // namespace avfplay
