#pragma once
// CFileData: one entry of a library folder listing. Created, copied and
// destroyed here; filled and read by the library model, which keeps the
// fields in its folder-info cache (cache tags given beside them). A record
// belongs to one thread at a time.

#include <cstdint>

class CFileObj;
class CQrvImage;

class CFileData {
public:
    CFileData();
    ~CFileData();
    CFileData(const CFileData&) = delete;
    CFileData& operator=(const CFileData&) = delete;

    // Copies every field; the file object and the image are copied anew, so
    // each record owns its own.
    void Copy(const CFileData* source);

    char m_Name[1024];
    CFileObj* m_File;  // owned
    int32_t m_Value1;
    int32_t m_Value10;      // cache tag 10
    CQrvImage* m_Image;     // owned thumbnail
    int32_t m_ImageWidth;   // cache tag 4
    int32_t m_ImageHeight;  // cache tag 5
    int64_t m_FileSize;     // cache tag 9
    int32_t m_Value2;
    int32_t m_ThumbTimeMs;  // -1 = default position (cache tag 1)
    int32_t m_ResumePosMs;  // -1 = none (cache tag 2)
    int32_t m_EqualizerOn;  // cache tag 3
    char m_EqualizerPreset[1024];
    int32_t m_EqualizerGains[11];   // dB x 1000
    int32_t m_PictureSettings[11];  // cache tag 7
    int32_t m_FurtherSettings[4];   // cache tag 8
};

// A command of the player's command queue: made with new by the poster,
// deleted by the command thread.
struct tagCmdQueItem {
    tagCmdQueItem(int code, int64_t param) : m_Cmd(code), m_Param(param) {}
    int32_t m_Cmd;
    int64_t m_Param;
};
