#pragma once
// Operating-system services of the window programs: background-activity
// tokens, display idle and wake, the address and hardware address of a
// network interface, and the calling thread's priority.

#include <spawn.h>

#include <cstdint>

// Keeping the program running in the background. On Linux nothing throttles
// a background program, so the tokens are bookkeeping only: at most one
// background token is held; Begin twice holds one, End without one does
// nothing. The service token is independent; beginning it again replaces
// the held token.
void BeginBackgroundActivity();
void EndBackgroundActivity();
void BeginServiceActivity();
void EndServiceActivity();
bool IsBackgroundActivityHeld();
bool IsServiceActivityHeld();

// Let the display sleep / wake it, through the X server's power management
// when a display is reachable. Returns true when the request reached a
// display, false when there is none (nothing happens then).
bool RequestDisplayIdle();
bool RequestDisplayWake();

// Interface "en<n>": the n-th interface (from 0) that has an Ethernet
// link-level address, in interface index order; the same numbering for
// both functions (callers walk en0..en15).
// The last IPv4 address listed for that interface (address word, first
// octet in the low byte); 0 when it has none or does not exist.
uint32_t GetInterfaceIPv4(int n);
// Its 48-bit hardware address, first byte most significant; 0 when missing.
uint64_t GetInterfaceMac(int n);
// The name of interface n ("" when there is none), for messages and tests.
const char* GetInterfaceName(int n);

// Priority of the calling thread, 0.0 (lowest) to 1.0 (highest), 0.5 being
// the normal priority. Raising above normal needs the right to do so; the
// request is then ignored and false returned.
bool SetCurrentThreadPriority(double p);
double GetCurrentThreadPriority();

// Spawn attributes for a program this one starts: an empty signal mask and
// the default actions. A program that keeps its quit signals blocked for a
// signal descriptor would otherwise hand the blocked mask on, and its
// children could not be stopped with SIGTERM or Ctrl+C.
class ChildSpawnAttr {
public:
    ChildSpawnAttr();
    ~ChildSpawnAttr();
    ChildSpawnAttr(const ChildSpawnAttr&) = delete;
    ChildSpawnAttr& operator=(const ChildSpawnAttr&) = delete;
    const posix_spawnattr_t* get() const { return &m_Attr; }

private:
    posix_spawnattr_t m_Attr;
};
