/*
 * Shows frames through one OpenGL texture and finds out beforehand whether a context can be had
 * and whether it is hardware. GLFrameSurface creates the texture in initializeGL, then passes its
 * quad and its size in device pixels to the view's callback at each paint. init has to run before
 * draw, and release while the context is still current. The two probes use short-lived contexts of
 * their own.
 */
#include "GLFrameQuad.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <filesystem>

bool GLFrameQuad::contextAvailable()
{
    QOpenGLContext probe;
    return probe.create();
}

namespace {

// Graphics hardware is reached through a device node (a DRM card or render
// node, or the vendor driver's own): without one, any context is software.
// Cheap to look at, where making a context on Mesa's software renderer to
// ask its name costs a good part of a second of the start.
bool GraphicsDeviceNodes()
{
    std::error_code ec;
    // With the error code passed in, a system without /dev/dri gives an empty loop instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("card", 0) == 0 || name.rfind("renderD", 0) == 0) return true;
    }
    return std::filesystem::exists("/dev/nvidiactl", ec);
}

}  // namespace

bool GLFrameQuad::hardwareContextAvailable()
{
    if (!GraphicsDeviceNodes()) return false;
    QOpenGLContext probe;
    if (!probe.create()) return false;
    QOffscreenSurface surface;
    surface.setFormat(probe.format());
    surface.create();
    if (!surface.isValid() || !probe.makeCurrent(&surface)) return false;
    const auto* renderer = reinterpret_cast<const char*>(probe.functions()->glGetString(GL_RENDERER));
    // The name is copied into a QByteArray while the context is current, as the string belongs to
    // OpenGL. A null result becomes empty and counts as no hardware.
    const QByteArray name = QByteArray(renderer ? renderer : "").toLower();
    probe.doneCurrent();
    return !name.isEmpty() && !name.contains("llvmpipe") && !name.contains("softpipe") && !name.contains("swrast") &&
           !name.contains("software");
}

void GLFrameQuad::init()
{
    if (m_Texture != 0) return;
    glEnable(GL_TEXTURE_2D);
    glGenTextures(1, &m_Texture);
    glBindTexture(GL_TEXTURE_2D, m_Texture);
    // The default minifying filter expects mipmaps, and only level 0 is uploaded; without this
    // setting the texture would be incomplete and not be sampled.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Clamping keeps linear filtering from blending in pixels of the opposite edge.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

void GLFrameQuad::release()
{
    if (m_Texture == 0) return;
    glDeleteTextures(1, &m_Texture);
    m_Texture = 0;
    m_TexW = m_TexH = 0;
}

void GLFrameQuad::clear(int32_t W, int32_t H, float r, float g, float b)
{
    glViewport(0, 0, W, H);
    glClearColor(r, g, b, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

void GLFrameQuad::draw(const uint8_t* pixels, int32_t cx, int32_t cy, int32_t vpX, int32_t vpY, int32_t vpCX,
                       int32_t vpCY, bool upload)
{
    if (pixels == nullptr || cx <= 0 || cy <= 0 || m_Texture == 0) return;
    glViewport(vpX, vpY, vpCX, vpCY);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // One unit is one frame pixel, so the quad fills the viewport at any size and scaling comes
    // from the viewport alone.
    glOrtho(0, cx, cy, 0, -1, 1);  // y runs downwards: the first row is at the top
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, m_Texture);
    // A repaint of an unchanged frame can skip the upload and reuse the texture. A change from
    // 1920x1080 to 1280x720 uploads even when upload is false.
    if (upload || cx != m_TexW || cy != m_TexH) {
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        // Rows are read as cx * 4 bytes with no gap, 7680 for a width of 1920. The GL_RGB internal
        // format drops the alpha, so the frame is opaque.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, cx, cy, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
        m_TexW = cx;
        m_TexH = cy;
    }
    glBegin(GL_QUADS);
    glTexCoord2f(0.0f, 0.0f);
    glVertex2f(0.0f, 0.0f);
    glTexCoord2f(0.0f, 1.0f);
    glVertex2f(0.0f, static_cast<float>(cy));
    glTexCoord2f(1.0f, 1.0f);
    glVertex2f(static_cast<float>(cx), static_cast<float>(cy));
    glTexCoord2f(1.0f, 0.0f);
    glVertex2f(static_cast<float>(cx), 0.0f);
    glEnd();
    glFlush();
}

GLFrameSurface::GLFrameSurface(QWidget* view, PaintFn paint) : QOpenGLWidget(view), m_Paint(std::move(paint))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(view->rect());
}

GLFrameSurface::~GLFrameSurface()
{
    // The texture exists only if initializeGL ran. It must be deleted here, before the base class
    // destroys the context.
    if (!m_Quad.ready()) return;
    makeCurrent();
    m_Quad.release();
    doneCurrent();
}

void GLFrameSurface::initializeGL() { m_Quad.init(); }

void GLFrameSurface::paintGL()
{
    const qreal dpr = devicePixelRatioF();
    // Fractions are cut off: 301 points at a ratio of 1.5 give 451 pixels.
    m_Paint(m_Quad, static_cast<int32_t>(width() * dpr), static_cast<int32_t>(height() * dpr));
}
