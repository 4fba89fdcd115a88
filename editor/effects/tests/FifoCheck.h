#pragma once
// A FIFO for the tests of the editor's opens, and a run that cannot hang on
// it: the code under test runs on the calling thread while a watchdog waits
// for it; past the deadline the watchdog opens the FIFO's other end and
// closes it again, which ends an open (and a read) that waits there, and
// the run counts as hung. A test thus fails instead of blocking CI.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace fifocheck {

inline bool MakeFifo(const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

// True when `body` returned by itself within `limit`.
inline bool EndsWithoutWaiting(const std::string& fifo, const std::function<void()>& body,
                               std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    std::mutex lock;
    std::condition_variable wake;
    bool done = false;
    std::atomic<bool> rescued{false};
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> hold(lock);
        if (wake.wait_for(hold, limit, [&] { return done; })) return;
        // Hung on the FIFO: a writer that opens and closes ends the wait.
        while (!done) {
            hold.unlock();
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                rescued = true;
                ::close(fd);
            }
            hold.lock();
            wake.wait_for(hold, std::chrono::milliseconds(10), [&] { return done; });
        }
    });
    body();
    {
        std::lock_guard<std::mutex> hold(lock);
        done = true;
    }
    wake.notify_all();
    watchdog.join();
    return !rescued;
}

}  // namespace fifocheck
