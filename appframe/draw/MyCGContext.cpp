/*
 * Draws with QPainter straight into a caller's 32-bit bitmap. A context wraps the buffer in a
 * QImage and carries the current colours and fonts; each drawing call opens its own short-lived
 * painter on that image, so nothing stays pending between calls. Drawing and measuring choose the
 * font by the same rule, the selected one before the default, which keeps measured sizes in step
 * with the drawn text. The context owns its image and default font but neither the pixels nor a
 * selected font, so these must stay alive while it uses them.
 */
#include "MyCGContext.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <cmath>
#include <cstring>

#include "FrameworkServices.h"
#include "winport.h"

namespace {

QColor ColorOfWord(uint32_t c)
{
    return QColor(static_cast<int>((c >> 16) & 255), static_cast<int>((c >> 8) & 255), static_cast<int>(c & 255),
                  static_cast<int>((c >> 24) & 255));
}

QFont MakeFont(int size, bool bold)
{
    QFont f(MyCJKFontFamily());
    // Qt accepts only pixel sizes above 0, so smaller requests become 1.
    f.setPixelSize(size > 0 ? size : 1);
    f.setWeight(bold ? QFont::Bold : QFont::Normal);
    return f;
}

const QFont& FontOf(const tagMyCGContextRef* ctx) { return ctx->selectedFont ? *ctx->selectedFont : *ctx->defaultFont; }

// Must follow the same choice as FontOf, or texts would be placed by the size of a font they are
// not drawn in.
int SizeOf(const tagMyCGContextRef* ctx) { return ctx->selectedFont ? ctx->selectedSize : ctx->defaultSize; }

// At most 1023 bytes, with trailing spaces made visible to the measurement.
QString MeasuredText(const char* text)
{
    char buf[1024];
    std::strncpy(buf, text ? text : "", sizeof(buf) - 1);
    buf[sizeof(buf) - 1] = '\0';
    QString s = QString::fromUtf8(buf);
    // Walks back from the end and stops at the first character that is not a space, so inner
    // spaces keep their own width: "a b  " is measured as "a b__".
    for (qsizetype i = s.size() - 1; i >= 0 && s[i] == QLatin1Char(' '); --i) s[i] = QLatin1Char('_');
    return s;
}

void Measure(const QFont& font, const char* text, int* w, int* h)
{
    QFontMetricsF fm(font);
    QString s = MeasuredText(text);
    double width = fm.horizontalAdvance(s);
    double height = fm.height();
    // Adding 1 before truncating leaves room for a fraction: 20.3 and 20.0 both give 21.
    if (w) *w = static_cast<int>(width + 1.0);
    if (h) *h = static_cast<int>(height + 1.0);
}

}  // namespace

QString MyCJKFontFamily()
{
    // Looked up once and kept for the life of the process, so the first call already needs the
    // QGuiApplication. The first installed family of the list wins; with none of them the system's
    // general font is used.
    static const QString family = [] {
        for (const char* name : {"Noto Sans CJK JP", "Noto Sans CJK", "Noto Sans JP"}) {
            if (QFontDatabase::hasFamily(QString::fromLatin1(name))) return QString::fromLatin1(name);
        }
        return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    }();
    return family;
}

tagMyCGContextRef* CreateMyCGContext(int w, int h, void* pixels)
{
    if (w <= 0 || h <= 0 || !pixels) return nullptr;
    auto* ctx = new tagMyCGContextRef{};
    // The pointer is not const, so Qt paints into the caller's buffer itself. The rows are taken
    // as w * 4 bytes apart, without padding.
    ctx->image = new QImage(static_cast<uchar*>(pixels), w, h, w * 4, QImage::Format_ARGB32_Premultiplied);
    // Truncated, not rounded: a ratio of 1.5 gives 16.5 and so 16.
    ctx->defaultSize = static_cast<int>(AppControllerState().hiDpiRatio * 11.0);
    ctx->defaultFont = new QFont(MakeFont(ctx->defaultSize, true));
    ctx->selectedFont = nullptr;
    ctx->selectedSize = 0;
    ctx->textColor = QColor(0, 0, 0, 255);
    ctx->fillColor = QColor(0, 0, 0, 255);
    ctx->strokeColor = QColor(0, 0, 0, 255);
    ctx->width = w;
    ctx->height = h;
    return ctx;
}

void DeleteMyCGContext(tagMyCGContextRef* ctx)
{
    if (!ctx) return;
    // Deleting the image leaves the wrapped pixels alone, so the caller can go on using the
    // finished bitmap.
    delete ctx->image;
    delete ctx->defaultFont;
    delete ctx;
}

// A deep copy is needed here. A plain QImage copy would share the data, and the next painting
// would then detach the context's image from the caller's buffer.
QImage* CreateMyCGContextImage(tagMyCGContextRef* ctx) { return ctx ? new QImage(ctx->image->copy()) : nullptr; }

