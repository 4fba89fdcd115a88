#pragma once
// Image helpers of the window programs: images over pixel buffers, the
// clipboard, snapshots and in-memory encodings, and image loading into
// colour words (0xAARRGGBB).

#include <QImage>
#include <cstdint>
#include <cstdio>

// An image over the caller's premultiplied pixels (no copy); the caller
// deletes it and keeps the pixels alive meanwhile.
QImage* CreateCGImageFromRGBA(int w, int h, const uint32_t* pixels);
// Puts a w x h image made from the pixels on the clipboard.
void CopyImageToPasteboard(const uint32_t* pixels, int w, int h);
// JPEG (type 0), PNG (type 1) or BMP (any other type), opaque: the colour
// words' red, green and blue, alpha dropped. false when nothing was written.
bool SaveSnapshotFile(const char* path, const uint32_t* pixels, int w, int h, int type);
// Encodes into a new malloc buffer owned by the caller (*data, *size).
bool EncodePNGImage(const uint32_t* pixels, int w, int h, void** data, uint32_t* size);
bool EncodeJPEGImage(const uint32_t* pixels, int w, int h, void** data, uint32_t* size);

// The image file at the resource folder + relative path; NULL when it
// cannot be read. The caller deletes it.
QImage* LoadBundleImage(const char* relativePath);
// Colour words of the image (calloc, freed by the caller), w x h. Alpha of
// 0xF1 or more becomes 0xFF (not in ZEMCut). NULL when out of memory.
uint32_t* GetNSImageRGBA(const QImage& image, int* w, int* h);
uint32_t* LoadImageFileRGBA(const char* path, int* w, int* h);
// The resource "/PNG/<name>".
uint32_t* LoadPngResource(const char* name, int* w, int* h);
QImage* GetCGImageFromNSImage(const QImage& image);

// Reads one line (without its line feed) of at most size bytes into buffer.
// Returns the count; 0 for an empty line, at the end, or when the line did
// not fit (then the buffer holds size - 1 bytes and the rest stays unread).
int ReadTextLine(FILE* file, char* buffer, int size);
