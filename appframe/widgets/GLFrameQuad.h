#pragma once
// GLFrameQuad: one BGRA frame as a texture, drawn as one quad into a
// viewport of the current OpenGL context; all calls run with the context
// current. GLFrameSurface: the OpenGL child a video view lays over itself,
// which owns one GLFrameQuad and leaves what to draw to its view.

#include <GL/gl.h>

#include <QOpenGLWidget>
#include <cstdint>
#include <functional>

class GLFrameQuad {
public:
    // Whether an OpenGL context can be made here (not, for one, on the
    // offscreen platform, where the views paint with QPainter).
    static bool contextAvailable();
    // Whether that context draws on graphics hardware: false also for
    // Mesa's software renderers (llvmpipe, softpipe, swrast), which cost
    // more of the processor per frame than QPainter does.
    static bool hardwareContextAvailable();

    // Creates the texture (linear filtering, clamped to the edge).
    void init();
    // Deletes the texture; the context must be current.
    void release();
    bool ready() const { return m_Texture != 0; }

    // Clears the whole backing (W x H device pixels) with the colour.
    static void clear(int32_t W, int32_t H, float r, float g, float b);
    // Draws the cx x cy frame (rows top first) into the viewport (x, y from
    // the bottom, in device pixels). The pixels are uploaded when upload is
    // set or the frame's size differs from the texture's.
    void draw(const uint8_t* pixels, int32_t cx, int32_t cy, int32_t vpX, int32_t vpY, int32_t vpCX, int32_t vpCY,
              bool upload);

private:
    GLuint m_Texture = 0;
    int32_t m_TexW = 0;
    int32_t m_TexH = 0;
};

class GLFrameSurface : public QOpenGLWidget {
public:
    // Called in every paint with the context current and the backing's size
    // in device pixels.
    using PaintFn = std::function<void(GLFrameQuad& quad, int32_t W, int32_t H)>;

    // Fills nothing by itself: the view keeps its geometry equal to its own.
    // Input passes through to the view.
    GLFrameSurface(QWidget* view, PaintFn paint);
    ~GLFrameSurface() override;

protected:
    void initializeGL() override;
    void paintGL() override;

private:
    PaintFn m_Paint;
    GLFrameQuad m_Quad;
};
