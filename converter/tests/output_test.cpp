// Sound and GIF outputs end to end, checked with soxi, ffprobe and
// gifsicle.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ConvConvertShared.h"
#include "ConvOptions.h"
#include "ConvParam.h"
#include "drivers_support.h"

namespace {

namespace fs = std::filesystem;
using drvtest::Fixture;
using drvtest::RunConv;

std::string Soxi(const std::string& flag, const std::string& path)
{
    std::string out;
    avftest::RunTool({avftest::FindTool("soxi"), flag, path}, &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

TEST(OutputSound, Wav)
{
    const std::string n25 = Fixture("n25.mp4"), mono = Fixture("mono.wav");
    ASSERT_FALSE(n25.empty());
    const std::string out = avftest::Scratch("s.wav");
    struct Case {
        std::vector<std::string> args;
        const char* rate;
        const char* channels;
        const char* bits;
        double seconds, slack;
    } cases[] = {
        // The source's format, as long as the source's sound: its last
        // piece under a block is not padded.
        {{"-i", n25}, "44100", "2", "16", 4.0, 0},
        {{"-i", n25, "-ar", "22050", "-ac", "1", "-as", "8"}, "22050", "1", "8", 4.0, 0.001},
        {{"-i", n25, "-as", "4"}, "44100", "2", "16", 4.0, 0},  // 4 bits become 16
        // -t is cut to the sample.
        {{"-i", n25, "-t", "0.5"}, "44100", "2", "16", 0.5, 0},
        {{"-i", n25, "-ss", "3", "-t", "0.25"}, "44100", "2", "16", 0.25, 0},
        // Joined inputs in the first one's format; -ss past the first
        // goes on in the second.
        {{"-i", mono, "-i", n25}, "22050", "1", "16", 5.0, 0.001},
        {{"-i", mono, "-i", n25, "-ss", "2.5"}, "22050", "1", "16", 2.5, 0.001},
        // -an and -map play no part.
        {{"-i", n25, "-an", "-map", "0:0", "-t", "1"}, "44100", "2", "16", 1.0, 0},
    };
    for (const Case& c : cases) {
        const std::string label = drvtest::Label(c.args);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-y", out});
        const drvtest::RunResult r = RunConv(args);
        ASSERT_EQ(r.status, 0) << label << r.out;
        EXPECT_EQ(Soxi("-r", out), c.rate) << label;
        EXPECT_EQ(Soxi("-c", out), c.channels) << label;
        EXPECT_EQ(Soxi("-b", out), c.bits) << label;
        EXPECT_NEAR(std::stod(Soxi("-D", out)), c.seconds, c.slack + 1e-4) << label;
    }
}

TEST(OutputSound, M4a)
{
    const std::string n25 = Fixture("n25.mp4"), mono = Fixture("mono.wav");
    ASSERT_FALSE(n25.empty());
    const std::string out = avftest::Scratch("s.m4a");
    ASSERT_EQ(RunConv({"-y", "-i", n25, "-ab", "64k", out}).status, 0);
    avftest::Probe pr = avftest::ProbeFile(out);
    EXPECT_EQ(pr.Count("video"), 0);
    ASSERT_TRUE(pr.First("audio"));
    EXPECT_EQ(pr.First("audio")->at("codec_name"), "aac");
    EXPECT_EQ(pr.First("audio")->at("sample_rate"), "44100");
    EXPECT_LT(std::stod(pr.First("audio")->at("bit_rate")), 80000);
    // Every sample frame of the source: the AAC writer's last frame holds
    // the rest under a block, and the file's end trim its length.
    EXPECT_EQ(avftest::PresentedSamples(out), 4 * 44100);
    // -t cuts to the sample.
    ASSERT_EQ(RunConv({"-y", "-i", n25, "-t", "0.5", out}).status, 0);
    EXPECT_EQ(avftest::PresentedSamples(out), 22050);
    // 8 bits asked: the AAC writer still gets 16-bit PCM.
    ASSERT_EQ(RunConv({"-y", "-i", mono, "-as", "8", "-ar", "48000", out}).status, 0);
    pr = avftest::ProbeFile(out);
    ASSERT_TRUE(pr.First("audio"));
    EXPECT_EQ(pr.First("audio")->at("sample_rate"), "48000");
    EXPECT_EQ(pr.First("audio")->at("channels"), "1");
    EXPECT_EQ(avftest::PresentedSamples(out), 48000);
}

// Every sound format ZEMConv writes to WAV, from an M4A input: the
// platform reader keeps at least the driver's block ahead (half a second of
// 8 kHz mono 8-bit sound is less than one), so none waits for sound that
// never comes, and each file holds every sample frame of the source.
TEST(OutputSound, EveryWavFormatFromM4a)
{
    const std::string in = avftest::Scratch("snd.m4a");
    ASSERT_TRUE(avftest::Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "2", "-ac", "2",
                                 "-c:a", "aac", in}));
    const std::string out = avftest::Scratch("fmt.wav");
    // A stall fails within seconds, not after the program's 30.
    zemconv::SetConvStallMsForTest(3000);
    for (const int rate : {8000, 11025, 22050, 44100, 48000})
        for (const int channels : {1, 2})
            for (const int bits : {4, 8, 16}) {
                const std::vector<std::string> args = {"zemconv", "-y",
                                                       "-i",      in,
                                                       "-ar",     std::to_string(rate),
                                                       "-ac",     std::to_string(channels),
                                                       "-as",     std::to_string(bits),
                                                       "-t",      "0.5",
                                                       out};
                const std::string label = drvtest::Label(args);
                std::vector<const char*> argv;
                for (const std::string& a : args) argv.push_back(a.c_str());
                auto param = std::make_unique<zemconv::tagConvParam>();
                const auto t0 = std::chrono::steady_clock::now();
                const int32_t status = zemconv::RunZemConv(static_cast<int>(argv.size()), argv.data(), param.get());
                const double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                ASSERT_EQ(status, 0) << label;
                EXPECT_EQ(Soxi("-r", out), std::to_string(rate)) << label;
                EXPECT_EQ(Soxi("-c", out), std::to_string(channels)) << label;
                EXPECT_EQ(Soxi("-b", out), std::to_string(bits == 4 ? 16 : bits)) << label;  // 4 bits become 16
                EXPECT_EQ(Soxi("-s", out), std::to_string((rate + 1) / 2)) << label;         // 0.5 s, rounded
                if (!zemtest::UnderSanitizer()) {
                    EXPECT_LT(sec, 1.0) << label;
                }
            }
    zemconv::SetConvStallMsForTest(0);
}

TEST(OutputGif, TimingLoopAndColours)
{
    const std::string n25 = Fixture("n25.mp4"), white = Fixture("white.mp4");
    ASSERT_FALSE(n25.empty());
    const std::string out = avftest::Scratch("o.gif");
    const std::string gifsicle = avftest::FindTool("gifsicle");
    auto info = [&] {
        std::string text;
        avftest::RunTool({gifsicle, "--info", out}, &text);
        return text;
    };
    auto count = [](const std::string& text, const std::string& what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    // 25 fps re-timed to 10: output frame k shows input frame floor(2.5 k).
    ASSERT_EQ(RunConv({"-y", "-i", n25, "-r", "10", "-t", "2", "-loop", "3", out}).status, 0);
    std::vector<int> want;
    for (int k = 0; k < 20; ++k) want.push_back(k * 5 / 2);
    EXPECT_EQ(drvtest::FrameNumbers(out), want);
    std::string text = info();
    EXPECT_EQ(count(text, "delay 0.10s"), 20) << text;
    EXPECT_NE(text.find("loop count 3"), std::string::npos) << text;
    EXPECT_NE(text.find("global color table [256]"), std::string::npos) << text;
    // The table starts with the 216-colour cube, blue fastest.
    std::string colours;
    avftest::RunTool({gifsicle, "--color-info", out}, &colours);
    for (int i = 0; i < 216; ++i) {
        static const char* kLevel[] = {"00", "33", "66", "99", "CC", "FF"};
        char entry[32];
        std::snprintf(entry, sizeof entry, "%3d: #%s%s%s", i, kLevel[i / 36], kLevel[i / 6 % 6], kLevel[i % 6]);
        EXPECT_NE(colours.find(entry), std::string::npos) << entry;
    }
    // Same rate: every picture once, endless loop, delays of 4 hundredths.
    ASSERT_EQ(RunConv({"-y", "-i", n25, "-ss", "2", out}).status, 0);
    EXPECT_EQ(drvtest::FrameNumbers(out), drvtest::Range(50, 50));
    text = info();
    EXPECT_EQ(count(text, "delay 0.04s"), 50);
    EXPECT_NE(text.find("loop forever"), std::string::npos) << text;
    // -aspect alone does not scale; with -s the bars appear.
    ASSERT_EQ(RunConv({"-y", "-i", white, "-t", "0.2", "-aspect", "16:9", out}).status, 0);
    EXPECT_NE(info().find("logical screen 640x480"), std::string::npos);
    std::vector<uint8_t> rgb = drvtest::FirstPictureRGB(out);
    ASSERT_EQ(rgb.size(), 640u * 480 * 3);
    EXPECT_GT(rgb[(10 * 640 + 320) * 3], 200);
    ASSERT_EQ(RunConv({"-y", "-i", white, "-t", "0.2", "-s", "64x64", out}).status, 0);
    rgb = drvtest::FirstPictureRGB(out);
    ASSERT_EQ(rgb.size(), 64u * 64 * 3);
    EXPECT_LT(rgb[(2 * 64 + 32) * 3], 30);    // bar row
    EXPECT_GT(rgb[(32 * 64 + 32) * 3], 200);  // picture
}

// Every failure exits 255 with its text, whatever the output kind.
TEST(OutputFailures, ExitStatus)
{
    const std::string n25 = Fixture("n25.mp4"), white = Fixture("white.mp4");
    ASSERT_FALSE(n25.empty());
    const std::string dir = avftest::Scratch("no/such/dir");
    const std::string mono = Fixture("mono.wav");
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"-i", n25, dir + "/o.wav"}, "Output File Open Error (" + dir + "/o.wav)"},
        {{"-i", n25, dir + "/o.m4a"}, "Output File Open Error (" + dir + "/o.m4a)"},
        {{"-i", n25, dir + "/o.gif"}, "Open Failed (" + dir + "/o.gif)\n"},
        {{"-i", white, dir + "/o.png"}, "Output File Write Error(" + dir + "/o.png)\n"},
        {{"-i", white, dir + "/o.jpg"}, "Output File Write Error(" + dir + "/o.jpg)\n"},
        {{"-i", n25, "-ss", "9", avftest::Scratch("o.wav")}, "Illegal Start Time 9.00 Sec\n"},
        {{"-i", mono, avftest::Scratch("o.gif")}, "No Video Track(" + mono + ")\n"},
        {{"-i", white, "-i", mono, avftest::Scratch("o.gif")}, "No Video Track(" + mono + ")\n"},
        {{"-i", mono, avftest::Scratch("o.png")}, "No Video Track (" + mono + ")\n"},
        {{"-i", white, avftest::Scratch("o.wav")}, "No Audio Track (" + white + ")\n"},
    };
    for (const Case& c : cases) {
        const drvtest::RunResult r = RunConv(c.args);
        EXPECT_EQ(r.status, 255) << c.out;
        EXPECT_EQ(r.out, c.out);
    }
}

