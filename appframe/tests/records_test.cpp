/*
 * These tests check the starting values of CFileData, the ownership rules of its Copy, and the
 * passage of a command through CQue. A record owns the file and image objects it points to, so a
 * copy needs objects of its own that outlive the source. A queued command is allocated by the
 * sender and deleted by whoever takes it out.
 */
#include "CFileData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "CFileObj.h"
#include "CQrvImage.h"
#include "Que.h"

namespace {

TEST(CFileData, NewRecordHasItsStartingValues)
{
    CFileData d;
    EXPECT_STREQ(d.m_Name, "");
    EXPECT_EQ(d.m_File, nullptr);
    EXPECT_EQ(d.m_Image, nullptr);
    EXPECT_STREQ(d.m_EqualizerPreset, "Flat");
    EXPECT_EQ(d.m_ThumbTimeMs, -1);
    EXPECT_EQ(d.m_ResumePosMs, -1);
    EXPECT_EQ(d.m_Value10, -1);
    EXPECT_EQ(d.m_FurtherSettings[2], 100);
    // The OR is zero only if all three values are zero.
    EXPECT_EQ(d.m_FurtherSettings[0] | d.m_FurtherSettings[1] | d.m_FurtherSettings[3], 0);
    for (int g : d.m_EqualizerGains) EXPECT_EQ(g, 0);
}

TEST(CFileData, CopyOwnsItsOwnFileAndImage)
{
    auto source = std::make_unique<CFileData>();
    strcpy(source->m_Name, "a.zem");
    source->m_File = new CFileObj("/tmp/lib/a.zem");
    const unsigned int pixels[4] = {1, 2, 3, 4};
    source->m_Image = new CQrvImage(2, 2, pixels);
    source->m_ResumePosMs = 1234;
    source->m_EqualizerGains[10] = -3000;
    strcpy(source->m_EqualizerPreset, "Rock");

    CFileData copy;
    copy.m_File = new CFileObj("/tmp/old");  // replaced, not leaked
    copy.m_Image = new CQrvImage(1, 1, 0xFFu);
    copy.Copy(source.get());
    // The pointers are compared while both records exist; after the reset the source could no
    // longer be read.
    EXPECT_NE(copy.m_File, source->m_File);
    EXPECT_NE(copy.m_Image, source->m_Image);
    source.reset();  // the copy must not point into the deleted record
    ASSERT_NE(copy.m_File, nullptr);
    EXPECT_STREQ(copy.m_File->GetPath(), "/tmp/lib/a.zem");
    ASSERT_NE(copy.m_Image, nullptr);
    EXPECT_EQ(copy.m_Image->GetPixels()[3], 4u);
    EXPECT_STREQ(copy.m_Name, "a.zem");
    EXPECT_STREQ(copy.m_EqualizerPreset, "Rock");
    EXPECT_EQ(copy.m_ResumePosMs, 1234);
    EXPECT_EQ(copy.m_EqualizerGains[10], -3000);

    // A copy that dropped its old file before reading the source would lose the path here.
    copy.Copy(&copy);  // onto itself: unchanged
    EXPECT_STREQ(copy.m_File->GetPath(), "/tmp/lib/a.zem");
    CFileData empty;
    copy.Copy(&empty);  // a source without file or image clears them
    EXPECT_EQ(copy.m_File, nullptr);
    EXPECT_EQ(copy.m_Image, nullptr);
}

TEST(CmdQueItem, TravelsThroughTheCommandQueue)
{
    CQue que;
    // The parameter needs 33 bits, so a queue item that kept just 32 would fail the check below.
    que.SetContent(new tagCmdQueItem(12, 0x123456789LL));
    auto* item = static_cast<tagCmdQueItem*>(que.GetContent(100));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->m_Cmd, 12);
    EXPECT_EQ(item->m_Param, 0x123456789LL);
    delete item;
}

}  // namespace
