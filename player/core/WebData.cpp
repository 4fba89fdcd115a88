#include "WebData.h"

#include <cstdio>
#include <memory>
#include <string>

namespace zemplayer {

const char* const g_WebDataNames[kWebDataCount] = {"index.html",          "virtualpage.css",      "favicon.ico",
                                                   "android-192x192.png", "apple-touch-icon.png", "silent.m4a",
                                                   "webimg.png",          "vcontroller.html",     "vdirectory.html",
                                                   "voption.html",        "control.css"};

namespace {

constexpr long kMaxWebFileBytes = 64L << 20;

struct tagWebFile {
    std::unique_ptr<uint8_t[]> data;
    int length = 0;
};

tagWebFile g_WebData[kWebDataCount];

}  // namespace

uint8_t* LoadWebFile(const char* resourceFolder, int index, int* length)
{
    *length = 0;
    if (index < 0 || index >= kWebDataCount) return nullptr;
    std::string path = std::string(resourceFolder) + "/WebData/" + g_WebDataNames[index];
    std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(path.c_str(), "rb"), fclose);
    if (!file) return nullptr;
    if (fseek(file.get(), 0, SEEK_END) != 0) return nullptr;
    long size = ftell(file.get());
    if (size < 0 || size > kMaxWebFileBytes || fseek(file.get(), 0, SEEK_SET) != 0) return nullptr;
    std::unique_ptr<uint8_t[]> data(new uint8_t[static_cast<size_t>(size) + 1]);
    if (fread(data.get(), 1, static_cast<size_t>(size), file.get()) != static_cast<size_t>(size)) return nullptr;
    *length = static_cast<int>(size);
    return data.release();
}

int LoadWebData(const char* resourceFolder)
{
    int loaded = 0;
    for (int i = 0; i < kWebDataCount; ++i) {
        tagWebFile& f = g_WebData[i];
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
    if (index < 0 || index >= kWebDataCount || !g_WebData[index].data) return nullptr;
    *length = g_WebData[index].length;
    return g_WebData[index].data.get();
}

}  // namespace zemplayer