// The real program over a table of failures of every kind, from the
// listing to each output type: each exits 255 with its message and leaves
// no output behind; the successes beside them exit 0.
TEST(OutputFailures, EveryFailureExits255)
{
    const std::string n25 = Fixture("n25.mp4"), mono = Fixture("mono.wav");
    ASSERT_FALSE(n25.empty());
    const std::string missing = avftest::Scratch("missing.mp4");
    const std::string listing = " Path: " + missing + "\n Open Error\n";
    struct Case {
        std::vector<std::string> args;  // the output, when there is one, last
        int status;
        std::string out;  // the whole output, or its end after "..."
    };
    std::vector<Case> cases = {
        {{"-i", missing}, 255, "-- Input File Info --\n" + listing},
        {{"-i", n25, "-i", missing}, 255, "...-- Input File Info (2/2) --\n" + listing},
        {{"-i", n25}, 0, "...Audio: 44100Hz 2Ch 16Bit\n"},
        {{"-i", mono, avftest::Scratch("o.mp4")}, 255, "No File Have Video Track\n"},
        {{"-i", mono, avftest::Scratch("o.zem")}, 255, "No File Have Video Track\n"},
        {{"-i", n25, "-ss", "9", avftest::Scratch("o.mp4")}, 255, "Illegal Start Time 9.00 Sec\n"},
        {{"-y", "-i", n25, n25}, 255, "Output File Is An Input File(" + n25 + ")\n"},
    };
    for (const char* ext : {"zem", "avi", "mp4", "mov", "wav", "m4a", "gif", "png", "jpg"}) {
        const std::string out = avftest::Scratch(std::string("o.") + ext);
        cases.push_back({{"-i", missing, out}, 255, "Open Fail (" + missing + ")\n"});
    }
    for (const Case& c : cases) {
        const std::string label = drvtest::Label(c.args);
        const std::string out = c.args.size() > 2 && c.args.back() != n25 ? c.args.back() : "";
        const drvtest::RunResult r = RunConv(c.args);
        EXPECT_EQ(r.status, c.status) << label << r.out;
        if (c.out.rfind("...", 0) == 0) {
            const std::string tail = c.out.substr(3);
            EXPECT_TRUE(r.out.size() >= tail.size() &&
                        r.out.compare(r.out.size() - tail.size(), tail.size(), tail) == 0)
                << label << r.out;
        } else {
            EXPECT_EQ(r.out, c.out) << label;
        }
        if (!out.empty()) {
            EXPECT_FALSE(fs::exists(out)) << label;
        }
    }
}

