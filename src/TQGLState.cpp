/*
 * Passes depth, culling, blending and offset state on to GL, leaving out requests that match the
 * remembered value unless force makes them go through. A setter counts the request, compares it
 * with its cached field, and on a difference sends the GL call and stores the new value. A
 * TQGLState block takes the same path: its apply hands the fields to the setters of the one shared
 * glstate. reset must run before the setters are used, since the starting field values say nothing
 * about what GL holds.
 */
#include "TQGLState.h"

#include "TQGL.h"
#include "TQShader.h"

#include <cstdio>

TQGLStateManager glstate;

// ---------------------------------------------------------------------------
// The manager

void TQGLStateManager::DepthMask(unsigned char mask)
{
    asked++;
    if (!force && mask == depthMask) return;
    TQ_GL(glDepthMask(mask));
    // Stored after the checked call, so if a fatal hook throws, the cache still holds the old
    // value.
    depthMask = mask;
}

void TQGLStateManager::FrontFace(unsigned mode)
{
    asked++;
    if (!force && mode == frontFace) return;
    TQ_GL(glFrontFace(mode));
    frontFace = mode;
}

namespace {

void setCapability(GLenum capability, bool enabled)
{
    if (enabled)
        TQ_GL(glEnable(capability));
    else
        TQ_GL(glDisable(capability));
}

} // namespace

void TQGLStateManager::CullFace(bool enabled)
{
    asked++;
    if (enabled == cull) return;
    cull = enabled;
    setCapability(GL_CULL_FACE, enabled);
}

void TQGLStateManager::Blend(bool enabled)
{
    asked++;
    if (enabled == blend) return;
    blend = enabled;
    setCapability(GL_BLEND, enabled);
}

void TQGLStateManager::DepthTest(bool enabled)
{
    asked++;
    if (enabled == depthTest) return;
    depthTest = enabled;
    setCapability(GL_DEPTH_TEST, enabled);
}

void TQGLStateManager::PolygonOffset(float factor, float units)
{
    asked++;
    // Written as equality so that a NaN, equal to nothing, always reaches GL.
    if (!force && factor == offsetFactor && units == offsetUnits) return;
    offsetFactor = factor;
    offsetUnits = units;
    TQ_GL(glPolygonOffset(factor, units));
}

void TQGLStateManager::BlendFunc(unsigned s, unsigned d)
{
    asked++;
    // The factors are cached as a pair: with GL_ONE, GL_ZERO remembered, asking for GL_ONE, GL_ONE
    // sends both again.
    if (!force && s == sfactor && d == dfactor) return;
    sfactor = s;
    dfactor = d;
    TQ_GL(glBlendFunc(s, d));
}

void TQGLStateManager::apply(const TQGLState* block)
{
    if (block) {
        DepthMask(block->depthMask);
        FrontFace(block->frontFace);
        CullFace(block->cull);
        Blend(block->blend);
        DepthTest(block->depthTest);
        PolygonOffset(block->offsetFactor, block->offsetUnits);
        BlendFunc(block->sfactor, block->dfactor);
    }
    // Cleared for a null block too, so callers that set states one by one end a forced run with
    // apply(nullptr).
    force = false;
}

void TQGLStateManager::shader(TQShader& s, int mask)
{
    s.bind(mask);
    shaderId = s.getUniqueId();
    featureMask = mask;
}

void TQGLStateManager::reset()
{
    TQ_GL(glClearDepth(1.0));
    TQ_GL(glClearColor(0, 0, 0, 1));
    // Texture targets are capabilities only in a compatibility context; a core profile answers
    // GL_INVALID_ENUM, which TQ_GL makes fatal.
    TQ_GL(glEnable(GL_TEXTURE_2D));
    TQ_GL(glEnable(GL_TEXTURE_CUBE_MAP));
    TQ_GL(glEnable(GL_TEXTURE_3D));
    TQ_GL(glDepthMask(GL_TRUE));
    TQ_GL(glEnable(GL_DEPTH_TEST));
    TQ_GL(glEnable(GL_BLEND));
    TQ_GL(glDepthFunc(GL_LEQUAL));
    TQ_GL(glEnable(GL_POLYGON_OFFSET_FILL));
    TQ_GL(glPolygonOffset(0, 0));
    TQ_GL(glBlendFunc(GL_ONE, GL_ZERO));
    TQ_GL(glFrontFace(GL_CCW));
    TQ_GL(glEnable(GL_CULL_FACE));
    TQ_GL(glBindBuffer(GL_ARRAY_BUFFER, 0));
    TQ_GL(glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0));
    // These values must mirror the calls above. If blend were left false here, Blend(false) would
    // return early while GL went on blending.
    depthMask = 1;
    depthTest = true;
    blend = true;
    cull = true;
    frontFace = GL_CCW;
    sfactor = GL_ONE;
    dfactor = GL_ZERO;
    offsetFactor = 0;
    offsetUnits = 0;
    force = false;
}

void TQGLStateManager::initialize()
{
    reset();
    clear();
}

void TQGLStateManager::clear() {}

void TQGLStateManager::debug() const
{
    puts("TQGLStateManager");
    printf("\tdepth-mask: %d\n", depthMask);
    printf("\tfront-face: %d\n", frontFace);
    printf("\tcull-face: %d\n", cull);
    printf("\tblend: %d\n", blend);
    printf("\tdepth-test: %d\n", depthTest);
    printf("\tfactor: %f\n", offsetFactor);
    printf("\tunits: %f\n", offsetUnits);
    printf("\tsfactor: %d\n", sfactor);
    printf("\tdfactor: %d\n", dfactor);
}

// ---------------------------------------------------------------------------
// Blocks

void TQGLState::init()
{
    // Applied straight after a reset, this block sends one call, glDisable(GL_BLEND), because the
    // other values already match.
    frontFace = GL_CCW;
    depthMask = true;
    cull = true;
    blend = false;
    depthTest = true;
    offsetFactor = 0;
    offsetUnits = 0;
    sfactor = GL_ONE;
    dfactor = GL_ZERO;
}

void TQGLState::blendFunc(unsigned s, unsigned d)
{
    // Sets the factors only; after init, blending stays off until blend is set as well.
    sfactor = s;
    dfactor = d;
}

void TQGLState::apply() const
{
    glstate.apply(this);
}

void TQGLState::initialize()
{
    glstate.initialize();
}

void TQGLState::clearCurrentState()
{
    glstate.clear();
}

void TQGLState::debug()
{
    glstate.debug();
}
