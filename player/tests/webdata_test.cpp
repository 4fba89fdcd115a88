// The web pages loaded at launch from the resource folder.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "WebData.h"
#include "player_test_support.h"

using namespace zemplayer;

namespace {

// Fills a scratch folder from the name table, loads it, then compares the bytes, lengths and
// stderr text with what was written; a second test loads the folder the build made. Loading leaves
// the data where GetWebData finds it by index, so each test loads before it asks.
TEST(WebData, LoadsTheElevenFilesInIndexOrderAndNamesAMissingOneOnce)
{
    TempDir res;
    ASSERT_EQ(mkdir((res / "WebData").c_str(), 0755), 0);
    for (int i = 0; i < kWebDataCount; ++i) {
        if (i == 5) continue;  // silent.m4a missing
        // Name and index make each file's bytes differ, so two swapped entries would show. The
        // zero byte between them catches data cut short as a C string.
        std::string bytes = std::string("file ") + g_WebDataNames[i] + std::string(1, '\0') + std::to_string(i);
        ASSERT_TRUE(zemtest::WriteFileText(res / (std::string("WebData/") + g_WebDataNames[i]),
                                           i == 10 ? std::string() : bytes));
    }
    testing::internal::CaptureStderr();
    // The empty file at index 10 counts as loaded; only index 5 lowers the total.
    EXPECT_EQ(LoadWebData(res.Dir().c_str()), kWebDataCount - 1);
    std::string err = testing::internal::GetCapturedStderr();

    for (int i = 0; i < kWebDataCount; ++i) {
        // Starting at -1 shows that a length of 0 was written by the call.
        int length = -1;
        const uint8_t* data = GetWebData(i, &length);
        if (i == 5) {
            EXPECT_EQ(data, nullptr);
            EXPECT_EQ(length, 0);
        } else if (i == 10) {
            EXPECT_NE(data, nullptr) << "an empty file is loaded, not missing";
            EXPECT_EQ(length, 0);
        } else {
            std::string expected = std::string("file ") + g_WebDataNames[i] + std::string(1, '\0') + std::to_string(i);
            ASSERT_NE(data, nullptr) << g_WebDataNames[i];
            // The explicit length carries the comparison past the zero byte.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length)), expected);
        }
    }
    size_t first = err.find("silent.m4a");
    EXPECT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find("silent.m4a", first + 1), std::string::npos) << "said once: " << err;
    EXPECT_EQ(err.find("index.html"), std::string::npos) << err;

    int length = -1;
    // Valid indexes run from 0 to 10, so these two lie just outside either end.
    EXPECT_EQ(GetWebData(11, &length), nullptr);
    EXPECT_EQ(GetWebData(-1, &length), nullptr);
    EXPECT_EQ(LoadWebFile(res.Dir().c_str(), 11, &length), nullptr);
    EXPECT_EQ(length, 0);
}

TEST(WebData, ThePlayersOwnResourcesAreComplete)
{
    // The folder the build places beside the programs.
    std::string resources = ZEM_PLAYER_BUILT_RESOURCES;
    testing::internal::CaptureStderr();
    EXPECT_EQ(LoadWebData(resources.c_str()), kWebDataCount);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    int length = 0;
    const uint8_t* png = GetWebData(3, &length);
    ASSERT_NE(png, nullptr);
    ASSERT_GT(length, 8);
    // A PNG file starts with byte 0x89 and then these letters, hence the offset of 1.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(png) + 1, 3), "PNG");
}

}  // namespace
