/*
 * Creates, copies and frees one listing record. The record owns its file object and its image, so
 * Copy replaces both with fresh copies and takes the other fields over by value, and the
 * destructor deletes both.
 */
#include "CFileData.h"

#include <cstring>

#include "CFileObj.h"
#include "CQrvImage.h"

CFileData::CFileData()
    : m_Name{}, m_File(nullptr), m_Value1(0), m_Value10(-1), m_Image(nullptr), m_ImageWidth(0), m_ImageHeight(0),
      m_FileSize(0), m_Value2(0), m_ThumbTimeMs(-1), m_ResumePosMs(-1),
      m_EqualizerOn(0), m_EqualizerPreset{}, m_EqualizerGains{}, m_PictureSettings{}, m_FurtherSettings{0, 0, 100, 0}
{
    strcpy(m_EqualizerPreset, "Flat");
}

CFileData::~CFileData()
{
    delete m_Image;
    delete m_File;
}

void CFileData::Copy(const CFileData* source)
{
    // Copying a record onto itself would delete m_File and then read it through source.
    if (source == this) return;
    memcpy(m_Name, source->m_Name, sizeof(m_Name));
    // Deleting null does nothing, so an empty record needs no test; a null member in the source
    // leaves null here.
    delete m_File;
    m_File = source->m_File != nullptr ? new CFileObj(*source->m_File) : nullptr;
    m_Value1 = source->m_Value1;
    m_Value10 = source->m_Value10;
    delete m_Image;
    m_Image = source->m_Image != nullptr ? new CQrvImage(*source->m_Image) : nullptr;
    m_ImageWidth = source->m_ImageWidth;
    m_ImageHeight = source->m_ImageHeight;
    m_FileSize = source->m_FileSize;
    m_Value2 = source->m_Value2;
    m_ThumbTimeMs = source->m_ThumbTimeMs;
    m_ResumePosMs = source->m_ResumePosMs;
    m_EqualizerOn = source->m_EqualizerOn;
    memcpy(m_EqualizerPreset, source->m_EqualizerPreset, sizeof(m_EqualizerPreset));
    memcpy(m_EqualizerGains, source->m_EqualizerGains, sizeof(m_EqualizerGains));
    memcpy(m_PictureSettings, source->m_PictureSettings, sizeof(m_PictureSettings));
    memcpy(m_FurtherSettings, source->m_FurtherSettings, sizeof(m_FurtherSettings));
}
