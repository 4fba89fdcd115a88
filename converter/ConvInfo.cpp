/*
 * Prints a short report on each input: path, size, duration, and the picture and sound formats.
 * The listing opens one reader at a time and ends at the first input that can't be opened.
 */
#include <cstdio>

#include "ConvParam.h"
#include "MovFrontEnd.h"
#include "winport.h"

namespace zemconv {

// Gives -1 when the file can't be opened.
int64_t GetFileSize(const char* path)
{
    HANDLE f = CreateFileW(path, 0);
    if (!f) return -1;
    int64_t size = 0;
    GetFileSizeEx(f, &size);
    CloseHandle(f);
    return size;
}

// Returns 1 when all inputs were listed. An input that fails to open ends the listing with 0, and
// those after it are not shown.
int32_t DisplayFileInfo(int32_t count, char (*paths)[kConvPathLen])
{
    char text[64];
    for (int32_t i = 0; i < count; ++i) {
        if (count == 1)
            std::printf("-- Input File Info --\n");
        else
            std::printf("-- Input File Info (%d/%d) --\n", i + 1, count);
        std::printf(" Path: %s\n", paths[i]);
        tagMOVReadObj* h = MOV_ReadOpen(paths[i]);
        if (!h) {
            std::printf(" Open Error\n");
            return 0;
        }
        GetSizeStr(GetFileSize(paths[i]), text);
        std::printf(" Size: %s\n", text);
        std::printf(" Time: %.2lfSec\n", MOV_GetAllSec(h));
        uint32_t codec = 0, width = 0, height = 0;
        double fps = 0;
        if (MOV_GetVideoParam(h, &codec, &width, &height, &fps) == 0) {
            // text held the size string until here; that was printed before this call reuses the
            // buffer.
            GetVideoCodecStr(static_cast<int32_t>(codec), text);
            std::printf(" Video: %s %dx%d %.2fFPS\n", text, static_cast<int32_t>(width), static_cast<int32_t>(height),
                        fps);
        } else {
            std::printf(" Video: None\n");
        }
        uint32_t rate = 0, channels = 0, bits = 0;
        if (MOV_GetAudioParam_Native(h, &rate, &channels, &bits) == 0)
            std::printf(" Audio: %dHz %dCh %dBit\n", static_cast<int32_t>(rate), static_cast<int32_t>(channels),
                        static_cast<int32_t>(bits));
        else
            std::printf(" Audio: None\n");
        // The handle is a plain pointer, so a new early exit after the open must close it too.
        MOV_ReadClose(h);
    }
    return 1;
}

}  // namespace zemconv
