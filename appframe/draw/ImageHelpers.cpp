/*
 * Moves pictures between the programs' colour words and QImage: out to the clipboard, to snapshot
 * files and to encoded memory blocks, and in from files and resources. Saving and encoding both go
 * through an opaque copy, so the alpha byte never reaches a file. The loaders that return colour
 * words end in GetNSImageRGBA, which allocates the words. A line reader for text files stands
 * apart from the rest.
 */
#include "ImageHelpers.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QPainter>
#include <cstdlib>
#include <cstring>

#include "FrameworkServices.h"
#include "winport.h"

namespace {

// The colour words as an opaque RGB picture (alpha dropped).
QImage OpaqueCopy(const uint32_t* pixels, int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(img.scanLine(y));
        // Alpha is overwritten, not applied: 0x37102030 becomes 0xFF102030, its colour bytes
        // unchanged.
        for (int x = 0; x < w; ++x) row[x] = 0xFF000000u | pixels[static_cast<size_t>(y) * w + x];
    }
    return img;
}

bool Encode(const uint32_t* pixels, int w, int h, const char* format, void** data, uint32_t* size)
{
    if (!pixels || w <= 0 || h <= 0 || !data || !size) return false;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!OpaqueCopy(pixels, w, h).save(&buffer, format)) return false;
    // The encoded bytes die with the QByteArray, so they are handed out in a malloc block. *data
    // and *size are written only after the last step that can fail.
    void* out = std::malloc(static_cast<size_t>(bytes.size()));
    if (!out) return false;
    std::memcpy(out, bytes.constData(), static_cast<size_t>(bytes.size()));
    *data = out;
    *size = static_cast<uint32_t>(bytes.size());
    return true;
}

}  // namespace

QImage* CreateCGImageFromRGBA(int w, int h, const uint32_t* pixels)
{
    if (!pixels || w <= 0 || h <= 0) return nullptr;
    return new QImage(reinterpret_cast<const uchar*>(pixels), w, h, w * 4, QImage::Format_ARGB32_Premultiplied);
}

void CopyImageToPasteboard(const uint32_t* pixels, int w, int h)
{
    if (!pixels || w <= 0 || h <= 0 || !QGuiApplication::clipboard()) return;
    QImage img(reinterpret_cast<const uchar*>(pixels), w, h, w * 4, QImage::Format_ARGB32_Premultiplied);
    QGuiApplication::clipboard()->clear();
    // copy() detaches the image from the caller's buffer; without it the clipboard would keep a
    // view of memory the caller is free to release.
    QGuiApplication::clipboard()->setImage(img.copy());
}

bool SaveSnapshotFile(const char* path, const uint32_t* pixels, int w, int h, int type)
{
    if (!path || !pixels || w <= 0 || h <= 0) return false;
    // Naming the format makes the type decide what is written, whatever extension the path has.
    const char* format = type == 0 ? "JPEG" : type == 1 ? "PNG" : "BMP";
    return OpaqueCopy(pixels, w, h).save(QString::fromUtf8(path), format);
}

bool EncodePNGImage(const uint32_t* pixels, int w, int h, void** data, uint32_t* size)
{
    return Encode(pixels, w, h, "PNG", data, size);
}

bool EncodeJPEGImage(const uint32_t* pixels, int w, int h, void** data, uint32_t* size)
{
    return Encode(pixels, w, h, "JPEG", data, size);
}

QImage* LoadBundleImage(const char* relativePath)
{
    if (!relativePath) return nullptr;
    QImage img(QString::fromUtf8(GetResourceFolder()) + QString::fromUtf8(relativePath));
    return img.isNull() ? nullptr : new QImage(img);
}

uint32_t* GetNSImageRGBA(const QImage& image, int* w, int* h)
{
    if (image.isNull()) return nullptr;
    const int iw = image.width();
    const int ih = image.height();
    auto* words = static_cast<uint32_t*>(std::calloc(static_cast<size_t>(iw) * ih, sizeof(uint32_t)));
    if (!words) return nullptr;
    // ARGB32 holds straight colour values, unlike the premultiplied pixels that the drawing
    // contexts use.
    QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    const bool raise = GetZemProgram() != ZemProgram::ZEMCut;
    for (int y = 0; y < ih; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(argb.constScanLine(y));
        for (int x = 0; x < iw; ++x) {
            uint32_t c = row[x];
            // Nearly opaque pixels are made fully opaque: 0xF5102030 becomes 0xFF102030, while
            // 0x80102030 stays as it is.
            if (raise && (c >> 24) >= 0xF1) c |= 0xFF000000u;
            words[static_cast<size_t>(y) * iw + x] = c;
        }
    }
    if (w) *w = iw;
    if (h) *h = ih;
    return words;
}

uint32_t* LoadImageFileRGBA(const char* path, int* w, int* h)
{
    if (!path) return nullptr;
    QImage img(QString::fromUtf8(path));
    return img.isNull() ? nullptr : GetNSImageRGBA(img, w, h);
}

uint32_t* LoadPngResource(const char* name, int* w, int* h)
{
    if (!name) return nullptr;
    QString path = QString::fromUtf8(GetResourceFolder()) + "/PNG/" + QString::fromUtf8(name);
    QImage img(path);
    return img.isNull() ? nullptr : GetNSImageRGBA(img, w, h);
}

QImage* GetCGImageFromNSImage(const QImage& image) { return image.isNull() ? nullptr : new QImage(image); }

int ReadTextLine(FILE* file, char* buffer, int size)
{
    if (!file || !buffer) return 0;
    const int limit = size < 2 ? 1 : size;
    int n = 0;
    // Up to size bytes are read, so that a line feed right after size - 1 characters still ends a
    // line that fits. With size 5, "abcd" and its line feed return 4; "abcde" fills all five
    // places, the terminator then replaces the 'e', which is already consumed, and the result is
    // 0.
    while (n < limit) {
        int c = std::fgetc(file);
        if (c == EOF || c == '\n') {
            buffer[n] = '\0';
            return n;
        }
        buffer[n++] = static_cast<char>(c);
    }
    // No line feed within the limit: keep size - 1 bytes and report nothing.
    buffer[limit - 1] = '\0';
    return 0;
}
