#pragma once
// The join of a split ZEM export: the part files, each a complete ZEM file
// written by one export thread with the same settings, are copied chunk by
// chunk (compressed, not decoded) into one output file with the header
// items of the first part.
//
// Threads: the calling thread only (the export's last part thread).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace zemcut {

// Results of concat_AVI.
constexpr int32_t kZemJoinOk = 1;
constexpr int32_t kZemJoinBadPart = 0;       // a part, or one of its chunks, cannot be read
constexpr int32_t kZemJoinWriteFailed = -1;  // the output cannot be created or a write failed
constexpr int32_t kZemJoinStopped = -2;      // the stop request ended the join

struct tagZemJoinHooks {
    // Told the percentage done (elapsed picture time over allSec); may be empty.
    std::function<void(int32_t percent)> progress;
    // Polled between chunks; may be NULL.
    const std::atomic<bool>* stopReq = nullptr;
};

// A join done part by part, each as soon as it is complete and the parts
// before it are in: the first add opens the output with that part's header
// items. Any result but kZemJoinOk ends the join and removes the output;
// so does destroying it unfinished. One thread at a time.
class ZemPartJoiner {
public:
    ZemPartJoiner(const char* outPath, double allSec, const tagZemJoinHooks& hooks);
    ~ZemPartJoiner();
    ZemPartJoiner(const ZemPartJoiner&) = delete;
    ZemPartJoiner& operator=(const ZemPartJoiner&) = delete;
    // Copies the next part; the first opens the output.
    int32_t add(const char* part);
    // Closes the output after the last part.
    int32_t finish();
    // The join's progress hook from now on (the parts joined while others
    // still encode report nothing).
    void setProgress(std::function<void(int32_t percent)> progress);

private:
    class Impl;
    std::unique_ptr<Impl> m_Impl;
};

// Joins parts[0 .. n-1] into outPath (replaced). Every chunk of every part
// is copied with its key flag, sound and picture interleaved by time within
// each part. A part whose sound header gives no sample size counts as
// unreadable. Only a finished, closed output is left on disk: on any result
// but kZemJoinOk the output is removed. The parts are left to the caller.
int32_t concat_AVI(int32_t n, const char* const* parts, const char* outPath, double allSec,
                   const tagZemJoinHooks& hooks = {});

}  // namespace zemcut
