// Construction, destruction and closing of CAviFile.

#include "AviFile.h"

#include <cstdlib>
#include <cstring>

// Puts the object into its closed state and later takes it out of use. The constructor makes what
// lasts as long as the object, such as the sound ring and three mutexes; numbers for which 0 is a
// valid stream, frame or index start at -1. Close then chooses between the writer's and the
// reader's way of closing by m_WriteOpen, and the destructor goes through it too.
CAviFile::CAviFile()
    : m_ItemRoot(nullptr), m_FileOpen(0), m_AudioStrNo(-1), m_WaveFormatEx(nullptr), m_WaveFormatExLen(0),
      m_FileHandle(nullptr), m_WriteOpen(0), m_FilePath{}, m_StreamNum(0), m_VideoStrNo(-1), m_Adpcm{}, m_IsAvi2(0),
      m_BitmapInfoHeader(nullptr), m_FrameWidth(0), m_FrameHeight(0), m_MicroSecPerFrame(0), m_VideoFrameNum(0),
      m_MoviList(nullptr), m_Idx1(nullptr), m_WorkBuf(nullptr), m_VideoPlayIndexNo(0), m_AudioPlayIndexNo(0),
      m_AudioSeekOffset(0),
      m_AudioFrameNum(0), m_IndexNum{-1, -1}, m_SuperIndex{nullptr, nullptr}, m_Idx1MapBuilt{false, false},
      m_Idx1Offset(0), m_WorkBufLen(0), m_ReadCache{}, m_ReadCachePos{}, m_ReadCacheTime{}, m_ReadCacheLen{},
      m_ReadCacheSize(0), m_ReadCacheNum(0), m_CurAudioChunkNo(0), m_CurVideoChunkNo(0), m_OutputMode(3),
      m_VideoFrame(nullptr), m_VideoFrameIndexNo(-1), m_AviSuperIndex{nullptr, nullptr}, m_WriteOpenPath{},
      m_BitmapInfoHeaderCopy{}, m_WaveFormatExCopy{}, m_FrameRate(0), m_InputMode(0), m_AdpcmEncodeMode(0),
      m_CurRiff(0), m_CurStdIndex{0, 0}, m_LastCurStdIndex{-1, -1}, m_CurStdIndexPtr{nullptr, nullptr},
      m_AviHeader(nullptr), m_DmlHeader(nullptr), m_StrHeader{nullptr, nullptr}, m_SuggestedBufferSize{0, 0},
      m_CurMoviListRiff(-1), m_CurSeekPos(0),
      m_WriteOldHeader(1), m_DiskWriteBuf{nullptr, nullptr}, m_DiskWriteBufPos{0, 0}, m_CurDiskWriteBuf(0),
      m_DiskWriteBufLen(0), m_DiskWriteBufFreeEvent{nullptr, nullptr}, m_LastWriteTick(0), m_LastWriteSize(0),
      m_TotalPermitWriteTime(0), m_MaxNeedWritePerMSec(0), m_WriteSize(0), m_InFlush(0), m_WriteError(0)
{
    m_AudioRingBuf.AllocBuf(1024 * 1024);
    m_Mutex = CreateMutex();
    m_AudioWriteMutex = CreateMutex();
    m_VideoWriteMutex = CreateMutex();
    m_Adpcm.InitAdpcm();
}

CAviFile::~CAviFile()
{
    // A flush copy's header writer closes this object on its thread.
    zemriff::detail::JoinThread(&m_HeaderThread);
    // The result is dropped here, so an owner who must know of a failed write has to call Close
    // before destroying the object.
    Close();
    // Close must not leave m_ItemRoot pointing at a tree it freed, or this would free it twice.
    DelItem(m_ItemRoot);  // a tree given to a closed object
    // The mutexes go last because closing a writer still rewrites the headers under m_Mutex.
    CloseHandle(m_Mutex);
    CloseHandle(m_AudioWriteMutex);
    CloseHandle(m_VideoWriteMutex);
}

int32_t CAviFile::Close()
{
    if (!m_FileOpen) return 0;
    // Play and decode threads run only on an open reader, so a writer skips StopPlay; only this
    // path can return -1.
    if (m_WriteOpen) return CloseWriter(true);
    // A decode or play thread still running would read what closing frees.
    StopPlay();
    CloseReader();
    return 0;
}
