#pragma once
// CMP4Util: the MPEG-4 writer of a conversion job over the platform's AVF_
// writer: H.264 from 4:2:0 frames, AAC sound in fixed blocks.
//
// Threads: the job's thread only.

#include <cstdint>

struct tagAVFWriteObj;

namespace zemplayer {

class CMP4Util {
public:
    static constexpr int32_t kAudioBitRate = 192000;

    CMP4Util() = default;
    // Closes an open writer (the file is then finished as far as it goes).
    ~CMP4Util();
    CMP4Util(const CMP4Util&) = delete;
    CMP4Util& operator=(const CMP4Util&) = delete;

    // Video only at the quality, automatic bit rate, the encoder's own key
    // interval; frames are planar 4:2:0 (Y, Cb, Cr). 1 or 0.
    int32_t WriteOpen(const char* path, int32_t quality, int32_t width, int32_t height, double fps);
    // The same with AAC sound at 192,000 bit/s; blockBytes is the size of
    // every WriteAudio block.
    int32_t WriteOpenWithAudio(const char* path, int32_t quality, int32_t width, int32_t height, int32_t rate,
                               int32_t channels, int32_t blockBytes, double fps);
    // 1 when taken, 0 when refused.
    int32_t WriteVideo(const void* frame);
    int32_t WriteAudio(const void* block);
    // 1 when the file is complete, 0 otherwise (also when nothing was open).
    int32_t WriteClose();

private:
    int32_t Open(const char* path, int32_t quality, int32_t width, int32_t height, bool audio, int32_t rate,
                 int32_t channels, double fps);

    tagAVFWriteObj* m_Writer = nullptr;
    int32_t m_AudioBlockBytes = 0;
};

}  // namespace zemplayer
