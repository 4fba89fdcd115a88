#pragma once
// The longer library operations the command thread runs one at a time:
// ZEM-DCT(+) and MP4 versions of library files, repairs, splitting a movie
// at the play position, recording sound into the library folder and waking
// a sleeping library server. Progress goes to the library view's wait
// status; the stop button ends them.
//
// A conversion, repair or split whose job fails, and a recording that
// cannot start or whose writes fail, end with "処理は失敗しました" (once per
// list); a failed job leaves no output behind.

#include <cstdint>

class CFileObj;

namespace zemplayer {

void ConvertToDCT(const char* title, CFileObj* const* list, int count);
void ConvertToMP4(const char* title, CFileObj* const* list, int count);
void RepairMovies(const char* title, CFileObj* const* list, int count);
// Splits library entry `index` at `seconds` into two ZEM files.
void SplitMovie(const char* title, int index, double seconds);
// Records into the library folder until the user stops (reads PlayerState().m_RecordDialog).
void RecordAudio();
void MakeServerOnline(CFileObj* server);

// "folder/base.ext", else "folder/base_N.ext" for the first N = 1, 2, ... that
// does not exist; base is the name before its last '.'. A static buffer.
const char* MakeUniqueFileName(const char* folder, const char* name, const char* ext);

// Frames per second of a conversion: the rate table's entry, for index 0
// (or an index outside the table) the source's own rate, 29.97 when the
// source cannot be opened.
double GetConvertFrameRate(int rateIndex, CFileObj* source);

// What waking a server needs of the remote library client. The client
// installs its own; until then the magic packet goes out through
// SendWakePacket and the server is never seen online.
struct tagWakeServices {
    // Sends the wake-on-LAN packet for the MAC (low 48 bits) to addr:port;
    // 0 when it could not be sent.
    int (*sendMagicPacket)(uint64_t mac, const char* addr, uint16_t port) = nullptr;
    // Whether the peer list holds a user-0 peer at this IPv4 address
    // (network order as CFileObj::GetServerAddress gives it).
    bool (*isServerOnline)(uint32_t addr) = nullptr;
    // Logoff, then Logon with the network settings, so that servers that
    // are up answer again.
    void (*relogon)() = nullptr;
};
void SetWakeServices(const tagWakeServices& services);
tagWakeServices GetWakeServices();
// Sends the 102-byte magic packet (six 0xFF bytes, then the MAC sixteen
// times) as a UDP broadcast; 1 sent, 0 failed.
int SendWakePacket(uint64_t mac, const char* addr, uint16_t port);

// Test hooks (process-wide; NULL restores the default): the waits between
// polls and the millisecond tick the recording status counts with.
void SetOperationSleepForTest(void (*sleepMs)(uint32_t ms));
void SetOperationTickForTest(uint32_t (*tick)());

}  // namespace zemplayer
