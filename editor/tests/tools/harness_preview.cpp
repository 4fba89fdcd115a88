/*
 * Answers two verbs from the pixels in the controller's preview buffer. PreviewFrameNumber decodes
 * a picture's number from its bright and dark stripes and takes no lock, so RunPreviewVerb locks
 * the buffer around each call. One verb reads once; the other samples while it handles events, so
 * playback goes on meanwhile.
 */
#include "harness_preview.h"

#include <QApplication>
#include <QElapsedTimer>
#include <cstdlib>

#include "AppDelegate.h"
#include "PreviewRender.h"

using namespace zemcut;

int PreviewFrameNumber(const PreviewBuffer& b)
{
    if (!b.m_RawData || b.m_RawDataCX < 8 || b.m_RawDataCY < 1) return -1;
    const uint32_t* row = b.m_RawData.get() + static_cast<size_t>(b.m_RawDataCY / 2) * b.m_RawDataCX;
    int n = 0;
    // Column 8k + 4 is the middle of stripe k. A width of 64 gives bits 0 to 7, and bright columns
    // 4 and 20 read as 5. The limit of 30 keeps n a positive int.
    for (int k = 0; k * 8 + 4 < b.m_RawDataCX && k < 30; ++k) {
        if (((row[k * 8 + 4] >> 8) & 0xFF) > 128) n |= 1 << k;
    }
    return n;
}

std::string RunPreviewVerb(AppDelegate& app, const std::vector<std::string>& w)
{
    PreviewBuffer& b = *app.previewBuffer();
    if (w[0] == "preview" && w.size() == 1) {
        b.lockBuffer();
        const std::string ev = "{\"ev\":\"preview\",\"cx\":" + std::to_string(b.m_RawDataCX) +
                               ",\"cy\":" + std::to_string(b.m_RawDataCY) +
                               ",\"frame\":" + std::to_string(PreviewFrameNumber(b)) +
                               ",\"allocations\":" + std::to_string(b.m_Allocations) + "}";
        b.unlockBuffer();
        return ev;
    }
    if (w[0] == "preview-watch" && w.size() == 2) {
        const double seconds = std::atof(w[1].c_str());
        if (!(seconds > 0 && seconds <= 60)) return {};
        std::string frames;
        int last = -2;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < seconds * 1000) {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            b.lockBuffer();
            const int n = PreviewFrameNumber(b);
            b.unlockBuffer();
            // Listed only when it differs from the sample before: 3, 3, 4, 3 gives 3,4,3.
            if (n != last && n >= 0) frames += (frames.empty() ? "" : ",") + std::to_string(n);
            last = n;
        }
        b.lockBuffer();
        const int64_t allocations = b.m_Allocations;
        b.unlockBuffer();
        return "{\"ev\":\"preview-watch\",\"frames\":[" + frames + "],\"allocations\":" + std::to_string(allocations) +
               "}";
    }
    return {};
}
