// Runs the built zemconv over argument lists and compares what it prints
// and its exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "avf_test_support.h"

namespace {

namespace fs = std::filesystem;

struct RunResult {
    int status;
    std::string out;
};

// Starts the built program as a separate process, so each call begins with a fresh run state.
RunResult RunConv(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{ZEMCONV_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r;
    r.status = avftest::RunTool(argv, &r.out);
    return r;
}

// A final newline adds no empty entry, but blank lines inside the text keep theirs, so the indices
// used below are line positions. Text without a last newline still gives its last line.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        lines.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return lines;
}

// Must match DisplayVersion to the character, newline included.
const char kVersion[] = "ZEM Converter for Mac Ver1.1.5\n";

// A small GIF that every reader but the GIF reader refuses, padded with
// bytes after its trailer to an exact file size.
std::string GifOfSize(const std::string& name, size_t size)
{
    static const uint8_t kGif[] = {'G', 'I', 'F', '8', '9',  'a',  1, 0, 1, 0,    0x80, 0, 0,    0, 0,
                                   0,   255, 255, 255, 0x21, 0xF9, 4, 0, 5, 0,    0,    0, 0x2C, 0, 0,
                                   0,   0,   1,   0,   1,    0,    0, 2, 2, 0x44, 0x01, 0, 0x3B};
    std::vector<uint8_t> bytes(kGif, kGif + sizeof(kGif));
    // The size must be at least the table's length, or resize would cut the picture itself; the
    // callers here ask for 100 bytes and up.
    bytes.resize(size, 0);
    const std::string path = avftest::Scratch(name);
    avftest::WriteFileBytes(path, bytes);
    return path;
}

// Words are read from left to right, and the first one that ends the run decides: -version before
// -bogus prints the version with status 0, while -bogus before -version is refused with 255.
TEST(ConvCli, PrintsAndRefuses)
{
    const std::string in = GifOfSize("in.gif", 200);
    const std::string out = avftest::Scratch("out.zem");
    // 1024 characters overrun the input path, the -s value and the output path, which each have a
    // message of their own.
    const std::string longWord(1024, 'a');
    // Many cases lie just outside a limit, such as -vq 101 and -vq -1. 3000M is at least
    // 3,000,000,000, more than the 2,147,483,647 of a signed 32-bit number, and 99999999999 for
    // -vq must be refused, not wrapped into the range.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;  // exact stdout; "*help*" for the help text
    } cases[] = {
        {{}, 0, "*help*"},
        {{"-h"}, 0, "*help*"},
        {{"-version"}, 0, kVersion},
        {{"-i", in, "-version", "-bogus"}, 0, kVersion},  // later words are not looked at
        {{"-VERSION"}, 0, kVersion},
        {{"-bogus", "-version"}, 255, "Unknown Option -bogus Detected (-h for Help)\n"},
        {{"-s", "640y480", "-version"}, 255, "Illegal -s value\n"},
        {{"-i", in, "-s"}, 255, "Illegal Options\n"},
        {{"-i"}, 255, "Illegal Options\n"},
        {{"-i", in, "-bogus", out}, 255, "Unknown Option -bogus Detected (-h for Help)\n"},
        {{"-i", in, "b.jpeg"}, 255, "Unknown Output File Extention\n"},
        {{"-i", in, "noext"}, 255, "Unknown Output File Extention\n"},
        {{"-i", in, "dir.v2/noext"}, 255, "Unknown Output File Extention\n"},
        {{out}, 255, "No Input File Specified\n"},
        {{"-y", "-v"}, 255, "No Input File Specified\n"},
        {{"-i", in, "-map", "0:2", out}, 255, "Illegal -map value\n"},
        {{"-i", in, "-map", "-1:0", out}, 255, "Illegal -map value\n"},
        {{"-i", in, "-map", "0", out}, 255, "Illegal -map value\n"},
        {{"-i", in, "-vcodec", "ZEM4-DCT", out}, 255, "Illegal -vcodec value\n"},
        {{"-i", in, "-s", "640y480", out}, 255, "Illegal -s value\n"},
        {{"-i", in, "-s", "x480", out}, 255, "Illegal -s value\n"},
        {{"-i", in, "-s", "0x480", out}, 255, "Illegal -s value\n"},
        {{"-i", in, "-aspect", "16/9", out}, 255, "Illegal -aspect value\n"},
        {{"-i", in, "-aspect", "16:0", out}, 255, "Illegal -aspect value\n"},
        {{"-i", in, "-r", "0", out}, 255, "Illegal -r value\n"},
        {{"-i", in, "-r", "abc", out}, 255, "Illegal -r value\n"},
        {{"-i", in, "-r", "inf", out}, 255, "Illegal -r value\n"},
        {{"-i", in, "-ss", "-1", out}, 255, "Illegal -ss value\n"},
        {{"-i", in, "-t", "-0.5", out}, 255, "Illegal -t value\n"},
        {{"-i", in, "-vq", "101", out}, 255, "Illegal -vq value\n"},
        {{"-i", in, "-vq", "-1", out}, 255, "Illegal -vq value\n"},
        {{"-i", in, "-vk", "0", out}, 255, "Illegal -vk value\n"},
        {{"-i", in, "-ar", "32000", out}, 255, "Illegal -ar value\n"},
        {{"-i", in, "-ac", "3", out}, 255, "Illegal -ac value\n"},
        {{"-i", in, "-as", "12", out}, 255, "Illegal -as value\n"},
        {{"-i", in, "-b", "0", out}, 255, "Illegal -b value\n"},
        {{"-i", in, "-b", "3000M", out}, 255, "Illegal -b value\n"},  // over 32 bits
        {{"-i", in, "-b", "M", out}, 255, "Illegal -b value\n"},
        {{"-i", in, "-ab", "-192k", out}, 255, "Illegal -ab value\n"},
        {{"-i", in, "-loop", "-1", out}, 255, "Illegal -loop value\n"},
        {{"-i", in, "-vq", "99999999999", out}, 255, "Illegal -vq value\n"},
        {{"-i", in, "-vq", "101", "-version"}, 255, "Illegal -vq value\n"},
        {{"-i", longWord}, 255, "Too long input path\n"},
        {{"-i", in, "-s", longWord, out}, 255, "Too long -s value\n"},
        {{"-i", in, longWord}, 255, "Too long output path\n"},
    };
    // The help text is pinned here by its line count and a few positions, since the cases below
    // compare it only with the program's own output.
    const std::vector<std::string> help = Lines(RunConv({}).out);
    ASSERT_EQ(help.size(), 53u);
    EXPECT_EQ(help[0], std::string(51, '-'));
    EXPECT_EQ(help[1], " ZEMConverter" + std::string(38, ' '));
    EXPECT_EQ(help[2], std::string(51, '-'));
    EXPECT_EQ(help[4], "ZEMConv OPTIONS [OutputFile]");
    // A Linux path as the example.
    EXPECT_EQ(help[21], "-i InputFile (e.g. -i \"/home/user/infile.zem\")");
    EXPECT_EQ(help[52], " Specify Animation GIF Loop Num (Default 0:Infinite loop)");
    // Replaces "*help*" in the cases, so an empty command line and -h must print the same text.
    const std::string helpText = RunConv({}).out;

