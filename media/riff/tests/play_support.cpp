/*
 * Writes movies with reproducible pictures and sound, reads the sound back chunk by chunk, and
 * drains a playing reader into hashes and PCM that tests can compare. The sound depends only on
 * the movie settings and the chunk number, so expected data can be rebuilt at any time. For
 * interrupted recordings, the running binary is started again as a recorder and killed once a byte
 * arrives on a pipe; path and descriptor reach that process through its environment.
 */
#include "play_support.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Adpcm.h"
#include "AviFile.h"
#include "TestSupport.h"
#include "VideoQue.h"
#include "codec_movie_support.h"

namespace playtest {

bool KillRecorderWhenReady(const std::string& childTest, const std::string& path)
{
    int fds[2];
    if (pipe(fds) != 0) return false;
    // Everything the child needs is made before the fork: it only execs.
    const std::string filter = "--gtest_filter=" + childTest;
    const std::string pathEnv = "ZEM_RECORD_PATH=" + path;
    const std::string fdEnv = "ZEM_RECORD_FD=" + std::to_string(fds[1]);
    const char* argv[] = {"/proc/self/exe", filter.c_str(), "--gtest_also_run_disabled_tests", nullptr};
    // This list replaces the whole environment, so the child inherits no other variable. The pipe
    // descriptor stays open across the exec, which keeps the number in ZEM_RECORD_FD valid.
    const char* envp[] = {pathEnv.c_str(), fdEnv.c_str(), "ZEM_SIMD=none", nullptr};
    const pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (child == 0) {
        close(fds[0]);
        // The child's test output would mix into this test's.
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        execve(argv[0], const_cast<char* const*>(argv), const_cast<char* const*>(envp));
        _exit(127);
    }
    // With the parent's write end closed, a child that dies early gives end of file: read returns
    // 0 and ready is false at once, not after the five-minute poll limit.
    close(fds[1]);
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    const bool ready = poll(&p, 1, 300000) == 1 && read(fds[0], &c, 1) == 1;
    // Sent on a timeout too, otherwise waitpid could block on a child that is still running.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(fds[0]);
    return ready && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

bool RecorderChild(std::string* path, int* readyFd)
{
    const char* p = std::getenv("ZEM_RECORD_PATH");
    const char* fd = std::getenv("ZEM_RECORD_FD");
    if (!p || !fd) return false;
    *path = p;
    *readyFd = std::atoi(fd);
    return true;
}

void FlushRecording(CAviFile& w)
{
    w.WriteBlockStart();
    w.FlushAll();
    w.WaitFlushDiskWriteEnd();
    w.WriteBlockEnd();
}

// Passing an earlier result as h continues that hash, as if both byte ranges were one; zero bytes
// leave h unchanged.
uint64_t Hash(const void* data, size_t bytes, uint64_t h)
{
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < bytes; ++i) {
        h ^= p[i];
        h *= 1099511628211ull;
    }
    return h;
}

std::vector<uint8_t> ChunkPcm(const SoundMovie& m, int32_t i)
{
    // The division truncates: 8000 / 30 gives 266 frames, which at 2 channels of 2 bytes makes
    // 1064 bytes.
    const int32_t frames = m.chunkFrames > 0 ? m.chunkFrames : static_cast<int32_t>(m.rate / m.fps);
    const int32_t bytesPer = m.adpcm ? 2 : m.bits / 8;
    std::vector<uint8_t> p(static_cast<size_t>(frames) * m.channels * bytesPer);
    uint32_t s = 0x9e3779b9u * static_cast<uint32_t>(i + 1);
    for (size_t k = 0; k < p.size() / bytesPer; ++k) {
        // A tone with a little noise, so that filters and converters have
        // something to work on.
        s = s * 1664525u + 1013904223u;
        // The tone repeats every 50 sound frames and is equal in all channels; the noise adds 0 to
        // 15 per sample. v stays within -30000 to 28815, so it fits 16 bits.
        const int32_t v = static_cast<int32_t>(((k / m.channels + i * 97) % 50) * 1200) - 30000 +
                          static_cast<int32_t>(s >> 28);
        if (bytesPer == 1) {
            p[k] = static_cast<uint8_t>(128 + v / 256);
        } else {
            // Scales the 16-bit value to the sample width (shift 0, 8 or 16 for 2, 3 or 4 bytes);
            // the copy takes the low bytes, which relies on a little-endian host.
            const int64_t wide = static_cast<int64_t>(v) << (8 * (bytesPer - 2));
            std::memcpy(p.data() + k * bytesPer, &wide, static_cast<size_t>(bytesPer));
        }
    }
    return p;
}

bool WriteSoundMovie(const std::string& path, const SoundMovie& m, std::vector<std::vector<uint8_t>>* pcm)
{
    CAviFile avi;
    if (!avi.WriteOpenZEM(path.c_str(), m.w, m.h, m.fps, m.codec, 80, m.rate, m.channels, m.adpcm ? 16 : m.bits,
                          m.adpcm, 0, 1))
        return false;
    const int32_t chunks = m.rate > 0 ? (m.chunks >= 0 ? m.chunks : m.frames) : 0;
    // Runs to the longer of the two streams, so sound may outlast the pictures or end before them.
    // keyEvery must not be 0.
    for (int32_t i = 0; i < std::max(m.frames, chunks); ++i) {
        if (i < m.frames) {
            auto f = codectest::MovingFrame(m.w, m.h, i);
            avi.WriteZEMVideo(f.data(), i % m.keyEvery == 0 ? 1 : 0);
        }
        if (i < chunks) {
            auto p = ChunkPcm(m, i);
            if (!avi.WriteZEMAudio(p.data(), static_cast<int32_t>(p.size()))) return false;
            if (pcm) pcm->push_back(std::move(p));
        }
    }
    return avi.CloseZEM() == 0;
}

std::vector<std::vector<uint8_t>> FilePcm(const std::string& path)
{
    std::vector<std::vector<uint8_t>> out;
    CAviFile avi;
    if (avi.ReadOpen(path.c_str(), 0, 0, 0) != CAviFile::kOpenOk) return out;
    const int32_t s = avi.GetAudioStreamNo();
    if (s < 0) return out;
    const uint8_t* fmt = avi.m_WaveFormatEx;
    const int32_t channels = fmt[2];
    const bool adpcm = fmt[0] == 0xFE && fmt[1] == 0xFF;
    CAdpcm dec;
    for (int32_t i = 0; i < avi.GetIndexNum(s); ++i) {
        uint32_t word = 0;
        if (!avi.ReadChunkToWorkBuf(s, i, &word)) break;
        // Only the low 31 bits of the word are the chunk's length.
        const uint32_t n = word & 0x7fffffffu;
        std::vector<uint8_t> p(avi.m_WorkBuf, avi.m_WorkBuf + n);
        if (adpcm) {
            // Takes off 4 bytes per channel, then each remaining byte yields two 16-bit samples:
            // 274 bytes in stereo give 1064. A shorter block yields an empty entry, so positions
            // still match chunk numbers.
            std::vector<uint8_t> d(static_cast<size_t>(std::max<int64_t>(0, (int64_t(n) - 4 * channels) * 4)));
            if (!d.empty()) dec.Decode(p.data(), static_cast<int>(n), channels, d.data());
            p.swap(d);
        }
        out.push_back(std::move(p));
    }
    return out;
}

Drained Drain(CAviFile& avi, bool frames, bool sound, size_t hashBytes)
{
    Drained d;
    CQue* que = avi.m_PlayVideoQue;
    CRingBuf* ring = avi.m_PlayAudioRingBuf;
    std::vector<uint8_t> buf(1 << 20);
    d.ended = zemtest::PollUntilDone(
        [&] {
            bool got = false;
            if (frames && que) {
                while (auto* q = static_cast<tagVideoQUE*>(que->GetContent(0))) {
                    uint64_t h = Hash(q, 12);
                    if (q->size > 0) h = Hash(q->Pixels(), std::min(static_cast<size_t>(q->size), hashBytes), h);
                    d.frameHash.push_back(h);
                    const double t = q->time;  // packed: copied, never bound to a reference
                    d.frameTime.push_back(t);
                    d.frameSize.push_back(q->size);
                    FreeVideoQue(q);
                    got = true;
                }
            }
            if (sound && ring) {
                const int32_t n = ring->Read(buf.data(), static_cast<int32_t>(buf.size()), 0);
                if (n > 0) {
                    d.pcm.insert(d.pcm.end(), buf.begin(), buf.begin() + n);
                    got = true;
                }
            }
            if (got) return zemtest::Poll::Progress;
            // The end flag is tested before the counts; the other way round, an item queued
            // between the tests would be missed. A queue or ring the caller chose not to drain
            // must also be empty here.
            const bool done = avi.IsDecodeEndOfFile() && (!que || que->GetContentNum() == 0) &&
                              (!ring || ring->GetValidSize() == 0);
            return done ? zemtest::Poll::Done : zemtest::Poll::Idle;
        },
        zemtest::kWaitLimit, "the decode thread delivers everything to the end");
    avi.StopPlay();
    // Anything queued after the end check is freed.
    if (que)
        while (auto* q = static_cast<tagVideoQUE*>(que->GetContent(0))) FreeVideoQue(q);
    return d;
}

}  // namespace playtest
