#pragma once
// The folder-info cache file ".ZEMPlayerFolderInfo.dat": its bytes, apart
// from where they are read and written. The library's other programs read
// and write the same files, so the layout is fixed:
//
//     "zem0", u16 record count (low 16 bits; never used on reading),
//     records up to the end: u16 name length n, n name bytes (UTF-8, no
//     terminator), then tagged fields {u8 tag; u32 length; data} up to tag 0.
//
// Tags in writing order: 1 thumbnail time, 2 suspend position, 3 equalizer
// (u8 switch, u16 preset length p, p bytes, 11 x i32 gains; length field
// 47 + p), 11 packed thumbnail, 4 and 5 its packed width and height (11, 4
// and 5 only with a thumbnail), 9 u64 file size, 10 movie type, 7 eleven
// video words (length field 40, 44 bytes follow), 8 auto volume, virtual
// stereo, mute, volume x 100 (mute before volume, unlike the record), 0 end.
// Readers step over 3 by its content and over 7 by 49 bytes, and over tag 6
// and tags above 11 by their length field.
//
// The bytes come from disk and from peers' folders: a record that runs past
// the data is dropped and reading ends; a name or preset name over 1023
// bytes drops its record.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class CFileData;

// Builds the whole file for the records (thumbnails are packed first, an
// image with a packed form is not packed again).
std::vector<uint8_t> BuildFolderInfo(CFileData* const* records, size_t count);

// Reads the records of a file's bytes, each made with the record defaults
// and its thumbnail fitted into boxW x boxH, and hands them over in file
// order (the callee owns each). False when the bytes are no cache file
// (too short, wrong magic).
bool ParseFolderInfo(const uint8_t* data, size_t size, int boxW, int boxH, const std::function<void(CFileData*)>& add);
// The same over bytes the thumbnails then share instead of each copying its
// part: opening a folder of thousands of thumbnails copies none of them.
bool ParseFolderInfo(std::shared_ptr<const uint8_t> data, size_t size, int boxW, int boxH,
                     const std::function<void(CFileData*)>& add);
