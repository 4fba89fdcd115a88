#pragma once
// The seek preview tests' picture source fake and fixture.

#include <QApplication>
#include <QImage>
#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>

#include "MyCGContext.h"
#include "SeekPreview.h"
#include "TransparentWindow.h"
#include "view_test_support.h"

using namespace zemplayer;

constexpr uint32_t kPicColour = 0xFF3070C0;

// A picture source over a movie of w x h pixels (0 x 0: no picture can be
// made); counts what it hands out and takes back.
struct FakeSource {
    int mode = 3;
    int32_t w = 1920;
    int32_t h = 1080;
    int made = 0;
    int freed = 0;
    int pictures = 0;
    int token = 0;

    tagSeekPreviewSource Make()
    {
        tagSeekPreviewSource s;
        s.mode = [this] { return mode; };
        s.make = [this]() -> void* {
            ++made;
            return new int(1);
        };
        s.image = [this](void*, double, int32_t* ow, int32_t* oh) -> uint32_t* {
            if (w <= 0 || h <= 0) return nullptr;
            ++pictures;
            *ow = w;
            *oh = h;
            auto* px = new uint32_t[static_cast<size_t>(w) * h];
            std::fill(px, px + static_cast<size_t>(w) * h, kPicColour);
            return px;
        };
        s.free = [this](void* obj) {
            ++freed;
            delete static_cast<int*>(obj);
        };
        return s;
    }
};

// The picture's colour after scaling (averaging may lose a step).
inline bool IsPicture(QRgb p)
{
    for (int shift : {0, 8, 16})
        if (std::abs(static_cast<int>((p >> shift) & 0xFF) - static_cast<int>((kPicColour >> shift) & 0xFF)) > 2)
            return false;
    return (p >> 24) == 0xFF;
}

inline QImage Bitmap(SeekPreview& preview)
{
    tagMyCGContextRef* ctx = preview.Window()->getMemCtx();
    std::unique_ptr<QImage> image(CreateMyCGContextImage(ctx));
    return image->convertToFormat(QImage::Format_ARGB32);
}

class SeekPreviewTest : public testing::Test {
protected:
    void SetUp() override
    {
        preview.SetSource(source.Make());
        preview.SetTickSource([this] { return now; });
    }
    // The pointer rests at a time long enough for the poll to open.
    void RestAt(double t)
    {
        preview.Pointed(t);
        now += SeekPreview::kRestMs;
        preview.Poll(80, 3600.0, place);
    }
    ScopedDrawRatio ratio{1.0};
    FakeSource source;
    SeekPreview preview;
    SeekPreview::tagPlace place{100, 500, 500};
    uint32_t now = 5000;
};
