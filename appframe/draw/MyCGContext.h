#pragma once
// Drawing helpers of the window programs: a drawing context over a caller's
// 32-bit bitmap, fonts, colour words, rectangles, frames, lines, images and
// one-line texts with a top-left origin, and text measuring.
//
// Colour words are 0xAARRGGBB. Pixel buffers are width x height words, row by
// row from the top, stride width x 4 bytes; in memory each pixel is blue,
// green, red, alpha, premultiplied. Contexts and fonts belong to one thread
// at a time; text needs a QGuiApplication.

#include <QColor>
#include <QFont>
#include <QImage>
#include <cstdint>

struct tagMyCGContextFont {
    QFont* font;  // owned
    int size;     // points (pixels of the bitmap)
};

struct tagMyCGContextRef {
    QImage* image;        // over the caller's buffer (no copy)
    QFont* defaultFont;   // owned: bold CJK font at the default size
    int defaultSize;      // trunc(HiDPI factor x 11)
    QFont* selectedFont;  // not owned, or NULL
    int selectedSize;
    QColor textColor;  // opaque black at creation
    QColor fillColor;
    QColor strokeColor;
    int width;
    int height;
};

tagMyCGContextRef* CreateMyCGContext(int w, int h, void* pixels);
void DeleteMyCGContext(tagMyCGContextRef* ctx);
// A snapshot of the bitmap; the caller deletes it.
QImage* CreateMyCGContextImage(tagMyCGContextRef* ctx);
void* GetMyCGContextData(tagMyCGContextRef* ctx);

tagMyCGContextFont* CreateMyCGContextFont(int size, bool bold);
void DeleteMyCGContextFont(tagMyCGContextFont* font);
// The font must outlive its use as the selected font.
void SelectMyCGContextFont(tagMyCGContextRef* ctx, tagMyCGContextFont* font);

uint32_t MakeRGBColor(uint32_t r, uint32_t g, uint32_t b);
void SetMyCGContextTextColor(tagMyCGContextRef* ctx, uint32_t color);
void SetMyCGContextFillColor(tagMyCGContextRef* ctx, uint32_t color);
void SetMyCGContextStrokeColor(tagMyCGContextRef* ctx, uint32_t color);

void FillMyCGContextRect(tagMyCGContextRef* ctx, int x, int y, int w, int h, uint32_t color);
void DrawMyCGContextLine(tagMyCGContextRef* ctx, int x1, int y1, int x2, int y2, float width);
// Four one-pixel sides from (x, y) to (x + w - 1, y + h - 1), not antialiased.
void DrawMyCGContextFrame(tagMyCGContextRef* ctx, int x, int y, int w, int h, uint32_t color);
void DrawMyCGContextImage(tagMyCGContextRef* ctx, int x, int y, const uint32_t* pixels, int w, int h);
// One line of UTF-8 text drawn about the horizontal line at y (ZEMCut: y is
// the top of a line one font size high).
void DrawMyCGContextText(tagMyCGContextRef* ctx, int x, int y, const char* text);
// One line of UTF-8 text with its baseline at y (from the top), in the
// selected font, else the default one, and the text colour.
void DrawMyCGContextTextAtBaseline(tagMyCGContextRef* ctx, double x, double baseline, const char* text);
// The size of the font texts are drawn in: the selected one's, else the default.
int GetMyCGContextFontSize(const tagMyCGContextRef* ctx);

// Width and height of one line (trailing spaces counted as "_"), each
// truncated after adding 1. At most 1023 bytes of the text are measured.
void GetMyCGContextTextSize(tagMyCGContextRef* ctx, const char* text, int* w, int* h);
void GetFontTextSize(const QFont& font, const char* text, int* w, int* h);
void GetFontTextSize(tagMyCGContextFont* font, const char* text, int* w, int* h);

// The family standing in for the system's Japanese fonts.
QString MyCJKFontFamily();
