// Every export kind against the files it reads and the file it replaces:
// an output that names one of the inputs (the same name, a symbolic link,
// a hard link, a path through "..") is refused with the converter's
// message before anything is touched, and an export that fails leaves an
// existing file at its output's name as it was. Clips are the numbered
// ZEM clips of the cut tests; the mixer holds a WAV file the test writes.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AudioExport.h"
#include "AudioReplaceExport.h"
#include "CutClips.h"
#include "EditorConfig.h"
#include "EditorState.h"
#include "ExportOutput.h"
#include "FileTree.h"
#include "LosslessCut.h"
#include "Mp4Export.h"
#include "ReverseExport.h"
#include "ZemExport.h"

using namespace zemcut;

namespace fs = std::filesystem;
using namespace cuttest;

namespace {

std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A short quiet tone for the mixer.
bool WriteMixWav(const std::string& path) { return WriteStereoWav(path, std::vector<int16_t>(kRate * 2, 1000)); }

}  // namespace

class ExportOutputTest : public CutExportTest {
protected:
    void SetUp() override
    {
        CutExportTest::SetUp();
        UseExportDefaults();
        a = dir + "/a.zem";
        b = dir + "/b.zem";
        mix = dir + "/mix.wav";
        ASSERT_TRUE(WriteClip(a, 30, Sound::Pcm, 1));
        ASSERT_TRUE(WriteClip(b, 30, Sound::Pcm, 2));
        ASSERT_TRUE(WriteMixWav(mix));
        ASSERT_TRUE(Add(a));
        ASSERT_TRUE(Add(b));
        ASSERT_TRUE(EditorState().m_MixAudio->AddFile(mix.c_str(), -1.0));
        mp4 = std::make_unique<Mp4Export>(*app);
        audio = std::make_unique<AudioExport>(*app);
        cut = std::make_unique<LosslessCut>(*app);
        reverse = std::make_unique<ReverseExport>(*app);
        replace = std::make_unique<AudioReplaceExport>(*app);
    }
    void TearDown() override
    {
        WaitIdle();
        // Every exporter owns its coding threads and uses the editor: they go
        // (joining those threads) before the editor does.
        mp4.reset();
        reverse.reset();
        audio.reset();
        cut.reset();
        replace.reset();
        EditorState().m_MixAudio->DelAllFiles();
        app->m_UseMixingAudio = 0;
        CutExportTest::TearDown();
    }

    struct Kind {
        const char* name;
        std::function<int32_t(const char*)> start;
    };

    // Every export kind, each started on `path` as its menu would start it.
    std::vector<Kind> Kinds()
    {
        return {
            {"zem", [this](const char* p) { return Zem(p, 1); }},
            {"zem split", [this](const char* p) { return Zem(p, 3); }},
            {"mp4", [this](const char* p) { return mp4->exeMP4Encode(p); }},
            {"wav", [this](const char* p) { return audio->exeAudioEncode(0, p); }},
            {"m4a", [this](const char* p) { return audio->exeAudioEncode(1, p); }},
            {"lossless cut", [this](const char* p) { return cut->exeZEMOutput(p); }},
            {"reverse zem", [this](const char* p) { return reverse->exeOutReverse(0, p); }},
            {"reverse mp4", [this](const char* p) { return reverse->exeOutReverse(1, p); }},
            {"audio replacement", [this](const char* p) { return replace->exeAudioChangeOutput(p); }},
        };
    }

