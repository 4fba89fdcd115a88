#pragma once
// Pieces shared by the platform reader and writer; not part of the AVF_ API.

#include <cstdint>
#include <string>

struct AVDictionary;

namespace avf {

// Quietens FFmpeg's own logging once per process, so encoder statistics,
// probe chatter and complaints about damaged data do not reach the
// converter's output; failures reach callers through AVF_GetLastError.
void InitFfmpegLogging();

// Records the failure text returned by AVF_GetLastError on this thread.
void SetLastError(const std::string& text);
// "what: FFmpeg's text for err".
std::string FfmpegError(const char* what, int err);

// The URL under which FFmpeg takes a file-system path literally: a name
// such as "concat:a|b" or "http://x" stays a file name, never a protocol.
std::string FileUrl(const std::string& path);
// Options that keep FFmpeg to local files (also for anything a file
// refers to); the caller frees the dictionary.
AVDictionary* FileOnlyOptions();

// Rotations of a W x H source into a destination with rows of the rotated
// width (H for 90 and 270, W otherwise); degrees clockwise. Elements are 1
// (luma), 2 (Cb, Cr pairs) or 4 (RGB32) bytes; srcStride in bytes.
void RotatePlane(const uint8_t* src, int64_t srcStride, int32_t w, int32_t h, int32_t elemBytes, int32_t degrees,
                 uint8_t* dst);

}  // namespace avf