// Writes that fail midway (a file size limit the converter inherits) are
// failures of every output kind, never a success with a cut file.
TEST(OutputFailures, WriteErrors)
{
    const std::string n25 = Fixture("n25.mp4"), white = Fixture("white.mp4");
    ASSERT_FALSE(n25.empty());
    struct Case {
        std::vector<std::string> args;
        const char* name;
        rlim_t limit;
        std::vector<std::string> texts;  // any of them
    } cases[] = {
        {{"-i", n25}, "w.wav", 40000, {"Audio Write Error\n"}},
        {{"-i", n25}, "w.m4a", 20000, {"Audio Write Error\n", "Output File Write Error(*)\n"}},
        {{"-i", n25}, "w.mp4", 20000, {"Audio Write Error\n", "Video Write Error\n", "Output File Write Error(*)\n"}},
        {{"-i", n25, "-vcodec", "ZEM2-YV12"}, "w.zem", 300000, {"Output File Write Error(*)\n"}},
        {{"-i", n25, "-vcodec", "ZEM3-DCT+"}, "w.avi", 200000, {"Output File Write Error(*)\n"}},
        {{"-i", n25}, "w.gif", 20000, {"Video Write Error\n", "Output File Write Error(*)\n"}},
        {{"-i", white}, "w.png", 200, {"Output File Write Error(*)\n"}},
        {{"-i", white}, "w.jpg", 200, {"Output File Write Error(*)\n"}},
    };
    // The converter gets a write error instead of the signal.
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &old);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    for (const Case& c : cases) {
        const std::string out = avftest::Scratch(c.name);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-y", out});
        rlimit lim = saved;
        lim.rlim_cur = c.limit;
        setrlimit(RLIMIT_FSIZE, &lim);
        const drvtest::RunResult r = RunConv(args);
        setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_EQ(r.status, 255) << c.name << ": " << r.out;
        bool known = false;
        for (std::string text : c.texts) {
            const size_t star = text.find('*');
            if (star != std::string::npos) text.replace(star, 1, out);
            known = known || r.out == text;
        }
        EXPECT_TRUE(known) << c.name << ": " << r.out;
    }
    sigaction(SIGXFSZ, &old, nullptr);
}

// A GIF read back keeps every picture in place, as a movie and as a GIF.
TEST(OutputGif, GifInputsKeepTheirPlace)
{
    const std::string n25 = Fixture("n25.mp4");
    ASSERT_FALSE(n25.empty());
    const std::string gif25 = avftest::Scratch("n25.gif"), again = avftest::Scratch("again.gif");
    const std::string mp4 = avftest::Scratch("fromgif.mp4");
    ASSERT_EQ(RunConv({"-y", "-i", n25, "-t", "2", gif25}).status, 0);
    ASSERT_EQ(RunConv({"-y", "-i", gif25, mp4}).status, 0);
    EXPECT_EQ(drvtest::FrameNumbers(mp4), drvtest::Range(0, 50));
    ASSERT_EQ(RunConv({"-y", "-i", gif25, "-ss", "1", again}).status, 0);
    EXPECT_EQ(drvtest::FrameNumbers(again), drvtest::Range(25, 25));
}

}  // namespace
