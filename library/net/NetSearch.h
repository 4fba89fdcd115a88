#pragma once
// The server search of the network setup dialog: a temporary endpoint with
// one user logs on to the broadcast address at the server port, collects the
// answers for a while and logs off again.

#include <cstdint>
#include <vector>

// Library servers of `community` (Shift-JIS) that answered within `waitMs`,
// one address each, in answer order, leaving out `ownAddr`. false when the
// temporary endpoint could not start. `host` is where the logon goes
// ("255.255.255.255" for the whole segment).
bool SearchServers(const char* host, uint16_t port, const char* community, uint32_t ownAddr, uint32_t waitMs,
                   std::vector<uint32_t>* found);