    for (const Case& c : cases) {
        std::string label;
        // Words over 40 characters are cut to 8 in the failure label, or the 1024-letter ones
        // would fill the report.
        for (const std::string& a : c.args) label += (a.size() > 40 ? a.substr(0, 8) + "..." : a) + " ";
        // Without this, a file left from before would look like output of this case.
        fs::remove(out);
        const RunResult r = RunConv(c.args);
        EXPECT_EQ(r.status, c.status) << label;
        EXPECT_EQ(r.out, c.out == "*help*" ? helpText : c.out) << label;
        // Nothing is written when the command line is refused.
        EXPECT_FALSE(fs::exists(out)) << label;
    }
}

// -formats ends the reading as -version does, so the -bogus after it must not be reported.
TEST(ConvCli, FormatList)
{
    const RunResult r = RunConv({"-formats", "-bogus"});
    EXPECT_EQ(r.status, 0);
    const std::vector<std::string> lines = Lines(r.out);
    // Every extension the outputs take (.avi and .mov included) and what the
    // inputs may be.
    ASSERT_EQ(lines.size(), 18u);
    EXPECT_EQ(lines[3], "Velmora Movie Output (*.zem / *.avi)");
    EXPECT_EQ(lines[6], " copy (*.zem)");
    EXPECT_EQ(lines[7], "MPEG4 Output (*.mp4 / *.mov)");
    EXPECT_EQ(lines[8], " H264 / AAC");
    EXPECT_EQ(lines[14], " JPEG / PNG");
    EXPECT_EQ(lines[15], "Input (-i)");
    for (const char* ext : {".zem", ".avi", ".mp4", ".mov", ".gif", ".m4a", ".wav", ".jpg", ".png"})
        EXPECT_NE(r.out.find(std::string("*") + ext), std::string::npos) << ext;
}

