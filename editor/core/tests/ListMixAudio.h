/*
 * Stands in for a mixer by keeping a vector of entries in memory; no file is opened and no sound
 * is produced. AddFile appends an entry, the setters change it by index, and the end time is
 * worked out from the entries on each call.
 */
#pragma once
// A mixer whose files are only records, for the movie list's tests and its
// fuzz target: an index outside the list throws (std::out_of_range).

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "MixAudioApi.h"

using namespace zemcut;

// A path holding "silent" measures 0 s; `refuse` makes AddFile fail.
class ListMixAudio : public IMixAudio {
public:
    struct Entry {
        std::string path;
        double start;
        int32_t volume;
        double length;
    };
    int32_t SetOutput(CRingBuf*) override { return ++outputs, 1; }
    void StartMix(int32_t, int32_t, int32_t) override {}
    void Seek(double s) override { seekedTo = s; }
    void StopMix() override {}
    int32_t GetFreq() override { return 44100; }
    int32_t GetCh() override { return 2; }
    int32_t GetBits() override { return 16; }
    double GetEndSec() override
    {
        // The latest end counts, not the sum: 10 s files starting at 0 and 5 give 15. An empty
        // list gives 0.
        double end = 0.0;
        for (const Entry& e : files) end = std::max(end, e.start + e.length);
        return end;
    }
    double GetCurSec() override { return seekedTo; }
    int32_t GetFileNum() override { return static_cast<int32_t>(files.size()); }
    bool AddFile(const char* path, double length) override
    {
        if (refuse) return false;
        // Only a negative length is replaced; 0 is kept as given.
        if (length < 0) length = std::strstr(path, "silent") ? 0.0 : 10.0;
        files.push_back({path, 0.0, 100, length});
        return true;
    }
    void DelAllFiles() override { files.clear(); }
    void Clear() override { files.clear(); }
    // A negative n becomes a huge size_t, so at() throws for it too.
    void SetStartSec(int32_t n, double s) override { files.at(static_cast<size_t>(n)).start = s; }
    void SetVolume(int32_t n, int32_t v) override { files.at(static_cast<size_t>(n)).volume = v; }
    // The pointer is into the entry's own string, so adding or clearing files can invalidate it.
    const char* GetPath(int32_t n) const override { return files.at(static_cast<size_t>(n)).path.c_str(); }
    double GetStartSec(int32_t n) const override { return files.at(static_cast<size_t>(n)).start; }
    int32_t GetVolume(int32_t n) const override { return files.at(static_cast<size_t>(n)).volume; }

    std::vector<Entry> files;
    bool refuse = false;
    int outputs = 0;
    // Stays -1 until the first Seek; StopMix and Clear leave it alone.
    double seekedTo = -1.0;
};
