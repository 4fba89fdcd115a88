/*
 * Edits, prints, saves and loads the controller's zoom list, and reads back pixels of the preview.
 * RunZoomVerb keeps one ZoomListAccess for the length of a verb and builds its answer through
 * Event. After a change to the list it calls sendZoomMarks and then dispCurFrame, so the marks and
 * the picture follow the new items. A well-formed request that fails still answers with an event;
 * wrong words give an empty string.
 */
#include "harness_zoom.h"

#include <cstdlib>

#include "AppDelegate.h"
#include "PreviewRender.h"
#include "ZoomArea.h"

using namespace zemcut;

namespace {

// Accepts the text only if strtod used all of it: 1.5 passes, 1.5x and an empty word fail.
bool Number(const std::string& s, double* v)
{
    char* end = nullptr;
    *v = std::strtod(s.c_str(), &end);
    return end != s.c_str() && *end == '\0';
}

// rest is pasted in as it is, so it must be empty or begin with a comma.
std::string Event(const std::string& what, const std::string& rest)
{
    return "{\"ev\":\"zoom\",\"verb\":\"" + what + "\"" + rest + "}";
}

std::string Count(AppDelegate& app)
{
    return ",\"num\":" + std::to_string(ZoomListAccess(&app.m_ZoomArea, app.m_Mutex).count());
}

}  // namespace

std::string RunZoomVerb(AppDelegate& app, const std::vector<std::string>& w)
{
    if (w.size() < 2 || w[0] != "zoom") return {};
    ZoomListAccess list(&app.m_ZoomArea, app.m_Mutex);
    const std::string& verb = w[1];
    // The words zoom and add plus ten numbers make 12. All are parsed before the list is touched,
    // so a bad one changes nothing.
    if (verb == "add" && w.size() == 12) {
        double v[10];
        for (int k = 0; k < 10; ++k)
            if (!Number(w[2 + k], &v[k])) return {};
        // Numbered one past the count: with two items present the new one gets 3.
        tagZoomAreaItem it = MakeZoomItem(list.count() + 1, v[0], v[1]);
        it.in = v[2];
        it.out = v[3];
        it.ratioS = v[4];
        it.centerXS = v[5];
        it.centerYS = v[6];
        it.ratioE = v[7];
        it.centerXE = v[8];
        it.centerYE = v[9];
        if (list.append(it) < 0) return Event("add", ",\"ok\":false");
        app.sendZoomMarks();
        app.dispCurFrame();
        return Event("add", Count(app));
    }
    if (verb == "clear" && w.size() == 2) {
        list.clear();
        app.sendZoomMarks();
        app.dispCurFrame();
        return Event("clear", Count(app));
    }
    if (verb == "list" && w.size() == 2) {
        std::string items;
        for (int32_t i = 0; i < list.count(); ++i) {
            tagZoomAreaItem it;
            if (!list.get(i, &it)) break;
            std::string name;
            for (const char* p = it.name; *p; ++p) {
                // Quotes and backslashes are escaped and control characters dropped, which keeps
                // the JSON string well formed.
                if (*p == '"' || *p == '\\') name += '\\';
                if (static_cast<unsigned char>(*p) >= 0x20) name += *p;
            }
            items += (i ? "," : "") + std::string("{\"name\":\"") + name + "\",\"start\":" + std::to_string(it.start) +
                     ",\"end\":" + std::to_string(it.end) + "}";
        }
        return Event("list", ",\"items\":[" + items + "]");
    }
    if (verb == "area" && w.size() == 4) {
        const int32_t n = std::atoi(w[2].c_str());
        tagZoomAreaItem it;
        // N counts from 0. With off it is not looked up, and an N without an item hides the
        // rectangle as well.
        if (w[3] == "off" || !list.get(n, &it)) {
            app.m_TelopAreaReq = false;
            app.dispCurFrame();
            return Event("area", ",\"shown\":false");
        }
        if (w[3] != "s" && w[3] != "e") return {};
        const bool s = w[3] == "s";
        tagZoomTestRect rc;
        if (!PostZoomTestRect(app, n, s ? it.ratioS : it.ratioE, s ? it.centerXS : it.centerXE,
                              s ? it.centerYS : it.centerYE, &rc)) {
            app.dispCurFrame();
            return Event("area", ",\"shown\":false");
        }
        return Event("area", ",\"shown\":true,\"x\":" + std::to_string(rc.x) + ",\"y\":" + std::to_string(rc.y) +
                                 ",\"cx\":" + std::to_string(rc.cx) + ",\"cy\":" + std::to_string(rc.cy));
    }
    if ((verb == "save" || verb == "load") && w.size() == 3) {
        bool ok = false;
        if (verb == "save") {
            const int32_t n = list.count();
            std::vector<tagZoomAreaItem> items(static_cast<size_t>(n));
            for (int32_t i = 0; i < n; ++i) list.get(i, &items[static_cast<size_t>(i)]);
            ok = SaveZoomListFile(w[2].c_str(), n, items.data());
        } else {
            int32_t n = 0;
            tagZoomAreaItem* items = nullptr;
            ok = LoadZoomListFile(w[2].c_str(), &n, &items);
            // A file that fails to load leaves the list as it was, and num in the answer is the
            // old count.
            if (ok) {
                list.replace(n, items);
                app.sendZoomMarks();
                app.dispCurFrame();
            }
        }
        return Event(verb, std::string(",\"ok\":") + (ok ? "true" : "false") + Count(app));
    }
    if (verb == "probe" && w.size() >= 4 && w.size() % 2 == 0) {
        PreviewBuffer& b = *app.previewBuffer();
        std::string pixels;
        // One lock covers the points and the size, so they belong to the same picture.
        b.lockBuffer();
        for (size_t k = 2; k + 1 < w.size(); k += 2) {
            const int x = std::atoi(w[k].c_str()), y = std::atoi(w[k + 1].c_str());
            // Wider than a pixel, so that -1 for a point outside the picture differs from opaque
            // white, which prints as 4294967295.
            long long p = -1;
            if (b.m_RawData && x >= 0 && y >= 0 && x < b.m_RawDataCX && y < b.m_RawDataCY)
                p = b.m_RawData[static_cast<size_t>(y) * b.m_RawDataCX + x];
            pixels += (k > 2 ? "," : "") + std::to_string(p);
        }
        const std::string size = ",\"cx\":" + std::to_string(b.m_RawDataCX) +
                                 ",\"cy\":" + std::to_string(b.m_RawDataCY);
        b.unlockBuffer();
        return Event("probe", size + ",\"pixels\":[" + pixels + "]");
    }
    return {};
}