TEST(ConvCli, InputLimit)
{
    const std::string in = GifOfSize("many.gif", 100);
    std::vector<std::string> args;
    for (int i = 0; i < 128; ++i) {
        args.push_back("-i");
        args.push_back(in);
    }
    // With no output file the inputs are listed, not converted, and the heading of the last one
    // shows that the listing got through all 128.
    RunResult r = RunConv(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("-- Input File Info (128/128) --\n"), std::string::npos);
    args.push_back("-i");
    args.push_back(in);
    r = RunConv(args);
    EXPECT_EQ(r.status, 255);
    // The exact comparison also shows that no file was listed before the refusal.
    EXPECT_EQ(r.out, "Too many input file\n");

    // 128 map entries of each kind are kept; one more is refused.
    for (const char* map : {"0:0", "5:1"}) {
        std::vector<std::string> maps{"-i", in};
        for (int i = 0; i < 128; ++i) {
            maps.push_back("-map");
            maps.push_back(map);
        }
        // -version ends the run once the 128 entries are read, so no conversion is needed to test
        // them.
        maps.push_back("-version");
        EXPECT_EQ(RunConv(maps).out, kVersion);
        // Turns the closing -version into the 129th -map.
        maps.back() = "-map";
        maps.push_back(map);
        r = RunConv(maps);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "Too many -map value\n");
    }
}

// The ZEMConv link beside the built program runs the same program.
TEST(ConvCli, ZEMConvLinkRunsTheSameProgram)
{
    std::string out;
    EXPECT_EQ(avftest::RunTool({std::string(ZEM_BINARY_DIR) + "/converter/ZEMConv", "-version"}, &out), 0);
    EXPECT_EQ(out, kVersion);
}

// Accepted settings reach the driver of the output type: with a start
// beyond the input's end every driver refuses with its own message, not a
// command-line one, and exits 255.
TEST(ConvCli, SettingsReachTheDriver)
{
    const std::string in = GifOfSize("conv.gif", 100);  // one picture of 0.05 s, no sound
    for (const char* name : {"o.zem", "o.AVI", "o.MP4", "o.mov", "o.wav", "o.m4a", "o.jpg", "o.png", "o.gif"}) {
        const std::string out = avftest::Scratch(name);
        // The start of 1 second lies past the picture's 0.05 seconds. The values also show what
        // the parser lets through: a codec name in lower case, a capital X in the size, letters
        // after the number in 10.5abc and a blank before the 1.
        const RunResult r = RunConv(
            {"-i",  in,   "-vcodec", "zem3-dct+", "-b", "4M", "-ab", "192k", "-s",  "64X48", "-aspect", "16:9", "-map",
             "0:0", "-r", "10.5abc", "-ss",       " 1", "-t", "2",   "-y",   "-an", "-rn",   "-loop",   "0",    out});
        EXPECT_EQ(r.status, 255) << name;
        EXPECT_FALSE(r.out.empty()) << name;
        // Beginnings of the parser's own messages; "Unknown O" covers both the unknown option and
        // the unknown output extension.
        for (const char* parser : {"Illegal -", "Illegal Options", "Unknown O", "Too ", "No Input"})
            EXPECT_EQ(r.out.find(parser), std::string::npos) << name << ": " << r.out;
    }
}

// Size texts through the information listing, on files of exact sizes.
TEST(ConvCli, SizeTexts)
{
    // 999 and 1000 bytes lie on either side of the first unit change; 999999 still counts in kB
    // and rounds up to 1000.00.
    struct Case {
        size_t bytes;
        const char* text;
    } cases[] = {{999, "999Byte"}, {1000, "1.00kB"}, {999999, "1000.00kB"}, {1000000, "1.00MB"}, {1500000, "1.50MB"}};
    for (const Case& c : cases) {
        const std::string path = GifOfSize("size" + std::to_string(c.bytes) + ".gif", c.bytes);
        const RunResult r = RunConv({"-i", path});
        EXPECT_EQ(r.status, 0);
        // The label in front and the newline behind make this match a whole line, so a longer
        // number ending in the same digits cannot pass.
        EXPECT_NE(r.out.find(std::string(" Size: ") + c.text + "\n"), std::string::npos) << c.bytes << r.out;
    }
}

}  // namespace
