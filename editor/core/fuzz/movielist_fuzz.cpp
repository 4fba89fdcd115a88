// Random bytes as a movie list, read into a target that only records: no
// file is opened, every call is checked against the list it builds.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "../tests/ListMixAudio.h"
#include "EditList.h"
#include "MovieListFile.h"

using namespace zemcut;

namespace {

// Stands in for the editor while ReadMovieList runs: adds and transitions go into a real EditList,
// while lengths and positions are fixed values, so a run depends on the input alone.
class RecordingTarget : public IMovieListTarget {
public:
    void clearForList() override { list.clear(); }
    bool fileAdd(const char* path) override
    {
        // 1023 characters is the longest path let through, the most a 1024-byte buffer holds with
        // its terminator.
        if (std::strlen(path) >= 1024) __builtin_trap();
        tagaddPlayListParam p{};
        p.path = path;
        p.clipEnd = p.fileSec = 10.0;
        p.kind = kItemZEM;
        p.framePeriod = 0.04;
        p.width = p.height = 8;
        // The cap bounds the list's growth; further files still report success, so the reader
        // carries on.
        if (list.count() < 10000) list.add(p);
        return true;
    }
    int32_t editListCount() override { return list.count(); }
    int32_t insPlayList(const taginsPlayListParam* p) override { return list.insertTransition(*p) ? 1 : 0; }
    void SetMixSoundOff() override {}
    void setAudio(const char*, double) override {}
    void setUseMixingAudio(bool) override {}
    double curPos() override { return 25.0; }
    IMixAudio* mixer() override { return &mix; }
    void attachMixerOutput() override {}
    bool measureAudio(const char* path, double* s) override
    {
        if (std::strlen(path) >= 1024) __builtin_trap();
        return *s = 5.0, true;
    }
    // A leading 'x' lets the input itself choose which files count as unreadable.
    bool fileReadable(const char* path) override { return path[0] != 'x'; }
    void updateTelopPic(int32_t n, tagTelopPicItem* items) override
    {
        for (int32_t i = 0; i < n; ++i) {
            if (std::strlen(items[i].path) >= 1024) __builtin_trap();
        }
        // The array belongs to this call, so it is freed here after the check; the zoom items
        // below are handled alike.
        delete[] items;
    }
    void updateZoomArea(int32_t n, tagZoomAreaItem* items) override
    {
        for (int32_t i = 0; i < n; ++i) {
            if (std::strlen(items[i].name) >= 1024) __builtin_trap();
        }
        delete[] items;
    }
    tagEditorConfig& config() override { return cfg; }
    void applyCrop() override
    {
        // A stored trimming is always a usable size.
        if (cfg.m_TrimmingCX < 1 || cfg.m_TrimmingCY < 1 || cfg.m_TrimmingCX > 16384 || cfg.m_TrimmingCY > 16384)
            __builtin_trap();
    }
    void showMessage(const char*) override {}
    void finishList() override {}

    EditList list;
    ListMixAudio mix;
    tagEditorConfig cfg{};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    // An empty input is passed as length 1, since fmemopen may refuse a zero size; that byte is
    // the string's own terminator.
    FILE* f = fmemopen(text.data(), text.size() ? text.size() : 1, "rb");
    if (!f) return 0;
    RecordingTarget target;
    // Starts from a valid aspect and trimming, so a bad value found later was stored during the
    // read.
    target.cfg.m_AspectH = 16.0;
    target.cfg.m_AspectV = 9.0;
    target.cfg.m_TrimmingCX = 640;
    target.cfg.m_TrimmingCY = 480;
    ReadMovieList(f, "/lists/a.mvl", target);
    std::fclose(f);
    // Written as a negated comparison so that NaN traps too, along with zero and negative values.
    if (!(target.cfg.m_AspectH > 0.0) || !(target.cfg.m_AspectV > 0.0)) __builtin_trap();
    return 0;
}
