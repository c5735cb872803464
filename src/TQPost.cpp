// Bloom: the finished scene's bright parts, spread over five ever smaller
// levels with a separable blur, added back to the scene in the target.

#include "TQPipeline.h"

#include "TQ3DSurface.h"
#include "TQCamera.h"
#include "TQGL.h"
#include "TQGLState.h"
#include "TQShader.h"
#include "TQStringMap.h"

TQHandle s_bloom_tex_array[10];

namespace {

constexpr int kLevels = 5;
constexpr int kLevelType = 0x100623; // one RGB10_A2 target, no depth, linear, cleared

// A level of a small render would be 0 pixels wide, which no framebuffer can
// be: every level keeps at least one pixel.
int levelSide(int side, int level)
{
    int s = side >> level;
    return s > 0 ? s : 1;
}

TQShader bindShader(const char* path)
{
    TQShader shader(TQShader::load(path));
    shader.bind(0);
    return shader;
}

} // namespace

void TQPost_init(TQHandle window, int width, int height)
{
    (void)window;
    for (int i = 0; i < kLevels; i++) {
        for (int partner = 0; partner < 2; partner++) {
            TQHandle h = TQ3DSurface::create(levelSide(width, i), levelSide(height, i), kLevelType);
            TQ3DSurface(h).setClearColor(vec3(0.0f, 1.0f, 0.0f));
            s_bloom_tex_array[i + partner * kLevels] = h;
        }
    }
}

void TQPost_resize(TQHandle window, int width, int height)
{
    (void)window;
    for (int i = 0; i < kLevels; i++) {
        TQ3DSurface(s_bloom_tex_array[i]).unsafeResize(levelSide(width, i), levelSide(height, i));
        TQ3DSurface(s_bloom_tex_array[i + kLevels]).unsafeResize(levelSide(width, i), levelSide(height, i));
    }
}

void TQPost_preRender() {}

void TQPost_apply(TQHandle source, TQHandle target)
{
    TQGLState block;
    block.init();
    block.depthTest = false;
    block.depthMask = false;
    block.cull = false;
    block.apply();

    TQCamera camera(TQCamera::getActive());
    float exposure = camera.getExposure();
    float threshold = camera.getBloomThreshold();
    float intensity = camera.getBloomIntensity();

    const int t_texture = TQStringMap::fetchId("t_texture");
    const int u_offset = TQStringMap::fetchId("u_offset");
    TQHandle* A = s_bloom_tex_array;
    TQHandle* B = s_bloom_tex_array + kLevels;

    // Down the chain: level 0 keeps what is above the threshold, each level
    // below is a filtered half-size copy of the one above.
    for (int i = 0; i < kLevels; i++) {
        TQ3DSurface(A[i]).bind(true);
        TQShader shader = bindShader(i == 0 ? "/tqengine/pipeline/post_bloom_highpass.shader"
                                            : "/tqengine/pipeline/fullscreen.shader");
        shader.setTexture(t_texture, TQ3DSurface(i == 0 ? source : A[i - 1]).getColorTexture(0));
        shader.setFloatUniform(TQStringMap::fetchId("u_threshold"), threshold);
        shader.setFloatUniform(TQStringMap::fetchId("u_exposure"), exposure);
        drawFullScreenQuad(shader);
    }

    TQShader blur = bindShader("/tqengine/pipeline/post_bloom_blur.shader");
    static const float coefficients[3] = {0.3125f, 0.375f, 0.3125f};
    blur.setFloatArrayUniform(TQStringMap::fetchId("u_coefficients"), coefficients, 3);
    for (int i = 0; i < kLevels; i++) {
        TQ3DSurface from(A[i]);
        TQ3DSurface(B[i]).bind(true);
        blur.setTexture(t_texture, from.getColorTexture(0));
        blur.setVec2Uniform(u_offset, vec2(1.2f / (float)from.getWidth(), 0.0f));
        drawFullScreenQuad(blur);
    }
    for (int i = 0; i < kLevels; i++) {
        TQ3DSurface from(B[i]);
        TQ3DSurface(A[i]).bind(true);
        blur.setTexture(t_texture, from.getColorTexture(0));
        blur.setVec2Uniform(u_offset, vec2(0.0f, 1.2f / (float)from.getHeight()));
        drawFullScreenQuad(blur);
    }

    // The resolve covers the whole target, so the clear colour set here never
    // shows; it marks that a resolve has happened.
    TQ3DSurface out(target);
    out.bind(true);
    out.setClearColor(vec3(0.0f, 0.25f, 0.0f));
    TQShader resolve = bindShader("/tqengine/pipeline/post_bloom_resolve.shader");
    resolve.setFloatUniform(TQStringMap::fetchId("u_bloom_intensity"), intensity);
    resolve.setFloatUniform(TQStringMap::fetchId("u_exposure"), exposure);
    resolve.setVec2Uniform(TQStringMap::fetchId("u_pixel_size"),
                           vec2((float)(1.0 / out.getWidth()), (float)(1.0 / out.getHeight())));
    resolve.setTexture(TQStringMap::fetchId("t_texture0"), TQ3DSurface(source).getColorTexture(0));
    static const char* const levels[kLevels] = {"t_texture1", "t_texture2", "t_texture3", "t_texture4",
                                                "t_texture5"};
    for (int i = 0; i < kLevels; i++)
        resolve.setTexture(TQStringMap::fetchId(levels[i]), TQ3DSurface(A[i]).getColorTexture(0));
    drawFullScreenQuad(resolve);
}
