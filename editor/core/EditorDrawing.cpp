/*
 * Draws filled shapes and text straight into a context's bitmap. Both fills store the colour in
 * the context first, then paint with a short-lived antialiased painter on its image. The context
 * and text helpers wrap the framework's own calls.
 */
#include "EditorDrawing.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <numbers>

namespace zemcut {

void FillMyCGContextArc(tagMyCGContextRef* ctx, double cx, double cy, uint32_t color, double radius, double startAngle,
                        double endAngle)
{
    // Written as !(radius > 0) so that a NaN radius is refused too.
    if (ctx == nullptr || !(radius > 0) || !std::isfinite(startAngle) || !std::isfinite(endAngle)) return;
    SetMyCGContextFillColor(ctx, color);
    // Counter-clockwise from start to end, however far apart the two are
    // given: the sweep is brought into [0, 2 pi).
    constexpr double kTwoPi = 2.0 * std::numbers::pi;
    double sweep = std::fmod(endAngle - startAngle, kTwoPi);
    // fmod keeps the sign of the difference: 270 to 90 degrees gives -180, which becomes 180.
    if (sweep < 0) sweep += kTwoPi;
    // Equal angles, and also an exact full turn, reduce to 0 and draw nothing.
    if (sweep <= 0) return;
    // The bitmap's rows run top-down; y-up counter-clockwise is what the
    // painter calls counter-clockwise on screen, in degrees.
    const QPointF centre(cx, ctx->height - cy);
    const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    QPainterPath path(centre);
    // arcTo first joins the centre to the arc's start, giving the sector its straight edge.
    path.arcTo(box, startAngle * 180.0 / std::numbers::pi, sweep * 180.0 / std::numbers::pi);
    path.closeSubpath();
    QPainter p(ctx->image);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.fillPath(path, ctx->fillColor);
}

void FillMyCGContextEllipse(tagMyCGContextRef* ctx, int x, int y, int w, int h, uint32_t color)
{
    if (ctx == nullptr || w <= 0 || h <= 0) return;
    SetMyCGContextFillColor(ctx, color);
    QPainter p(ctx->image);
    p.setRenderHint(QPainter::Antialiasing, true);
    // The default pen would add an outline reaching outside the rectangle.
    p.setPen(Qt::NoPen);
    p.setBrush(ctx->fillColor);
    p.drawEllipse(QRectF(x, y, w, h));
}

tagMyCGContextRef* CreateMyCGContextEx(int width, int height, void* pixels, int fontSize)
{
    tagMyCGContextRef* ctx = CreateMyCGContext(width, height, pixels);
    if (!ctx) return nullptr;
    ctx->defaultSize = fontSize;
    // Qt accepts only pixel sizes above 0.
    ctx->defaultFont->setPixelSize(fontSize > 0 ? fontSize : 1);
    return ctx;
}

void DrawMyCGContextTextTop(tagMyCGContextRef* ctx, int x, int y, const char* text)
{
    if (!ctx) return;
    DrawMyCGContextTextAtBaseline(ctx, x, static_cast<double>(y) + GetMyCGContextFontSize(ctx), text);
}

}  // namespace zemcut
