// Timing program: the player's ZEM frame decoders (CZEMPlayerJNI) beside
// the media library's reader (CAviFile::GetVideoFrame32, 8 decode threads)
// on the same file for every codec, frames per second and their ratio; and
// the Huffman stage of eight-part frames on 1, 2, 4 and 8 threads. Never a
// test.
//
//   bench_jni [frames] [width height]        (defaults 30, 1920 1080)

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "AviFile.h"
#include "ZEMPlayerJNI.h"
#include "ZemPayload.h"
#include "zem_movie_fixture.h"

namespace {

using zemfixture::Bytes;

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

using zemfixture::Chunk;
using zemfixture::Picture;

// These codecs go through DecodeDctFrame and need InitDctDecode first; the others go through
// DecodeFrame with a work buffer.
bool IsDct(int codec) { return codec == 2 || codec == 3 || codec == 6 || codec == 7; }

// Frames per second of the player's decoders over all chunks, repeated
// until a second has passed.
double PlayerFps(int codec, int w, int h, const std::vector<Chunk>& chunks)
{
    // Eight threads, the same number LibraryFps asks for, so the two rates can be compared. It is
    // set before the decoder object is made.
    CZEMPlayerJNI::SetDecodeThreadCountForTest(8);
    CZEMPlayerJNI jni;
    // At least 4 bytes, so the buffer is never empty even when the content size comes back as zero
    // or negative.
    Bytes work(static_cast<size_t>(std::max<int64_t>(CAviFile::ZEMContentSize(codec, w, h), 4)));
    Bytes out(static_cast<size_t>(w) * h * 4);
    const uint32_t fcc = CAviFile::ZEMCodecFourCC(codec);
    if (IsDct(codec) && jni.InitDctDecode(w, h) != 0) return 0;
    int frames = 0;
    const double t0 = Now();
    // The clock is checked only after a full pass, so the chunks are always decoded in file order
    // from the first one and a difference frame follows the frames before it. Empty chunks are
    // neither decoded nor counted.
    do {
        for (const Chunk& c : chunks) {
            if (c.payload.empty()) continue;
            const int rc = IsDct(codec)
                               ? jni.DecodeDctFrame(fcc, c.key, c.payload.data(),
                                                    static_cast<uint32_t>(c.payload.size()), out.data(),
                                                    static_cast<uint32_t>(out.size()))
                               : jni.DecodeFrame(fcc, c.key, c.payload.data(), static_cast<uint32_t>(c.payload.size()),
                                                 work.data(), static_cast<uint32_t>(work.size()), out.data(), w, h, 1);
            // A single failed frame makes the whole rate 0, so a partial figure is never printed.
            if (rc != 0) {
                std::fprintf(stderr, "codec %d: a frame did not decode\n", codec);
                return 0;
            }
            ++frames;
        }
    } while (Now() - t0 < 1.0);
    return frames / (Now() - t0);
}

double LibraryFps(const std::string& path, int w, int h, int count)
{
    CAviFile r;
    // The thread wish is given before the file is opened.
    r.SetHuffmanDecodeThreadWish(8);
    if (r.ReadOpen(path.c_str(), 1 << 20, 4, 3) != CAviFile::kOpenOk) return 0;
    r.SetOutputMode(3);
    Bytes out(static_cast<size_t>(w) * h * 4);
    int frames = 0;
    const double t0 = Now();
    do {
        for (int i = 0; i < count; ++i) {
            // The reader takes the frame number from this field, so it is set before each call.
            // Frames are asked for in rising order, starting again at 0 on every pass.
            r.m_VideoPlayIndexNo = i;
            if (!r.GetVideoFrame32(out.data())) return 0;
            ++frames;
        }
    } while (Now() - t0 < 1.0);
    // Taken before Close, so neither opening nor closing the file counts.
    const double fps = frames / (Now() - t0);
    r.Close();
    return fps;
}

// The Huffman stage alone on an eight-part RGB24 key frame.
void HuffmanThreads(int w, int h)
{
    const Bytes rgb = zemfixture::Rgb24(Picture(w, h, 3));
    const Bytes payload = zemfixture::KeyPayload(rgb, false);
    // The length field is at bytes 4 to 7 of the payload, and the coded data passed to the decoder
    // below starts at byte 8. memcpy avoids an unaligned read, and the mask drops the bits that
    // are not part of the length.
    uint32_t length;
    std::memcpy(&length, payload.data() + 4, 4);
    length &= zemriff::codec::kLengthMask;
    Bytes dst(rgb.size());
    std::printf("\nHuffman eight-part decoding, %dx%d RGB24 key frame (%.2f MB coded to %.2f MB)\n", w, h,
                payload.size() / 1e6, rgb.size() / 1e6);
    double one = 0;
    // One thread has to stay first in this list: its rate becomes the base for the speed-up
    // column. With 100 frames/s on one thread, 300 on four prints x3.00.
    for (int threads : {1, 2, 4, 8}) {
        CZEMPlayerJNI::SetDecodeThreadCountForTest(threads);
        CZEMPlayerJNI jni;
        int frames = 0;
        const double t0 = Now();
        do {
            // Each decoded frame must equal the source picture. An error or a difference on any
            // thread count ends the table there.
            if (jni.DecodeHuffman(payload.data(), 8, dst.data(), static_cast<uint32_t>(dst.size()), length, 1, 1,
                                  static_cast<uint32_t>(payload.size())) != 0 ||
                dst != rgb) {
                std::fprintf(stderr, "Huffman decode failed on %d threads\n", threads);
                return;
            }
            ++frames;
        } while (Now() - t0 < 1.0);
        const double fps = frames / (Now() - t0);
        if (threads == 1) one = fps;
        std::printf("  %d thread%s %8.1f frames/s %8.1f MB/s  x%.2f\n", threads, threads > 1 ? "s" : " ", fps,
                    fps * rgb.size() / 1e6, one > 0 ? fps / one : 0.0);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    int frames = argc > 1 ? std::atoi(argv[1]) : 30;
    // The size is read only when both width and height are given; a lone width is ignored and
    // 1920x1080 is used.
    int w = argc > 3 ? std::atoi(argv[2]) : 1920, h = argc > 3 ? std::atoi(argv[3]) : 1080;
    // Text that atoi cannot read becomes 0 and is refused here. Two frames is the least that gives
    // a key frame and one that follows it.
    if (frames < 2 || w < 16 || h < 16) {
        std::fprintf(stderr, "usage: bench_jni [frames] [width height]\n");
        return 2;
    }
    // The process id keeps runs at the same time from writing to the same file. Every codec reuses
    // this path in turn.
    const std::string path = "/tmp/bench_jni_" + std::to_string(getpid()) + ".zem";
    std::printf("ZEM frame decoding, %dx%d, %d frames (key every 15): player decoders vs library reader\n", w, h,
                frames);
    std::printf("  %-6s %10s %10s %7s\n", "codec", "player/s", "library/s", "ratio");
    for (int codec = 0; codec <= 8; ++codec) {
        std::vector<Chunk> chunks;
        // A codec that cannot be written or read back gets its own line, and the loop goes on with
        // the next.
        if (!zemfixture::WriteMovie(path, {codec, w, h, frames, 15, -1, true}) ||
            !zemfixture::ReadMovie(path, w, h, &chunks, nullptr)) {
            std::printf("  %-6s cannot write\n", ("ZEM" + std::to_string(codec)).c_str());
            continue;
        }
        const double player = PlayerFps(codec, w, h, chunks);
        const double library = LibraryFps(path, w, h, static_cast<int>(chunks.size()));
        // Five zeroed bytes, so the four copied ones are followed by a terminator for printf.
        char fcc[5] = {};
        const uint32_t v = CAviFile::ZEMCodecFourCC(codec);
        std::memcpy(fcc, &v, 4);
        std::printf("  %-6s %10.1f %10.1f %6.0f%%\n", fcc, player, library, library > 0 ? 100 * player / library : 0);
        // Removed only now because LibraryFps opens the file itself, while PlayerFps works from
        // the chunks in memory.
        unlink(path.c_str());
    }
    HuffmanThreads(w, h);
    return 0;
}
