// The folder-info cache file's bytes: what the writer puts down is what the
// reader takes up, and crafted files (later writers' tags, damage, names
// too long) cost only their own records.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CFileData.h"
#include "CQrvImage.h"
#include "FolderInfoFile.h"
#include "folder_test_support.h"

namespace {

using Records = std::vector<std::unique_ptr<CFileData>>;

// Runs the overload that copies its bytes, so the records outlive the vector passed in; box is
// used for both sides. Ownership of each record passes into out.
Records Parse(const std::vector<uint8_t>& bytes, bool* ok = nullptr, int box = 128)
{
    Records out;
    bool result = ParseFolderInfo(bytes.data(), bytes.size(), box, box,
                                  [&out](CFileData* rec) { out.emplace_back(rec); });
    if (ok != nullptr) *ok = result;
    return out;
}

// Crafted files, field by field.
struct Bytes {
    std::vector<uint8_t> b;
    // Each step returns the object itself, so calls chain; a chain begun on a temporary must be
    // copied or used within the same expression, as the cases below do.
    Bytes& u8(uint32_t v)
    {
        b.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    Bytes& u16(uint32_t v) { return u8(v).u8(v >> 8); }
    Bytes& u32(uint32_t v) { return u16(v).u16(v >> 16); }
    Bytes& str(const std::string& s)
    {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    Bytes& name(const std::string& s) { return u16(static_cast<uint32_t>(s.size())).str(s); }
    Bytes& tag(uint32_t t, uint32_t length) { return u8(t).u32(length); }
    Bytes& i32tag(uint32_t t, int32_t v) { return tag(t, 4).u32(static_cast<uint32_t>(v)); }
    Bytes& eq(uint32_t on, const std::string& preset)
    {
        // The length field is 47 plus the preset's length; the gains run 0, 1000 .. 10000, so a
        // shift by one word shows.
        tag(3, 47 + static_cast<uint32_t>(preset.size())).u8(on).u16(static_cast<uint32_t>(preset.size())).str(preset);
        for (int i = 0; i < 11; ++i) u32(static_cast<uint32_t>(i * 1000));
        return *this;
    }
    Bytes& end() { return tag(0, 0); }
};

Bytes Header() { return Bytes().str("zem0").u16(0); }

}  // namespace

TEST(FolderInfo, WhatIsWrittenIsReadBack)
{
    CFileData full;
    std::strcpy(full.m_Name, "movie \xE6\x98\xA0\xE7\x94\xBB.zem");
    full.m_Value10 = 2;
    // More than 32 bits, so both halves count: the file holds 0x23456789, then 1.
    full.m_FileSize = 0x123456789LL;
    full.m_ThumbTimeMs = 7000;
    full.m_ResumePosMs = 61000;
    full.m_EqualizerOn = 1;
    std::strcpy(full.m_EqualizerPreset, "Rock");
    for (int i = 0; i < 11; ++i) full.m_EqualizerGains[i] = -12000 + i * 1500;
    for (int i = 0; i < 11; ++i) full.m_PictureSettings[i] = i * 10 - 50;
    // Reader and writer turn switch words into 0 or 1, so only these values come back unchanged;
    // the plain run would have put -20, 0, 20 and 40 here.
    for (int i : {3, 5, 7, 9}) full.m_PictureSettings[i] = i == 5 ? 0 : 1;  // the switches
    const int32_t further[4] = {1, 0, 80, 1};                               // auto volume, virtual stereo, volume, mute
    std::memcpy(full.m_FurtherSettings, further, sizeof(further));
    std::vector<uint32_t> pixels = GradientPixels(128, 72);
    full.m_Image = new CQrvImage(128, 72, pixels.data());
    full.m_ImageWidth = 128;
    full.m_ImageHeight = 72;
    CFileData plain;
    std::strcpy(plain.m_Name, "folder");
    plain.m_Value1 = 1;
    plain.m_EqualizerPreset[0] = 0;

    CFileData* list[] = {&full, &plain};
    std::vector<uint8_t> bytes = BuildFolderInfo(list, 2);
    ASSERT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "zem0");
    // The reader skips the count, so only this check sees whether it is right.
    EXPECT_EQ(bytes[4] | bytes[5] << 8, 2);
    bool ok = false;
    Records back = Parse(bytes, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(back.size(), 2u);
    const CFileData& r = *back[0];
    EXPECT_STREQ(r.m_Name, full.m_Name);
    EXPECT_EQ(r.m_Value10, 2);
    EXPECT_EQ(r.m_FileSize, 0x123456789LL);
    EXPECT_EQ(r.m_ThumbTimeMs, 7000);
    EXPECT_EQ(r.m_ResumePosMs, 61000);
    EXPECT_EQ(r.m_EqualizerOn, 1);
    EXPECT_STREQ(r.m_EqualizerPreset, "Rock");
    EXPECT_EQ(0, std::memcmp(r.m_EqualizerGains, full.m_EqualizerGains, sizeof(r.m_EqualizerGains)));
    EXPECT_EQ(0, std::memcmp(r.m_PictureSettings, full.m_PictureSettings, sizeof(r.m_PictureSettings)));
    EXPECT_EQ(0, std::memcmp(r.m_FurtherSettings, further, sizeof(further)));
    ASSERT_NE(r.m_Image, nullptr);
    EXPECT_EQ(r.m_ImageWidth, 128);
    EXPECT_EQ(r.m_ImageHeight, 72);
    EXPECT_EQ(r.m_Image->GetPackedLength(), full.m_Image->GetPackedLength());
    EXPECT_NE(r.m_Image->GetPixels(), nullptr);
    EXPECT_EQ(back[1]->m_Image, nullptr);
    EXPECT_EQ(back[1]->m_EqualizerPreset[0], 0);
    // The second record has no thumbnail tags and an empty preset: tag 3 of
    // length 47. Written again, the records give the same bytes.
    CFileData* again[] = {back[0].get(), back[1].get()};
    // Holds only if the read image keeps its packed form and size instead of being packed anew,
    // which could give other bytes.
    EXPECT_EQ(BuildFolderInfo(again, 2), bytes);
}

// Each case gives a file and the names that must survive. The reader answers true for all of them,
// damaged or not, because it returns false only for null data, fewer than six bytes or a wrong
// magic.
TEST(FolderInfo, CraftedFilesCostOnlyTheirOwnRecords)
{
    // One byte over the limit of 1023, which still fits; the second preset below is exactly 1023
    // and is kept.
    const std::string longName(1024, 'n');
    struct Case {
        const char* what;
        Bytes file;
        std::vector<std::string> names;  // records read, in order
    } cases[] = {
        {"tags 6 and 12 skipped by their length",
         Header().name("a").tag(12, 3).str("xyz").tag(6, 2).str("zz").i32tag(2, 500).end().name("b").end(),
         {"a", "b"}},
        {"tag 7 stepped by 49 whatever its length says",
         [] {
             // A reader that went by this length of 0 would take the first word's low byte, 5, for
             // a tag.
             Bytes b = Header().name("a").tag(7, 0);
             for (int i = 0; i < 11; ++i) b.u32(5);
             // i32tag and end return references to b; the lambda's deduced return type is a plain
             // Bytes, so the result is a copy.
             return b.i32tag(2, 9).end();
         }(),
         {"a"}},
        {"a record cut in a tag is dropped and ends reading",
         Header().name("a").end().name("b").tag(1, 4).u16(7),
         {"a"}},
        {"a name past the data", Header().name("a").end().u16(30).str("short"), {"a"}},
        {"a lone byte after the last record", Header().name("a").end().u8(1), {"a"}},
        {"a name over 1023 bytes drops its record only", Header().name(longName).end().name("b").end(), {"b"}},
        {"a preset name over 1023 bytes drops its record only",
         Header().name("a").eq(1, longName).end().name("b").eq(0, std::string(1023, 'p')).end(),
         {"b"}},
        {"a thumbnail longer than the file", Header().name("a").end().name("b").tag(11, 1000).str("abc"), {"a"}},
        {"no records", Header(), {}},
    };
    for (const Case& c : cases) {
        bool ok = false;
        Records got = Parse(c.file.b, &ok);
        EXPECT_TRUE(ok) << c.what;
        std::vector<std::string> names;
        for (const auto& r : got) names.emplace_back(r->m_Name);
        EXPECT_EQ(names, c.names) << c.what;
    }
    // The first file is well formed but for the last magic byte, so the magic alone decides; ok
    // starts true to show that it is cleared.
    bool ok = true;
    EXPECT_TRUE(Parse(Bytes().str("zem1").u16(0).name("a").end().b, &ok).empty());
    EXPECT_FALSE(ok);
    // Three bytes are fewer than the six of the header, and the size is checked before the magic
    // is compared.
    EXPECT_TRUE(Parse(Bytes().str("zem").b, &ok).empty());
    EXPECT_FALSE(ok);
}

TEST(FolderInfo, FieldsAreReadAsTheirSettingsAllow)
{
    // Switch words of any non-zero value read as 1; tag 8 holds mute before
    // volume; a damaged thumbnail stays an image that decodes to nothing.
    Bytes b = Header().name("a").eq(7, "Pop").tag(7, 40);
    // Words 3, 5, 7 and 9 are the switches: 9, 0, -5 and 3 must come back as 1, 0, 1 and 1, the
    // others untouched.
    const int32_t video[11] = {0, 2, 1, 9, -30, 0, 40, -5, 50, 3, 60};
    for (int32_t v : video) b.u32(static_cast<uint32_t>(v));
    // In file order: 4 and 0 for the first two, mute 2, volume 55. The record holds them as 1, 0,
    // 55, 1.
    b.tag(8, 16).u32(4).u32(0).u32(2).u32(55);
    // These come after tags 7 and 8 here, while the writer puts them before; the reader takes tags
    // in any order.
    b.tag(11, 40).str(std::string(40, '\x01')).i32tag(4, 64).i32tag(5, 36).end();
    Records got = Parse(b.b);
    ASSERT_EQ(got.size(), 1u);
    const CFileData& r = *got[0];
    EXPECT_EQ(r.m_EqualizerOn, 1);
    EXPECT_STREQ(r.m_EqualizerPreset, "Pop");
    EXPECT_EQ(r.m_EqualizerGains[10], 10000);
    const int32_t expectVideo[11] = {0, 2, 1, 1, -30, 0, 40, 1, 50, 1, 60};
    EXPECT_EQ(0, std::memcmp(r.m_PictureSettings, expectVideo, sizeof(expectVideo)));
    const int32_t expectFurther[4] = {1, 0, 55, 1};
    EXPECT_EQ(0, std::memcmp(r.m_FurtherSettings, expectFurther, sizeof(expectFurther)));
    ASSERT_NE(r.m_Image, nullptr);
    EXPECT_EQ(r.m_Image->GetPixels(), nullptr);
    // Comes from tag 4, not from the picture, which cannot be decoded.
    EXPECT_EQ(r.m_ImageWidth, 64);
}

TEST(FolderInfo, ThumbnailsShareTheReadBytesAndCopiesOwnTheirs)
{
    std::vector<std::unique_ptr<CFileData>> written;
    for (int i = 0; i < 3; ++i) {
        auto rec = std::make_unique<CFileData>();
        std::snprintf(rec->m_Name, sizeof rec->m_Name, "movie%d.zem", i);
        std::vector<uint32_t> pixels = GradientPixels(96 + 16 * i, 54);
        rec->m_Image = new CQrvImage(96 + 16 * i, 54, pixels.data());
        written.push_back(std::move(rec));
    }
    CFileData* list[] = {written[0].get(), written[1].get(), written[2].get()};
    const std::vector<uint8_t> bytes = BuildFolderInfo(list, 3);
    auto buffer = std::make_shared<std::vector<uint8_t>>(bytes);
    const uint8_t* begin = buffer->data();
    const uint8_t* end = begin + buffer->size();
    // Watches the buffer without keeping it alive, so the test can tell when its last owner goes.
    std::weak_ptr<std::vector<uint8_t>> watch = buffer;

    Records back;
    // The pointer handed in shares ownership with buffer, so this call uses the overload that does
    // not copy.
    ASSERT_TRUE(ParseFolderInfo(std::shared_ptr<const uint8_t>(buffer, buffer->data()), bytes.size(), 128, 128,
                                [&back](CFileData* rec) { back.emplace_back(rec); }));
    // From here only the thumbnails own the bytes; begin and end stay usable as long as one of
    // them lives.
    buffer.reset();
    ASSERT_EQ(back.size(), 3u);
    for (size_t i = 0; i < back.size(); ++i) {
        SCOPED_TRACE(i);
        const CQrvImage* image = back[i]->m_Image;
        ASSERT_NE(image, nullptr);
        // Inside the read bytes, not a copy of them; the same as written.
        EXPECT_GE(image->GetPackedBytes(), begin);
        EXPECT_LE(image->GetPackedBytes() + image->GetPackedLength(), end);
        ASSERT_EQ(image->GetPackedLength(), written[i]->m_Image->GetPackedLength());
        EXPECT_EQ(0, std::memcmp(image->GetPackedBytes(), written[i]->m_Image->GetPackedBytes(),
                                 static_cast<size_t>(image->GetPackedLength())));
    }
    EXPECT_FALSE(watch.expired());

    // A copy (a cut or copied entry) keeps its own bytes: the read buffer
    // goes with the last record that shares it, and the copy still decodes
    // the same picture.
    CQrvImage copy(*back[1]->m_Image);
    // Belongs to a record of back, so it must not be used after the clear below.
    CQrvImage* original = back[1]->m_Image;
    // Decoded and copied out first, because the original's pixels go with its record.
    const std::vector<uint32_t> expected(original->GetPixels(),
                                         original->GetPixels() + static_cast<size_t>(original->GetWidth()) *
                                                                     static_cast<size_t>(original->GetHeight()));
    back.clear();
    // Expired although copy still lives: had the copy shared the buffer instead of duplicating its
    // bytes, it would still be held.
    EXPECT_TRUE(watch.expired());
    ASSERT_NE(copy.GetPixels(), nullptr);
    EXPECT_EQ(std::vector<uint32_t>(copy.GetPixels(), copy.GetPixels() + expected.size()), expected);
    ASSERT_EQ(copy.GetPackedLength(), written[1]->m_Image->GetPackedLength());
    EXPECT_EQ(0, std::memcmp(copy.GetPackedBytes(), written[1]->m_Image->GetPackedBytes(),
                             static_cast<size_t>(copy.GetPackedLength())));
}
