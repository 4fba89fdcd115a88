// The saved capture areas file.

#include "AreaList.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "SettingsFile.h"
#include "StrUtil.h"

namespace screnvo {

// Turns a small binary file into a heap list of named rectangles and back, field by field, so the
// bytes don't depend on the machine's byte order. Reading makes a zeroed list and fills in the
// records that the file holds whole; writing builds the complete image in memory before it
// replaces the file. Changing one rectangle is a full read, edit and write, and the lists made on
// the way are freed before the result is returned.
const char kAreaListFull[] = "保存できる領域は1024件までです";

namespace {

constexpr size_t kRecordBytes = sizeof(tagAreaListItem);
constexpr size_t kNameBytes = sizeof(tagAreaListItem::name);

int32_t GetLE32(const uint8_t* p)
{
    // Each byte is widened to unsigned before its shift, since a top byte of 0x80 or more shifted
    // by 24 would overflow a signed int. Bytes E8 03 00 00 give 1000.
    return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
}

void PutLE32(uint8_t* p, int32_t v)
{
    const auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}

// Never returns null: a failed allocation ends the process, so callers don't check. With count 0
// the item pointer stays null, and new records start as all zeros.
tagAreaList* NewList(int count)
{
    auto* list = static_cast<tagAreaList*>(calloc(1, sizeof(tagAreaList)));
    if (list == nullptr) abort();
    if (count > 0) {
        list->item = static_cast<tagAreaListItem*>(calloc(static_cast<size_t>(count), kRecordBytes));
        if (list->item == nullptr) abort();
        list->count = count;
    }
    return list;
}

void SetRect(tagAreaListItem& item, int32_t x, int32_t y, int32_t width, int32_t height)
{
    item.x = x;
    item.y = y;
    item.width = width;
    item.height = height;
}

}  // namespace

std::string AreaList_Path() { return player_detail::SettingsFilePath(".Screnvo_Area.dat"); }

tagAreaList* AreaList_Read()
{
    // Room for the largest accepted file, 4 + 144 * 1024 = 147460 bytes.
    std::vector<uint8_t> bytes(4 + kRecordBytes * kAreaListMax);
    const long got = player_detail::ReadFileStart(AreaList_Path(), bytes.data(), bytes.size());
    // A file without a whole count says nothing about records.
    if (got < 4) return NewList(0);
    const auto count = static_cast<uint32_t>(GetLE32(bytes.data()));
    // As unsigned, a stored -1 is 4294967295, so this one test also refuses negative counts.
    if (count > kAreaListMax) return NewList(0);
    tagAreaList* list = NewList(static_cast<int>(count));
    // With a count of 3 and 300 bytes read, (300 - 4) / 144 gives 2 whole records, and the third
    // stays zero.
    const size_t whole = (static_cast<size_t>(got) - 4) / kRecordBytes;
    for (size_t i = 0; i < count && i < whole; ++i) {
        const uint8_t* rec = bytes.data() + 4 + i * kRecordBytes;
        tagAreaListItem& item = list->item[i];
        memcpy(item.name, rec, kNameBytes);
        // A name written elsewhere may fill all 128 bytes.
        item.name[kNameBytes - 1] = '\0';
        item.x = GetLE32(rec + 128);
        item.y = GetLE32(rec + 132);
        item.width = GetLE32(rec + 136);
        item.height = GetLE32(rec + 140);
    }
    // A record cut by the end of the file keeps the zeros it was made with,
    // like the records that are missing altogether.
    return list;
}

void AreaList_Write(const tagAreaList* list)
{
    // A null or empty list still writes a valid file: four zero bytes.
    const int count = (list != nullptr && list->item != nullptr && list->count > 0) ? list->count : 0;
    std::vector<uint8_t> bytes(4 + kRecordBytes * static_cast<size_t>(count), 0);
    PutLE32(bytes.data(), count);
    for (int i = 0; i < count; ++i) {
        uint8_t* rec = bytes.data() + 4 + static_cast<size_t>(i) * kRecordBytes;
        const tagAreaListItem& item = list->item[i];
        // At most 127 bytes are copied into the zeroed buffer, so the stored name keeps its
        // terminator and zero padding.
        memcpy(rec, item.name, strnlen(item.name, kNameBytes - 1));
        PutLE32(rec + 128, item.x);
        PutLE32(rec + 132, item.y);
        PutLE32(rec + 136, item.width);
        PutLE32(rec + 140, item.height);
    }
    player_detail::ReplaceFile(AreaList_Path(), bytes.data(), bytes.size());
}

void AreaList_Free(tagAreaList* list)
{
    if (list == nullptr) return;
    free(list->item);
    free(list);
}

AreaReplaceResult AreaList_Replace(const char* name, int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (name == nullptr) name = "";
    tagAreaList* list = AreaList_Read();
    for (int i = 0; i < list->count; ++i) {
        tagAreaListItem& item = list->item[i];
        if (strcmp(item.name, name) != 0) continue;
        SetRect(item, x, y, width, height);
        AreaList_Write(list);
        AreaList_Free(list);
        return AreaReplaceResult::Replaced;
    }
    // One more record would make every reader see an empty list.
    if (list->count >= kAreaListMax) {
        AreaList_Free(list);
        return AreaReplaceResult::Full;
    }
    tagAreaList* grown = NewList(list->count + 1);
    if (list->count > 0) memcpy(grown->item, list->item, kRecordBytes * static_cast<size_t>(list->count));
    // The old count is the index of the extra, still zeroed record.
    tagAreaListItem& added = grown->item[list->count];
    StrSubCopyUTF8(name, 0, static_cast<int>(kNameBytes) - 2, added.name);
    SetRect(added, x, y, width, height);
    AreaList_Write(grown);
    AreaList_Free(grown);
    AreaList_Free(list);
    return AreaReplaceResult::Appended;
}

}  // namespace screnvo