    // Runs an export to its end: some kinds show their progress only once
    // their thread runs, but every one holds its temporary file from the
    // start to its end.
    std::vector<std::string> RunToEnd(const std::function<int32_t(const char*)>& start, const std::string& out)
    {
        std::vector<std::string> shown = Run(start, out, -1.0, -1.0);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        const auto temp = [this] {
            for (const auto& e : fs::directory_iterator(dir))
                if (e.path().filename().string().rfind(".out.", 0) == 0) return true;
            return false;
        };
        while ((temp() || app->m_InOperation) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        mp4->join();
        host.RunPosted();
        const auto all = host.Messages();
        for (size_t k = before; k < all.size(); ++k) shown.push_back(all[k].first);
        before = all.size();
        return shown;
    }

    int32_t Zem(const char* path, int parts)
    {
        EditorState().m_Config.m_ZemSplitEncode = parts > 1;
        EditorState().m_Config.m_ZemSplitNum = static_cast<uint8_t>(parts);
        return StartZemExport(*app, path);
    }

    // Names in the folder that are neither fixtures nor expected.
    std::vector<std::string> Strays(const std::vector<std::string>& known)
    {
        std::vector<std::string> left;
        for (const auto& e : fs::recursive_directory_iterator(dir)) {
            if (e.is_directory()) continue;
            const std::string p = e.path().string();
            bool ok = false;
            for (const std::string& k : known) ok = ok || fs::equivalent(p, k) || p == k;
            if (!ok) left.push_back(p);
        }
        return left;
    }

    std::string a, b, mix;
    size_t before = 0;
    std::unique_ptr<Mp4Export> mp4;
    std::unique_ptr<AudioExport> audio;
    std::unique_ptr<LosslessCut> cut;
    std::unique_ptr<ReverseExport> reverse;
    std::unique_ptr<AudioReplaceExport> replace;
};

TEST(PathIsOneOf, SameFileThroughAnyName)
{
    const std::string t = (fs::temp_directory_path() / "zem-same-XXXXXX").string();
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back('\0');
    const std::string d = mkdtemp(buf.data());
    fs::create_directory(d + "/sub");
    std::ofstream(d + "/in.zem") << "x";
    std::ofstream(d + "/other.zem") << "x";
    fs::create_symlink(d + "/in.zem", d + "/soft.zem");
    fs::create_hard_link(d + "/in.zem", d + "/hard.zem");
    const std::string in = d + "/in.zem", gone = d + "/gone.zem";
    const char* inputs[] = {"", in.c_str(), gone.c_str()};
    struct Case {
        std::string out;
        bool same;
    } cases[] = {
        {d + "/in.zem", true},        {d + "/soft.zem", true}, {d + "/hard.zem", true},
        {d + "/sub/../in.zem", true}, {d + "/./in.zem", true}, {d + "/sub/../gone.zem", true},
        {d + "/other.zem", false},    {d + "/new.zem", false}, {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(PathIsOneOf(c.out.c_str(), inputs, 3), c.same) << c.out;
    fs::remove_all(d);
}

// What is at the output's name decides before anything is made: an input
// under any name is refused as one; a FIFO, a device or a folder (which the
// final rename would replace) as not writable, and stays what it was; a
// regular file is replaced only by commit.
TEST(ExportOutputStart, NameHoldingAnInputOrNoRegularFileIsRefused)
{
    const std::string t = (fs::temp_directory_path() / "zem-start-XXXXXX").string();
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back('\0');
    const std::string d = mkdtemp(buf.data());
    std::ofstream(d + "/in.wav") << "input";
    fs::create_symlink(d + "/in.wav", d + "/link.wav");
    fs::create_directory(d + "/folder");
    ASSERT_EQ(::mkfifo((d + "/fifo.wav").c_str(), 0600), 0);
    std::ofstream(d + "/old.wav") << "older";
    const std::vector<std::string> inputs = {d + "/in.wav"};
    using S = ExportOutput::Start;
    const struct {
        std::string out;
        S start;
    } cases[] = {
        {d + "/link.wav", S::IsInput},   {d + "/folder/../in.wav", S::IsInput}, {d + "/fifo.wav", S::NotWritable},
        {d + "/folder", S::NotWritable}, {d + "/gone/out.wav", S::NotWritable}, {d + "/old.wav", S::Ok},
    };
    for (const auto& c : cases) {
        ExportOutput out;
        EXPECT_EQ(out.begin(inputs, c.out.c_str()), c.start) << c.out;
        EXPECT_EQ(out.workPath().empty(), c.start != S::Ok) << c.out;
    }
    EXPECT_TRUE(fs::is_fifo(d + "/fifo.wav"));
    EXPECT_TRUE(fs::is_directory(d + "/folder"));
    std::ifstream in(d + "/in.wav"), old(d + "/old.wav");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "input");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "older");
    ExportOutput out;
    ASSERT_EQ(out.begin(inputs, (d + "/old.wav").c_str()), S::Ok);
    std::ofstream(out.workPath()) << "newer";
    EXPECT_TRUE(out.commit());
    std::ifstream now(d + "/old.wav");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(now), {}), "newer");
    EXPECT_EQ(std::distance(fs::directory_iterator(d), fs::directory_iterator()), 5);
    fs::remove_all(d);
}

