// A FIFO where the editor's tools open a file the user named: a sound added
// to the mixer or to the audio change, a mixer list and a file it names, a
// zoom list, a composition list and a movie it names, an analysis file.
// Each is refused at once as a file that cannot be read, where opening it
// would wait for a writer for good; each run has a deadline, so a hang
// fails the test instead of holding it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "AnalysisGraph.h"
#include "AudioChange.h"
#include "AudioConv.h"
#include "EditList.h"
#include "FifoCheck.h"
#include "MixAudio.h"
#include "MixList.h"
#include "TelopPic.h"
#include "ZoomArea.h"

using namespace zemcut;

namespace fs = std::filesystem;

namespace {

class FifoRefusal : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("fifo_refusal_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        fifo = (dir / "named.pipe").string();
        ASSERT_TRUE(fifocheck::MakeFifo(fifo));
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string Text(const std::string& name, const std::string& text)
    {
        const std::string p = (dir / name).string();
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }

    fs::path dir;
    std::string fifo;
};

}  // namespace

TEST_F(FifoRefusal, EveryOpenOfANamedFileRefusesAFifoAtOnce)
{
    EXPECT_FALSE(IsRegularFile(fifo.c_str()));
    struct Case {
        const char* where;
        std::function<bool()> refused;
    };
    const std::string mixList = Text("names.zeal", std::string(kMixListHeader) + "\n1\n#" + fifo + "\n>0.000:100:\n");
    const std::string telopList = Text("names.zeol", "- ZE-ムービーカッター Video Composition List Ver1.00 -\n1\n#" +
                                                         fifo + "\n>1:0:5:0:0:0:0:\n");
    const Case cases[] = {
        {"a sound read by the mixer's reader",
         [&] {
             CAudioConv conv;
             return conv.Open(fifo.c_str(), nullptr) == 0;
         }},
        {"a sound measured for the mixer", [&] { return MeasureMixFile(fifo.c_str()) < 0.0; }},
        {"a sound added to the mixer",
         [&] {
             CMixAudio mix;
             return !mix.AddFile(fifo.c_str(), -1.0) && mix.GetFileNum() == 0;
         }},
        {"the audio change's source",
         [&] {
             CAudioChange ac;
             return !ac.ReadSource(fifo.c_str());
         }},
        {"a mixer list",
         [&] {
             CMixAudio mix;
             return LoadMixListFile(fifo.c_str(), mix, nullptr) == MixListRead::Refused;
         }},
        {"a file a mixer list names",
         [&] {
             CMixAudio mix;
             std::string failed;
             return LoadMixListFile(mixList.c_str(), mix, &failed) == MixListRead::MissingFile && failed == fifo &&
                    mix.GetFileNum() == 0;
         }},
        {"a zoom list",
         [&] {
             int32_t n = -1;
             tagZoomAreaItem* items = nullptr;
             return !LoadZoomListFile(fifo.c_str(), &n, &items) && items == nullptr;
         }},
        {"a composition list",
         [&] {
             int32_t n = -1;
             tagTelopPicItem* items = nullptr;
             bool old = false;
             return !LoadTelopPicListFile(fifo.c_str(), &n, &items, &old) && items == nullptr;
         }},
        {"a movie a composition list names",
         [&] {
             int32_t n = -1;
             tagTelopPicItem* items = nullptr;
             bool old = false;
             std::vector<std::string> missing;
             if (!LoadTelopPicListFile(telopList.c_str(), &n, &items, &old,
                                       [&](const char* p) { missing.emplace_back(p); }))
                 return false;
             // Opened as the list is installed: nothing, and no wait.
             OpenTelopPicItems(items, n);
             const bool none = n == 1 && !items[0].movie && !items[0].picture;
             for (int32_t i = 0; i < n; ++i) CloseTelopPicItem(items[i]);
             delete[] items;
             return none && missing == std::vector<std::string>{fifo};
         }},
        {"a composition picture or movie added",
         [&] {
             tagTelopPicItem it{};
             double length = 0.0;
             return !MakeTelopItem(fifo.c_str(), &it, &length);
         }},
        {"an analysis file",
         [&] {
             tagAnalyzeHeader h{};
             std::vector<int64_t> values;
             return !LoadAnalysisFile(fifo.c_str(), &h, &values);
         }},
    };
    for (const Case& c : cases) {
        bool refused = false;
        EXPECT_TRUE(fifocheck::EndsWithoutWaiting(fifo, [&] { refused = c.refused(); })) << c.where << " waited";
        EXPECT_TRUE(refused) << c.where;
    }
}
