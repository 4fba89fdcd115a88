// Loaded into Screnvo with LD_PRELOAD by check_quit_signals.py: a thread
// started before main() that leaves SIGTERM, SIGINT and SIGHUP unblocked,
// as a library's own thread may, so the kernel hands those signals to it
// rather than to the program's signalfd.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace {

void* Idle(void*)
{
    sigset_t quitSignals;
    sigemptyset(&quitSignals);
    sigaddset(&quitSignals, SIGTERM);
    sigaddset(&quitSignals, SIGINT);
    sigaddset(&quitSignals, SIGHUP);
    pthread_sigmask(SIG_UNBLOCK, &quitSignals, nullptr);
    for (;;) pause();
    return nullptr;
}

__attribute__((constructor)) void StartStrayThread()
{
    pthread_t thread;
    if (pthread_create(&thread, nullptr, Idle, nullptr) != 0) return;
    pthread_setname_np(thread, "stray-signals");
    pthread_detach(thread);
}

}  // namespace
