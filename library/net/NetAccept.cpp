/*
 * Decides whether a single accept rule admits a logon. The rule's kind selects either an IPv4 test
 * on the sender's address or an exact, case-sensitive text match on a logon field.
 */
#include "NetAccept.h"

#include <cstring>

namespace {

// Compares a rule text with a logon text field, which is terminated by the
// receiver before any rule sees it.
bool SameText(const char* rule, size_t ruleSize, const char* field, size_t fieldSize)
{
    return strnlen(rule, ruleSize) == strnlen(field, fieldSize) && std::strncmp(rule, field, fieldSize) == 0;
}

}  // namespace

bool MatchAcceptRule(const tagAcceptList& rule, uint32_t addr, const tagNetLogonData& logon)
{
    // The extra zero byte ends a rule text that fills all 64 bytes, and the copy can be cut at the
    // slash.
    char text[sizeof rule.text + 1] = {};
    std::memcpy(text, rule.text, sizeof rule.text);
    switch (rule.kind) {
    case tagAcceptList::kAddress: {
        uint32_t ruleAddr = 0;
        return ParseDottedIPv4(text, &ruleAddr) && ruleAddr == addr;
    }
    case tagAcceptList::kAddressMask: {
        char* slash = std::strchr(text, '/');
        if (!slash) return false;
        *slash = 0;
        uint32_t ruleAddr = 0;
        uint32_t mask = 0;
        return ParseDottedIPv4(text, &ruleAddr) && ParseDottedIPv4(slash + 1, &mask) && ((addr ^ ruleAddr) & mask) == 0;
    }
    case tagAcceptList::kCommunity: return SameText(text, sizeof text, logon.community, sizeof logon.community);
    case tagAcceptList::kName: return SameText(text, sizeof text, logon.name, sizeof logon.name);
    case tagAcceptList::kAny: return true;
    default: return false;
    }
}