// The clip itself, a link to it, a hard link and a path through "..":
// every kind refuses with the converter's message, and every clip, link
// and the mixer's file keep their bytes; no file is left behind.
TEST_F(ExportOutputTest, OutputOnAnInputIsRefusedBeforeAnythingIsTouched)
{
    fs::create_directory(dir + "/sub");
    fs::create_symlink(b, dir + "/soft.zem");
    fs::create_hard_link(a, dir + "/hard.zem");
    const std::string aBytes = Slurp(a), bBytes = Slurp(b), mixBytes = Slurp(mix);
    app->m_UseMixingAudio = 1;
    const std::vector<std::string> outs = {a, b, dir + "/soft.zem", dir + "/hard.zem", dir + "/sub/../b.zem", mix};
    for (const Kind& k : Kinds()) {
        for (const std::string& out : outs) {
            const std::vector<std::string> shown = Run(k.start, out, -1.0, -1.0);
            ASSERT_EQ(shown.size(), 1u) << k.name << " " << out;
            EXPECT_EQ(shown[0], kExportOutputIsInput) << k.name << " " << out;
            EXPECT_EQ(Slurp(a), aBytes) << k.name << " " << out;
            EXPECT_EQ(Slurp(b), bBytes) << k.name << " " << out;
            EXPECT_EQ(Slurp(mix), mixBytes) << k.name << " " << out;
            EXPECT_TRUE(fs::is_symlink(dir + "/soft.zem")) << k.name;
        }
    }
    EXPECT_TRUE(Strays({a, b, mix, dir + "/soft.zem", dir + "/hard.zem"}).empty());
}

// An export that fails (the disk refuses its writes) leaves the file that
// was at its output's name as it was, and no temporary file; one that
// succeeds replaces it.
TEST_F(ExportOutputTest, FailedExportLeavesTheOldFileAndASuccessfulOneReplacesIt)
{
    const std::string out = dir + "/out.bin";
    const std::string old = "the user's older file";
    app->m_UseMixingAudio = 1;
    for (const Kind& k : Kinds()) {
        {
            std::ofstream(out, std::ios::binary) << old;
        }
        std::vector<std::string> shown;
        before = host.Messages().size();
        WithFileSizeLimit(3000, [&] { shown = RunToEnd(k.start, out); });
        EXPECT_FALSE(shown.empty()) << k.name << ": the failure is reported";
        EXPECT_EQ(Slurp(out), old) << k.name;
        for (const std::string& st : Strays({a, b, mix, out})) ADD_FAILURE() << k.name << " left " << st;
        // Without the limit the same export replaces the file.
        app->m_StopReq = false;
        before = host.Messages().size();
        for (const std::string& m : RunToEnd(k.start, out)) ADD_FAILURE() << k.name << " said " << m;
        EXPECT_NE(Slurp(out), old) << k.name;
        EXPECT_GT(fs::file_size(out), 1000u) << k.name;
        EXPECT_TRUE(Strays({a, b, mix, out}).empty()) << k.name;
    }
}

// A refused export (a lossless cut of a clip the cut cannot read) leaves
// an existing file of the output's name as it was.
TEST_F(ExportOutputTest, RefusedCutLeavesAnExistingFile)
{
    const std::string out = dir + "/keep.zem";
    std::ofstream(out, std::ios::binary) << "keep me";
    fs::rename(a, dir + "/moved.zem");
    const std::vector<std::string> shown = Run([this](const char* p) { return cut->exeZEMOutput(p); }, out, -1, -1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], CutSourceMessage(a.c_str()));
    EXPECT_EQ(Slurp(out), "keep me");
    EXPECT_TRUE(Strays({b, mix, out, dir + "/moved.zem"}).empty());
}
