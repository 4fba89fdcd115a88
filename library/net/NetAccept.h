#pragma once
// Accept rules of an endpoint: which logons it admits.

#include <cstdint>

#include "NetProtocol.h"

struct tagAcceptList {
    enum : int32_t { kAddress = 1, kAddressMask = 2, kCommunity = 3, kName = 4, kAny = 5 };
    int32_t kind;
    char text[64];  // dotted address, "a.b.c.d/m.m.m.m", community or name
};

// Whether one rule matches a logon from `addr` carrying `logon`. Rules with
// an unreadable address text, or of an unknown kind, match nothing.
bool MatchAcceptRule(const tagAcceptList& rule, uint32_t addr, const tagNetLogonData& logon);
