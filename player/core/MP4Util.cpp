/*
 * Writes one movie file at a time through the AVF_ writer. Both open calls set the audio block
 * size and go through Open, frames and blocks then pass straight to the writer, and WriteClose
 * finishes the file. A non-null m_Writer means that encoding has started; without one the write
 * calls return 0.
 */
#include "MP4Util.h"

#include "AvfMovie.h"

namespace zemplayer {

CMP4Util::~CMP4Util() { WriteClose(); }

int32_t CMP4Util::Open(const char* path, int32_t quality, int32_t width, int32_t height, bool audio, int32_t rate,
                       int32_t channels, double fps)
{
    // A file still open is finished first, so its writer is not lost when m_Writer is replaced.
    WriteClose();
    // Bit rate 0 lets the quality decide; key interval 0 leaves it to the encoder.
    m_Writer = AVF_WriteOpen(path, 1, width, height, quality, 0, 0, audio ? 1 : 0, rate, channels, kAudioBitRate, fps);
    if (!m_Writer) return 0;
    if (!AVF_StartEncode(m_Writer, 1)) {
        AVF_WriteClose(m_Writer);
        m_Writer = nullptr;
        return 0;
    }
    return 1;
}

int32_t CMP4Util::WriteOpen(const char* path, int32_t quality, int32_t width, int32_t height, double fps)
{
    // Zero makes WriteAudio refuse blocks, even after an earlier file with sound.
    m_AudioBlockBytes = 0;
    return Open(path, quality, width, height, false, 0, 0, fps);
}

int32_t CMP4Util::WriteOpenWithAudio(const char* path, int32_t quality, int32_t width, int32_t height, int32_t rate,
                                     int32_t channels, int32_t blockBytes, double fps)
{
    m_AudioBlockBytes = blockBytes;
    return Open(path, quality, width, height, true, rate, channels, fps);
}

int32_t CMP4Util::WriteVideo(const void* frame) { return m_Writer ? AVF_WriteVideo(m_Writer, frame) : 0; }

int32_t CMP4Util::WriteAudio(const void* block)
{
    return m_Writer && m_AudioBlockBytes > 0 ? AVF_WriteAudio(m_Writer, block, m_AudioBlockBytes) : 0;
}

int32_t CMP4Util::WriteClose()
{
    if (!m_Writer) return 0;
    const int32_t r = AVF_WriteClose(m_Writer);
    m_Writer = nullptr;
    return r;
}

}  // namespace zemplayer
