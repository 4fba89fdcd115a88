// The in-memory pointer devices of the tests.

#include "PointerDevices.h"

namespace zem::input {

const PointerDevice* FakePointerDevices::Find(int id) const
{
    for (const PointerDevice& d : m_devices)
        if (d.id == id) return &d;
    return nullptr;
}

bool FakePointerDevices::SetNaturalScroll(int id, bool on)
{
    for (PointerDevice& d : m_devices) {
        // A device without the property is passed over like a wrong id, so the call returns false;
        // m_writes counts accepted calls, even ones that change nothing.
        if (d.id != id || !d.hasNaturalScroll) continue;
        d.naturalScroll = on;
        ++m_writes;
        return true;
    }
    return false;
}

}  // namespace zem::input
