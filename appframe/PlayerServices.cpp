/*
 * Keeps the registered services behind one lock, so a reader gets a whole copy; the engine behind
 * the copied pointer stays shared.
 */
#include "PlayerServices.h"

#include <mutex>

namespace {
std::mutex g_ServicesLock;     // g_Services
tagPlayerServices g_Services;  // guarded by g_ServicesLock
}  // namespace

void SetPlayerServices(const tagPlayerServices& services)
{
    std::lock_guard<std::mutex> lock(g_ServicesLock);
    g_Services = services;
}

tagPlayerServices GetPlayerServices()
{
    std::lock_guard<std::mutex> lock(g_ServicesLock);
    return g_Services;
}
