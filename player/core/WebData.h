#pragma once
// The web application's pages, style sheets and images: 11 files of the
// "WebData" folder of the program's resources, loaded whole at launch and
// served by index as they are.

#include <cstdint>
#include <memory>

namespace zemplayer {

constexpr int kWebDataCount = 11;

// File names in index order: "index.html", "virtualpage.css", "favicon.ico",
// "android-192x192.png", "apple-touch-icon.png", "silent.m4a", "webimg.png",
// "vcontroller.html", "vdirectory.html", "voption.html", "control.css".
extern const char* const g_WebDataNames[kWebDataCount];

// One loaded file (the program's state holds the 11): its bytes (NULL when
// missing) and their length.
struct tagWebFile {
    std::unique_ptr<uint8_t[]> data;
    int length = 0;
};

// Reads "<resourceFolder>/WebData/<name of index>" whole. Returns a new[]
// buffer that the caller owns (never NULL for an empty file) and its length,
// or NULL (length 0) when the index is outside the table or the file cannot
// be read or is larger than 64 MB.
uint8_t* LoadWebFile(const char* resourceFolder, int index, int* length);

// Loads the 11 files, replacing what an earlier call loaded. A missing file
// stays empty (the web application answers 404 for it) and is named once on
// stderr. The resource folder is the framework's GetResourceFolder() in the
// program; it is an argument so that this code needs no widget library.
// Returns how many files were loaded. Call before the web server starts.
int LoadWebData(const char* resourceFolder);

// The loaded bytes of one file and their length; NULL (length 0) when it is
// missing or the index is outside the table. Valid until the next
// LoadWebData; read from any thread.
const uint8_t* GetWebData(int index, int* length);

}  // namespace zemplayer
