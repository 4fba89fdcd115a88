// WAV files checked against sox and ffmpeg: what we write they read with the
// exact sample count, and what they write (plain, with LIST chunks,
// extensible, streamed to a pipe) we read to the byte or refuse cleanly.

#include "Wave.h"

#include "SoundTestUtil.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

using namespace soundtest;

namespace {

// Looks the programs up when an instance is made. The tests treat an empty path as not installed
// and skip.
struct Tools {
    std::string sox = FindTool("sox");
    std::string soxi = FindTool("soxi");
    std::string ffmpeg = FindTool("ffmpeg");
    std::string ffprobe = FindTool("ffprobe");
};

// Asks for the first audio stream only and splits each key=value line at its first equals sign. If
// ffprobe fails the map is empty, so a lookup in the test yields an empty string and the
// comparison fails there.
std::map<std::string, std::string> ProbeStream(const std::string& ffprobe, const std::string& path)
{
    std::string out;
    std::map<std::string, std::string> kv;
    if (RunTool({ffprobe, "-v", "error", "-select_streams", "a:0", "-show_entries",
                 "stream=channels,sample_rate,bits_per_sample,duration_ts", "-of", "default=noprint_wrappers=1", path},
                &out) != 0)
        return kv;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return kv;
}

TEST(WaveOracle, WrittenFilesReadBySoxAndFfprobe)
{
    Tools t;
    if (t.soxi.empty() || t.ffprobe.empty()) GTEST_SKIP() << "soxi or ffprobe not installed (scripts/install-deps.sh)";
    TempDir dir;
    // Five rates cycle through the sixteen combinations of mode, depth and channels, so the rate
    // varies without a further loop.
    const int rates[] = {8000, 22050, 44100, 48000, 96000};
    int row = 0;
    for (int mode : {1, 2}) {
        for (int bits : {8, 16, 24, 32}) {
            for (int channels : {1, 2}) {
                const int rate = rates[row % 5];
                // Every file gets its own length: 1000, 1037, 1074 and so on. The increment
                // happens here, so the rate above uses the old row, while the file name and the
                // noise below use the new one.
                const int frames = 1000 + 37 * row++;
                SCOPED_TRACE(testing::Message()
                             << "mode " << mode << " bits " << bits << " ch " << channels << " rate " << rate);
                const std::string path = dir.Path("w" + std::to_string(row) + ".wav");
                CWave w;
                ASSERT_EQ(w.Open(const_cast<char*>(path.c_str()), mode), 0);
                ASSERT_EQ(w.SetFormat(channels, rate, bits), 0);
                Bytes data = Noise(static_cast<size_t>(frames) * channels * bits / 8, row);
                // Two blocks of uneven size, as a caller would send them.
                const int32_t first = (frames / 3) * channels * bits / 8;
                // The division by 3 comes before the multiplication, so the cut falls between
                // frames: 1037 frames of 8-bit stereo give 345 x 2 = 690 bytes, then the remaining
                // 1384.
                ASSERT_EQ(w.Write(data.data(), first), first);
                ASSERT_EQ(w.Write(data.data() + first, static_cast<int32_t>(data.size()) - first),
                          static_cast<int32_t>(data.size()) - first);
                // The tools open the path themselves, so the writer has to be finished with the
                // file first.
                ASSERT_EQ(w.Close(), 0);

                std::string out;
                ASSERT_EQ(RunTool({t.soxi, "-s", path}, &out), 0);
                // soxi -s prints samples per channel, so the number is compared with frames and
                // not with frames times channels.
                EXPECT_EQ(std::stol(out), frames);
                auto kv = ProbeStream(t.ffprobe, path);
                // For WAV the stream's time base is one sample period, which makes duration_ts a
                // frame count.
                EXPECT_EQ(kv["duration_ts"], std::to_string(frames));
                EXPECT_EQ(kv["channels"], std::to_string(channels));
                EXPECT_EQ(kv["sample_rate"], std::to_string(rate));
                EXPECT_EQ(kv["bits_per_sample"], std::to_string(bits));
            }
        }
    }
}

struct Made {
    const char* tool;  // "sox" or "ffmpeg"
    int channels;
    int rate;
    int bits;
    bool streamed;  // written to a pipe: placeholder sizes
    // Open must return 0 when this is true and 1 when it is false.
    bool accepted;
    // ffmpeg gets this string as its codec name. For sox it only matters that it is not null,
    // since the float arguments are fixed.
    const char* floatCodec = nullptr;  // refused float files
};

// Makes a WAV of `data` (raw PCM in the WAV's own sample encoding) with the
// tool; returns the file's bytes.
Bytes MakeWithTool(const Tools& t, const Made& m, const std::string& raw, const std::string& out)
{
    const std::string r = std::to_string(m.rate);
    const std::string c = std::to_string(m.channels);
    const std::string b = std::to_string(m.bits);
    std::vector<std::string> argv;
    if (std::string(m.tool) == "sox") {
        // WAV stores 8-bit samples unsigned and wider ones signed. Describing the raw input the
        // same way means the samples need no conversion, so the noise can later be compared byte
        // for byte.
        argv = {t.sox, "-t", "raw", "-r", r, "-c", c, "-e", m.bits == 8 ? "unsigned" : "signed", "-b", b, raw};
        if (m.floatCodec)
            argv.insert(argv.end(), {"-e", "floating-point", "-b", "32"});
        else if (m.bits > 8)
            argv.insert(argv.end(), {"-e", "signed", "-b", b});
        // A pipe cannot be rewound to fill in the header once the length is known, which is why
        // streamed files keep placeholder sizes.
        argv.insert(argv.end(), {"-t", "wav", m.streamed ? "-" : out});
    } else {
        // For 24 bits this gives s24le and pcm_s24le, for 8 bits u8 and pcm_u8.
        const std::string fmt = m.bits == 8 ? "u8" : "s" + b + "le";
        const std::string codec = m.floatCodec ? m.floatCodec : "pcm_" + fmt;
        // -y matters because every case writes to the same made.wav; -nostdin keeps ffmpeg from
        // reading the test's own input.
        argv = {t.ffmpeg, "-nostdin", "-v", "error", "-y",   "-f",  fmt,  "-ar", r,
                "-ac",    c,          "-i", raw,     "-c:a", codec, "-f", "wav", m.streamed ? "pipe:1" : out};
    }
    std::string piped;
    // An empty result stands for a failed tool and is caught by the caller's size check.
    if (RunTool(argv, &piped) != 0) return {};
    if (m.streamed) return Bytes(piped.begin(), piped.end());
    return ReadFileBytes(out);
}

TEST(WaveOracle, FilesMadeBySoxAndFfmpeg)
{
    Tools t;
    if (t.sox.empty() || t.ffmpeg.empty()) GTEST_SKIP() << "sox or ffmpeg not installed (scripts/install-deps.sh)";
    const Made cases[] = {
        {"sox", 1, 8000, 8, false, true},
        {"sox", 2, 22050, 8, false, true},
        {"sox", 1, 44100, 16, false, true},
        {"sox", 2, 48000, 16, false, true},
        {"sox", 2, 44100, 24, false, true},  // extensible, mask 3
        {"sox", 2, 48000, 32, false, true},
        {"sox", 2, 44100, 16, true, true},  // streamed: 0x7ffff000
        {"sox", 1, 8000, 8, true, true},
        {"sox", 1, 44100, 24, false, false},  // extensible mask 4
        {"sox", 2, 44100, 32, false, false, "float"},
        {"ffmpeg", 1, 11025, 8, false, true},  // every ffmpeg file has a LIST chunk
        {"ffmpeg", 2, 44100, 8, false, true},
        {"ffmpeg", 1, 32000, 16, false, true},
        {"ffmpeg", 2, 48000, 16, false, true},
        {"ffmpeg", 2, 44100, 24, false, true},
        {"ffmpeg", 2, 48000, 32, false, true},
        {"ffmpeg", 2, 44100, 16, true, true},    // streamed: 0xFFFFFFFF
        {"ffmpeg", 1, 8000, 8, true, true},      // 8-bit mono: length from the file size
        {"ffmpeg", 1, 96000, 16, false, false},  // mono above 48 kHz: mask 4
        {"ffmpeg", 1, 44100, 24, false, false},
        {"ffmpeg", 2, 44100, 32, false, false, "pcm_f32le"},
    };
    TempDir dir;
    int row = 0;
    for (const auto& m : cases) {
        ++row;
        SCOPED_TRACE(testing::Message() << m.tool << " ch " << m.channels << " rate " << m.rate << " bits " << m.bits
                                        << (m.streamed ? " streamed" : "") << (m.floatCodec ? " float" : ""));
        // Lengths run from 778 upwards, odd and even in turn. The eighth case, 8-bit mono, has 785
        // data bytes, an odd size that calls for a pad byte.
        const int frames = 777 + row;
        const Bytes data = Noise(static_cast<size_t>(frames) * m.channels * m.bits / 8, 100 + row);
        const std::string raw = dir.Path("in.raw");
        WriteFileBytes(raw, data);
        const std::string out = dir.Path("made.wav");
        const Bytes file = MakeWithTool(t, m, raw, out);
        // 44 bytes is a plain PCM header with no samples after it.
        ASSERT_GT(file.size(), 44u) << "the tool made no file";
        const std::string path = dir.Path("check.wav");
        WriteFileBytes(path, file);

        CWave w;
        const int rc = w.Open(const_cast<char*>(path.c_str()), 0);
        if (!m.accepted) {
            // A refused file ends its case here, as there is no format or data to compare.
            EXPECT_EQ(rc, 1);
            continue;
        }
        ASSERT_EQ(rc, 0);
        int32_t ch, rate, bits;
        int64_t len;
        w.GetFormat(&ch, &rate, &bits, &len);
        EXPECT_EQ(ch, m.channels);
        EXPECT_EQ(rate, m.rate);
        EXPECT_EQ(bits, m.bits);
        if (!m.streamed) {
            EXPECT_EQ(len, static_cast<int64_t>(data.size()));
            // samples counts frames, whereas len counts bytes.
            EXPECT_EQ(w.m_wave.samples, frames);
        } else if (m.bits == 8 && m.channels == 1 && std::string(m.tool) == "ffmpeg") {
            // For the other streamed cases len is left unchecked, because their headers hold only
            // a placeholder size.
            EXPECT_EQ(len, static_cast<int64_t>(data.size())) << "length taken from the file";
        }
        // Reading to the end of the file gives every sample byte.
        Bytes got;
        uint8_t buf[4096];
        int32_t n;
        while ((n = w.Read(buf, sizeof buf)) > 0) got.insert(got.end(), buf, buf + n);
        // Reading may run past the samples into a pad byte or a later chunk, so the surplus is cut
        // off. The min stops resize from growing the buffer with zeros, which would blur a short
        // read.
        if (!m.streamed) got.resize(std::min(got.size(), static_cast<size_t>(len)));
        // A streamed file may end with the pad byte of an odd data size.
        ASSERT_GE(got.size(), data.size());
        EXPECT_LE(got.size(), data.size() + 1);
        // Drops the possible pad byte, after the two checks above have bounded the size.
        got.resize(data.size());
        EXPECT_EQ(got, data);
        w.Close();
    }
}

}  // namespace
