#pragma once
// Fixtures of the folder model's tests: pictures, fake movie probes and a
// fake thumbnail engine registered as the player's services, and the
// outside reader of cache files.

#include <cstdint>
#include <string>
#include <vector>

#include "PlayerServices.h"

// A w x h opaque picture with smooth, distinct channels.
std::vector<uint32_t> GradientPixels(int w, int h);

// Test files are movies by their first bytes: "ZEM" a ZEM movie (type 1),
// "MOV" one for the system's decoders (type 2); anything else is no movie.
std::string MovieBytes(int type, size_t size = 64);

// A 256 x 144 gradient movie of 10 s, for every local thumbnail.
class FakeThumbEngine : public IThumbVideoEngine {
public:
    int Open(CFileObj*) override { return 0; }
    int GetWidth() override { return 256; }
    int GetHeight() override { return 144; }
    double GetAllSec() override { return 10.0; }
    void SeekTo(double) override {}
    void SeekToKeyFrame(double) override {}
    int GetVideoFrame32(uint32_t* pixels, int produce) override;
    void Close() override {}
};

// Registers the probes and the engine for the scope (as the launch does);
// counts the probes asked.
class ScopedPlayerServices {
public:
    ScopedPlayerServices();
    ~ScopedPlayerServices();
    static int ProbeCount();
    static void ResetProbeCount();

private:
    FakeThumbEngine m_Engine;
};

// zemcache.py's JSON for a cache file; "" when python3 is missing.
std::string ReadCacheWithTool(const std::string& path);
// The values of every `"key": <integer>` in the JSON text, in order.
std::vector<long long> JsonInts(const std::string& json, const std::string& key);
