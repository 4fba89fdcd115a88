// The seek preview opened and closed a thousand times: every window,
// picture and picture source freed (run under AddressSanitizer).

#include <gtest/gtest.h>

#include "seekpreview_support.h"

using namespace zemplayer;

TEST_F(SeekPreviewTest, OpeningAndClosingAThousandTimesFreesEverything)
{
    for (int i = 0; i < 1000; ++i) {
        RestAt(1.0 + i);
        ASSERT_TRUE(preview.IsOpen()) << i;
        preview.Destroy();
    }
    EXPECT_EQ(source.made, 1000);
    EXPECT_EQ(source.freed, 1000);
}
