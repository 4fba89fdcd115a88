// The user's inputs are never lost or waited on for ever: an output that is
// one of the inputs is refused before anything is touched, and an input
// that is no regular file is refused without opening it.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ZemFrontEnd.h"
#include "drivers_support.h"

namespace {

namespace fs = std::filesystem;
using drvtest::RunConv;
using drvtest::RunResult;

// The converter under a time-out: a run that hangs ends with 124 from
// `timeout` instead of stopping the tests.
RunResult RunConvTimed(const std::vector<std::string>& args)
{
    static const std::string timeout = avftest::FindTool("timeout");
    std::vector<std::string> argv{timeout, "-k", "5", "30", ZEMCONV_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r;
    r.status = avftest::RunTool(argv, &r.out);
    return r;
}

// Every output kind, -vcodec copy, links and a path through "..": the
// output names the input's file, so nothing may be written. Each row's
// input is a ZEM movie with sound under the output's extension (the
// readers go by content), so every driver gets as far as its output.
TEST(InputsSafe, OutputThatIsAnInputIsRefused)
{
    if (!ZemFrontEndHasDecoder()) GTEST_SKIP() << "ZEM decode thread not in this build";
    const std::string n25 = drvtest::Fixture("n25.mp4");
    ASSERT_FALSE(n25.empty());
    const std::string dir = avftest::Scratch("same");
    fs::create_directories(dir + "/sub");
    const std::string movie = dir + "/movie.zem";
    ASSERT_EQ(RunConv({"-y", "-i", n25, "-t", "1", "-vcodec", "ZEM2-YV12", movie}).status, 0);
    const std::vector<uint8_t> bytes = avftest::ReadAll(movie);
    ASSERT_GT(bytes.size(), 1000u);

    struct Case {
        std::string input;  // file made from the movie ("" : the movie itself)
        std::string in;     // the -i argument
        std::vector<std::string> options;
        std::string out;  // the output argument
    };
    std::vector<Case> cases;
    for (const char* ext : {"zem", "avi", "mp4", "mov", "wav", "m4a", "gif", "jpg", "png"}) {
        const std::string self = dir + "/self." + ext;
        cases.push_back({self, self, {}, self});
    }
    const std::string self = dir + "/self.zem";
    cases.push_back({self, self, {"-vcodec", "copy"}, self});
    // Links and other names of the same file, as input or as output.
    cases.push_back({self, dir + "/link.zem", {}, self});
    cases.push_back({self, self, {}, dir + "/link.zem"});
    cases.push_back({self, self, {"-vcodec", "copy"}, dir + "/hard.zem"});
    cases.push_back({self, self, {}, dir + "/hard.mp4"});
    cases.push_back({self, self, {}, dir + "/sub/../self.zem"});
    // The output is the second of two inputs.
    cases.push_back({self, self, {"-i", movie}, movie});

    for (const Case& c : cases) {
        const std::string label = drvtest::Label(c.options) + c.in + " -> " + c.out;
        std::error_code ec;
        for (const char* name : {"link.zem", "hard.zem", "hard.mp4"}) fs::remove(dir + "/" + name, ec);
        fs::remove(c.input, ec);
        avftest::WriteAll(c.input, bytes);
        fs::create_symlink(self, dir + "/link.zem", ec);
        fs::create_hard_link(self, dir + "/hard.zem", ec);
        fs::create_hard_link(self, dir + "/hard.mp4", ec);

        std::vector<std::string> args{"-y", "-i", c.in};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(c.out);
        const RunResult r = RunConvTimed(args);
        EXPECT_EQ(r.status, 255) << label;
        EXPECT_EQ(r.out, "Output File Is An Input File(" + c.out + ")\n") << label;
        EXPECT_EQ(avftest::ReadAll(c.input), bytes) << label;
        EXPECT_EQ(avftest::ReadAll(movie), bytes) << label;
        EXPECT_TRUE(fs::is_symlink(dir + "/link.zem")) << label;
        EXPECT_EQ(fs::hard_link_count(self, ec), 3u) << label;
    }
    // Without -y the same refusal: the output is an input, not merely there.
    const RunResult r = RunConvTimed({"-i", self, dir + "/hard.zem"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "Output File Is An Input File(" + dir + "/hard.zem)\n");
    // Another file of the same name elsewhere is no input.
    ASSERT_EQ(RunConvTimed({"-y", "-i", self, "-t", "0.2", dir + "/sub/self.zem"}).status, 0);
    EXPECT_EQ(avftest::ReadAll(self), bytes);
}

// A FIFO, a socket and a character device as input: the listing says
// " Open Error", every conversion exits 255 with "Open Fail", and nothing
// waits in an open.
TEST(InputsSafe, OnlyRegularFilesAreOpened)
{
    const std::string dir = avftest::Scratch("special");
    fs::create_directories(dir);
    const std::string fifo = dir + "/f.mp4";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string sock = dir + "/s.zem";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(sock.size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, sock.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 1), 0);

    for (const std::string& in : {fifo, sock, std::string("/dev/null")}) {
        const RunResult list = RunConvTimed({"-i", in});
        EXPECT_EQ(list.status, 255) << in;
        EXPECT_EQ(list.out, "-- Input File Info --\n Path: " + in + "\n Open Error\n") << in;
        for (const char* name : {"o.mp4", "o.zem", "o.wav", "o.m4a", "o.gif", "o.png"}) {
            const std::string out = dir + "/" + name;
            const RunResult r = RunConvTimed({"-y", "-i", in, out});
            EXPECT_EQ(r.status, 255) << in << " -> " << name;
            EXPECT_EQ(r.out, "Open Fail (" + in + ")\n") << in << " -> " << name;
            EXPECT_FALSE(fs::exists(out)) << in << " -> " << name;
        }
        const RunResult copy = RunConvTimed({"-y", "-i", in, "-vcodec", "copy", dir + "/c.zem"});
        EXPECT_EQ(copy.status, 255) << in;
        EXPECT_EQ(copy.out, "Open Fail (" + in + ")\n") << in;
    }
    ::close(fd);
    EXPECT_TRUE(fs::is_fifo(fifo));
}

}  // namespace