void* GetMyCGContextData(tagMyCGContextRef* ctx) { return ctx ? ctx->image->bits() : nullptr; }

tagMyCGContextFont* CreateMyCGContextFont(int size, bool bold)
{
    return new tagMyCGContextFont{new QFont(MakeFont(size, bold)), size};
}

void DeleteMyCGContextFont(tagMyCGContextFont* font)
{
    if (!font) return;
    delete font->font;
    delete font;
}

void SelectMyCGContextFont(tagMyCGContextRef* ctx, tagMyCGContextFont* font)
{
    if (!ctx) return;
    // Only the inner QFont pointer and the size are taken over. Select another font or NULL before
    // deleting this one; NULL brings the default font back.
    ctx->selectedFont = font ? font->font : nullptr;
    ctx->selectedSize = font ? font->size : 0;
}

// The parts are not masked, so each must lie in 0..255; a larger one would spill into its
// neighbour. 255, 0, 0 gives 0xFFFF0000.
uint32_t MakeRGBColor(uint32_t r, uint32_t g, uint32_t b) { return 0xFF000000u | r << 16 | g << 8 | b; }

void SetMyCGContextTextColor(tagMyCGContextRef* ctx, uint32_t color)
{
    if (ctx) ctx->textColor = ColorOfWord(color);
}
void SetMyCGContextFillColor(tagMyCGContextRef* ctx, uint32_t color)
{
    if (ctx) ctx->fillColor = ColorOfWord(color);
}
void SetMyCGContextStrokeColor(tagMyCGContextRef* ctx, uint32_t color)
{
    if (ctx) ctx->strokeColor = ColorOfWord(color);
}

void FillMyCGContextRect(tagMyCGContextRef* ctx, int x, int y, int w, int h, uint32_t color)
{
    if (!ctx) return;
    // The colour stays set as the context's fill colour after the call.
    SetMyCGContextFillColor(ctx, color);
    QPainter p(ctx->image);
    p.fillRect(QRect(x, y, w, h), ctx->fillColor);
}

void DrawMyCGContextLine(tagMyCGContextRef* ctx, int x1, int y1, int x2, int y2, float width)
{
    if (!ctx) return;
    QPainter p(ctx->image);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(ctx->strokeColor, static_cast<double>(width), Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(x1, y1), QPointF(x2, y2));
}

void DrawMyCGContextFrame(tagMyCGContextRef* ctx, int x, int y, int w, int h, uint32_t color)
{
    if (!ctx) return;
    SetMyCGContextStrokeColor(ctx, color);
    QPainter p(ctx->image);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(ctx->strokeColor, 1.0));
    // The corners are inclusive, hence the - 1: x = 2 and w = 4 draw the sides at columns 2 and 5.
    const int r = x + w - 1;
    const int b = y + h - 1;
    p.drawLine(x, y, r, y);
    p.drawLine(r, y, r, b);
    p.drawLine(r, b, x, b);
    p.drawLine(x, b, x, y);
}

void DrawMyCGContextImage(tagMyCGContextRef* ctx, int x, int y, const uint32_t* pixels, int w, int h)
{
    if (!ctx || !pixels || w <= 0 || h <= 0) return;
    QImage src(reinterpret_cast<const uchar*>(pixels), w, h, w * 4, QImage::Format_ARGB32_Premultiplied);
    QPainter p(ctx->image);
    // The target has the source's size, so nothing is scaled; translucent pixels blend over what
    // is already there.
    p.drawImage(QRect(x, y, w, h), src);
}

void DrawMyCGContextText(tagMyCGContextRef* ctx, int x, int y, const char* text)
{
    if (!ctx || !text) return;
    const int size = SizeOf(ctx);
    // The baseline: about the line at y, or below a line one size high in ZEMCut.
    double baseline = GetZemProgram() == ZemProgram::ZEMCut ? y + size : y + size * 0.5;
    DrawMyCGContextTextAtBaseline(ctx, x, baseline, text);
}

void DrawMyCGContextTextAtBaseline(tagMyCGContextRef* ctx, double x, double baseline, const char* text)
{
    if (!ctx || !text) return;
    QPainter p(ctx->image);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.setFont(FontOf(ctx));
    p.setPen(ctx->textColor);
    p.drawText(QPointF(x, baseline), QString::fromUtf8(text));
}

int GetMyCGContextFontSize(const tagMyCGContextRef* ctx) { return ctx ? SizeOf(ctx) : 0; }

void GetMyCGContextTextSize(tagMyCGContextRef* ctx, const char* text, int* w, int* h)
{
    if (!ctx) return;
    Measure(FontOf(ctx), text, w, h);
}

void GetFontTextSize(const QFont& font, const char* text, int* w, int* h) { Measure(font, text, w, h); }

void GetFontTextSize(tagMyCGContextFont* font, const char* text, int* w, int* h)
{
    if (font) Measure(*font->font, text, w, h);
}
