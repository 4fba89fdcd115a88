/*
 * Reads a fixed set of web files into memory and hands out their bytes by index. LoadWebData fills
 * the table in PlayerState through LoadWebFile, and GetWebData then returns pointers into it
 * without a lock, so loading has to be over before another thread reads.
 */
#include "WebData.h"

#include <cstdio>
#include <memory>
#include <string>

#include "PlayerState.h"

namespace zemplayer {

// WebServer.cpp addresses these by position, so a change of order must be made in its index list
// as well.
const char* const g_WebDataNames[kWebDataCount] = {"index.html",          "virtualpage.css",      "favicon.ico",
                                                   "android-192x192.png", "apple-touch-icon.png", "silent.m4a",
                                                   "webimg.png",          "vcontroller.html",     "vdirectory.html",
                                                   "voption.html",        "control.css"};

namespace {

constexpr long kMaxWebFileBytes = 64L << 20;

tagWebFile* Files() { return PlayerState().m_WebData; }

}  // namespace

uint8_t* LoadWebFile(const char* resourceFolder, int index, int* length)
{
    *length = 0;
    if (index < 0 || index >= kWebDataCount) return nullptr;
    std::string path = std::string(resourceFolder) + "/WebData/" + g_WebDataNames[index];
    // The deleter closes the file on every return below.
    std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(path.c_str(), "rb"), fclose);
    if (!file) return nullptr;
    if (fseek(file.get(), 0, SEEK_END) != 0) return nullptr;
    long size = ftell(file.get());
    if (size < 0 || size > kMaxWebFileBytes || fseek(file.get(), 0, SEEK_SET) != 0) return nullptr;
    std::unique_ptr<uint8_t[]> data(new uint8_t[static_cast<size_t>(size) + 1]);
    if (fread(data.get(), 1, static_cast<size_t>(size), file.get()) != static_cast<size_t>(size)) return nullptr;
    *length = static_cast<int>(size);
    // The caller has to free it with delete[]; LoadWebData hands it to a unique_ptr of an array.
    return data.release();
}

int LoadWebData(const char* resourceFolder)
{
    int loaded = 0;
    for (int i = 0; i < kWebDataCount; ++i) {
        tagWebFile& f = Files()[i];
        // Frees the buffer of an earlier load; on failure the length has been set to 0, so the
        // entry reads as missing.
        f.data.reset(LoadWebFile(resourceFolder, i, &f.length));
        if (f.data) {
            ++loaded;
        } else {
            fprintf(stderr, "zemplayer: web file %s/WebData/%s cannot be read; it is answered as not found\n",
                    resourceFolder, g_WebDataNames[i]);
        }
    }
    return loaded;
}

const uint8_t* GetWebData(int index, int* length)
{
    *length = 0;
    if (index < 0 || index >= kWebDataCount || !Files()[index].data) return nullptr;
    *length = Files()[index].length;
    return Files()[index].data.get();
}

}  // namespace zemplayer
