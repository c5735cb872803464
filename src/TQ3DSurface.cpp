/*
 * Keeps render surfaces in a fixed table of records, each tying a GL framebuffer to the colour
 * textures and depth attachment that its type word asks for. init() empties the table, create()
 * takes the next record and returns a handle carrying its index, and a TQ3DSurface built from that
 * handle works on the record in place. Both create() and unsafeResize() build GL objects through
 * resize2(), while a screen surface adopts the framebuffer already bound. Binding with defaults
 * runs TQ3DSurface_bindPost, which puts GL into a known state and clears what the type asked for.
 * Operations leave their framebuffer bound, so the order of calls decides where later drawing
 * lands.
 */
#include "TQ3DSurface.h"

#include "TQ3DTexture.h"
#include "TQAssert.h"
#include "TQGL.h"
#include "TQGLState.h"
#include "tqvm/TQNativeError.h"

#include <cstdio>
#include <cstring>

// Records below s_count are in use; the rest must stay zeroed, which check() verifies.
TQ3DSurfaceImp TQ3DSurface::s_entries[TQ3DSurface::CAPACITY];
int TQ3DSurface::s_count = 0;

namespace {

const char* const kColorRenderbuffers = "Color render buffers aren't supported.  Did you mean TQ3DSurface::SCREEN?";

int kindOf(int type)
{
    return type & TQ3DSurface::KIND_MASK;
}

// Drops the stencil bit, so that a depth texture with stencil still compares equal to
// DEPTH_TEXTURE; hasStencil() answers for the bit itself.
int depthKindOf(int type)
{
    return type & TQ3DSurface::DEPTH_MASK & ~TQ3DSurface::STENCIL;
}

bool hasStencil(int type)
{
    return (type & TQ3DSurface::STENCIL) != 0;
}

// Tested from the largest count down, so the largest wins if several bits are set. With none set
// the answer is 1, even for a kind that makes no colour textures.
int colorCountOf(int type)
{
    if (type & TQ3DSurface::COLORS_5) return 5;
    if (type & TQ3DSurface::COLORS_4) return 4;
    if (type & TQ3DSurface::COLORS_3) return 3;
    if (type & TQ3DSurface::COLORS_2) return 2;
    return 1;
}

// Leaves clearMask and clearColor alone, so both survive a resize.
void storeFlags(TQ3DSurfaceImp* s, int width, int height, int type)
{
    s->clearColorFlag = (type & TQ3DSurface::CLEAR_COLOR) != 0;
    s->clearDepthFlag = (type & TQ3DSurface::CLEAR_DEPTH) != 0;
    s->bit8Flag = (type & TQ3DSurface::BIT8) != 0;
    s->width = width;
    s->height = height;
    s->type = type;
}

// Filters and edge wrap of a surface texture, which the caller has bound.
void setSampling(GLint filter)
{
    // The filter must be one without mipmaps: only level 0 exists, and GL's default minifying
    // filter would make the texture incomplete.
    TQ_GL(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter));
    TQ_GL(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter));
    TQ_GL(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE));
    TQ_GL(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE));
}

// A 2D texture of level 0 only, without data, owned by the texture pool and
// held by `slot`.
void makeTexture(TQHandle* slot, int width, int height, GLint filter, const TQ3DSurfaceFormat& f)
{
    GLuint name = 0;
    TQ_GL(glGenTextures(1, &name));
    TQ_GL(glBindTexture(GL_TEXTURE_2D, name));
    TQ_GL(glTexImage2D(GL_TEXTURE_2D, 0, (GLint)f.internalFormat, width, height, 0, f.format, f.type, nullptr));
    setSampling(filter);
    TQ3DTexture::assign(slot, TQ3DTexture::create2D(name, GL_TEXTURE_2D, width, height));
}

GLuint glNameOf(TQHandle texture)
{
    return TQ3DTexture(texture).getGLHandle();
}

void setDrawBuffers(int count)
{
    // Draw buffers are state of the bound framebuffer, so bind the surface first. A count of 2
    // sends shader outputs 0 and 1 to colour attachments 0 and 1; count must not exceed
    // MAX_COLORS.
    GLenum buffers[TQ3DSurface::MAX_COLORS];
    for (int i = 0; i < count; ++i) buffers[i] = GL_COLOR_ATTACHMENT0 + i;
    TQ_GL(glDrawBuffers(count, buffers));
}

// Clears colour and depth, and stencil where the surface has it, with depth
// writes on: a pass that turned them off must not keep its depth through the
// clear.
void clearBound(const TQ3DSurfaceImp* s)
{
    glstate.DepthMask(1);
    TQ_GL(glClearDepth(1.0));
    TQ_GL(glClearColor(s->clearColor.x, s->clearColor.y, s->clearColor.z, s->clearColor.w));
    // glClear respects the scissor box and the draw buffers, which is how clearRegion() limits
    // this clear and how gbufferReshape() can narrow it to one target.
    GLbitfield mask = GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT;
    if (hasStencil(s->type)) mask |= GL_STENCIL_BUFFER_BIT;
    TQ_GL(glClear(mask));
}

// Prints the known status values below the actual one, in the same decimal form, so that the log
// can be matched by eye before the program stops.
[[noreturn]] void framebufferBorked(const TQ3DSurfaceImp* s, int count, GLenum status)
{
    printf("color-texture-count: %d\n", count);
    printf("surface-type: %x\n", s->type);
    printf("status: %d\n", status);
    printf("%d\n", GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT);
    printf("%d\n", GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT);
    printf("%d\n", GL_FRAMEBUFFER_UNSUPPORTED);
    TQFatal_stop(__FILE__, __LINE__, __func__, "Assertion failed.", "Framebuffer borked");
}

} // namespace

// The code is the type's format field shifted down, and target is the colour texture's index,
// which matters only for 0x9 and 0xA. For example, 0x9 gives half floats to targets 0 and 4 and
// bytes to 1, 2 and 3. Zero and unlisted codes fall back to GL_RGB5.
TQ3DSurfaceFormat TQ3DSurface_format(int code, int target)
{
    switch (code) {
    case 0x1: return {GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_10_10_10_2};
    case 0x2: return {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT};
    case 0x4: return {GL_RGB16F, GL_RGB, GL_HALF_FLOAT};
    case 0x8: return {GL_RGB32F, GL_RGB, GL_FLOAT};
    // The g-buffer: normals and velocity in half floats, albedo, substance
    // and emissive in bytes.
    case 0x9:
        if (target == 0 || target == 4) return {GL_RGB16F, GL_RGB, GL_HALF_FLOAT};
        return {GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE};
    case 0xA:
        if (target < 2) return {GL_RGB32F, GL_RGB, GL_FLOAT};
        return {GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE};
    case 0xC: return {GL_RGB5_A1, GL_RGBA, GL_UNSIGNED_INT};
    case 0xD: return {GL_R32F, GL_RED, GL_FLOAT};
    case 0xE: return {GL_R16F, GL_RED, GL_HALF_FLOAT};
    default: return {GL_RGB5, GL_RGB, GL_UNSIGNED_INT};
    }
}

TQ3DSurface::TQ3DSurface(TQHandle handle)
{
    // Points at the table record rather than copying it, so surfaces made from one handle see each
    // other's changes.
    m_surface = &s_entries[handle.resolveAs(TYPE, "Expecting a surface handle")];
}

// ---------------------------------------------------------------------------
// The table

void TQ3DSurface::init()
{
    // An all-zero record has to read as unused: check() expects a null handle and framebuffer 0
    // there.
    memset((void*)s_entries, 0, sizeof(s_entries));
    s_count = 0;
}

TQHandle TQ3DSurface::create(int width, int height, int type)
{
    if (s_count >= CAPACITY) throw "Exceeded surface count";
    // Refused before a record is taken or a GL object made, so a refused
    // surface leaves nothing behind.
    if (kindOf(type) == COLOR_RENDERBUFFERS) throw kColorRenderbuffers;
    int index = s_count;
    TQ3DSurfaceImp* s = &s_entries[index];
    memset((void*)s, 0, sizeof(*s));
    s_count++;

    // The mask is worked out once here and used by each later binding with defaults; a resize does
    // not recompute it.
    if (type & CLEAR_DEPTH) s->clearMask |= GL_DEPTH_BUFFER_BIT;
    if (type & CLEAR_COLOR) s->clearMask |= GL_COLOR_BUFFER_BIT;
    if (hasStencil(type)) s->clearMask |= GL_STENCIL_BUFFER_BIT;

    if (kindOf(type) == SCREEN) {
        // The platform's framebuffer is cleared whole on every binding with
        // defaults, whatever the type says.
        s->clearMask |= GL_DEPTH_BUFFER_BIT | GL_COLOR_BUFFER_BIT;
        storeFlags(s, width, height, type);
        // Whatever framebuffer is bound now becomes the screen's. resize2() leaves its own
        // framebuffer bound, so the platform's must be bound again before a screen surface is
        // created after another surface.
        GLint bound = 0;
        TQ_GL(glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound));
        s->framebuffer = (uint32_t)bound;
        printf("TQ3DSurface::create Created surface with FBO: %d\n", bound);
    } else {
        resize2(s, width, height, type);
    }
    s->handle = TQHandle::alloc(TYPE, index);
    return s->handle;
}

// Expects a record that holds no attachments: it overwrites the framebuffer and renderbuffer names
// without deleting old ones, so unsafeResize() releases them first. The new framebuffer is still
// bound on return.
void TQ3DSurface::resize2(TQ3DSurfaceImp* s, int width, int height, int type)
{
    int kind = kindOf(type);
    if (kind == COLOR_RENDERBUFFERS) throw kColorRenderbuffers;
    storeFlags(s, width, height, type);
    int count = colorCountOf(type);
    GLint filter = (type & NEAREST) ? GL_NEAREST : GL_LINEAR;
    int code = (type & FORMAT_MASK) >> FORMAT_SHIFT;
    int depthKind = depthKindOf(type);

    if (kind == COLOR_TEXTURES)
        for (int i = 0; i < count; ++i)
            makeTexture(&s->colorTextures[i], width, height, filter, TQ3DSurface_format(code, i));
    if (depthKind == DEPTH_TEXTURE) {
        // With stencil, both parts share one packed texture, which is why it goes to the combined
        // attachment point further down.
        TQ3DSurfaceFormat depth = hasStencil(type)
                                      ? TQ3DSurfaceFormat{GL_DEPTH32F_STENCIL8, GL_DEPTH_STENCIL,
                                                          GL_FLOAT_32_UNSIGNED_INT_24_8_REV}
                                      : TQ3DSurfaceFormat{GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT};
        makeTexture(&s->depthTexture, width, height, filter, depth);
    }

    GLuint framebuffer = 0;
    TQ_GL(glGenFramebuffers(1, &framebuffer));
    TQ_GL(glBindFramebuffer(GL_FRAMEBUFFER, framebuffer));

    switch (depthKind) {
    case DEPTH_TEXTURE:
        TQ_GL(glFramebufferTexture2D(GL_FRAMEBUFFER, hasStencil(type) ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT,
                                     GL_TEXTURE_2D, glNameOf(s->depthTexture), 0));
        break;
    case DEPTH_EMPTIED:
        // Attaching renderbuffer 0 leaves the depth attachment point empty.
        TQ_GL(glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0));
        s->depthRenderbuffer = 0;
        break;
    case DEPTH_RENDERBUFFER: {
        GLuint rb = 0;
        TQ_GL(glGenRenderbuffers(1, &rb));
        TQ_GL(glBindRenderbuffer(GL_RENDERBUFFER, rb));
        TQ_GL(glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT, width, height));
        TQ_GL(glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, rb));
        s->depthRenderbuffer = rb;
        break;
    }
    default: break;
    }

    if (kind == COLOR_TEXTURES)
        for (int i = 0; i < count; ++i)
            TQ_GL(glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_TEXTURE_2D,
                                         glNameOf(s->colorTextures[i]), 0));
    setDrawBuffers(count);

    // An EXTERNAL surface has no colour texture yet, so completeness cannot be demanded here;
    // bindCubeMapFace() can attach one later.
    if (kind != EXTERNAL) {
        GLenum status = TQ_GL(glCheckFramebufferStatus(GL_FRAMEBUFFER));
        if (status != GL_FRAMEBUFFER_COMPLETE) framebufferBorked(s, count, status);
    }
    s->colorCount = count;
    s->framebuffer = framebuffer;
}

// Returns null when the table is consistent, otherwise the text of the first rule found broken. It
// changes nothing.
const char* TQ3DSurface::check()
{
    if (s_count < 0 || s_count > CAPACITY) return "count out of range";
    for (int i = 0; i < CAPACITY; ++i) {
        const TQ3DSurfaceImp& s = s_entries[i];
        if (i >= s_count) {
            if (s.handle != TQHandle::null || s.framebuffer != 0) return "record beyond the count in use";
            continue;
        }
        if (s.handle == TQHandle::null || !s.handle.isValid()) return "record without a live handle";
        if (s.handle.getType() != TYPE || *s.handle != i) return "record handle does not lead back to it";
        bool screen = kindOf(s.type) == SCREEN;
        int depthKind = depthKindOf(s.type);
        if (screen) {
            if (s.colorCount != 0 || s.depthRenderbuffer != 0 || s.depthTexture != TQHandle::null)
                return "screen surface owns attachments";
        } else {
            if (s.framebuffer == 0) return "surface without a framebuffer";
            if (s.colorCount != colorCountOf(s.type)) return "colour count differs from the type";
            if ((s.depthTexture != TQHandle::null) != (depthKind == DEPTH_TEXTURE))
                return "depth texture differs from the type";
            if ((s.depthRenderbuffer != 0) != (depthKind == DEPTH_RENDERBUFFER))
                return "depth renderbuffer differs from the type";
        }
        bool makesColors = kindOf(s.type) == COLOR_TEXTURES;
        // A slot must be filled exactly when the type makes it: with two colour textures, slots 0
        // and 1 hold handles and the others are null. Kinds that make none must have every slot
        // null, although colorCount may be 1.
        for (int c = 0; c < MAX_COLORS; ++c)
            if ((s.colorTextures[c] != TQHandle::null) != (makesColors && c < s.colorCount))
                return "colour textures differ from the targets";
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Operations

void TQ3DSurface::unsafeResize(int width, int height)
{
    // The surface's handle, clear colour and clear mask survive, but contents are lost and the
    // textures are new, so handles taken earlier from getColorTexture() must be fetched again.
    TQ3DSurfaceImp* s = m_surface;
    // The platform owns the screen's framebuffer, so only the recorded size changes, which the
    // next binding with defaults uses as its viewport.
    if (kindOf(s->type) == SCREEN) {
        s->width = width;
        s->height = height;
        return;
    }
    for (TQHandle& colour : s->colorTextures)
        if (colour != TQHandle::null) TQ3DTexture::assign(&colour, TQHandle::null);
    if (s->depthTexture != TQHandle::null) TQ3DTexture::assign(&s->depthTexture, TQHandle::null);
    if (s->framebuffer) TQ_GL(glDeleteFramebuffers(1, &s->framebuffer));
    if (s->depthRenderbuffer) TQ_GL(glDeleteRenderbuffers(1, &s->depthRenderbuffer));
    s->framebuffer = 0;
    s->depthRenderbuffer = 0;
    resize2(s, width, height, s->type);
}

// Takes the size separately from the record because a cube map level can be smaller than the
// surface.
void TQ3DSurface_bindPost(const TQ3DSurfaceImp* s, int width, int height)
{
    TQ_GL(glViewport(0, 0, width, height));
    TQ_GL(glClearDepth(1.0));
    TQ_GL(glClearStencil(0));
    TQ_GL(glClearColor(s->clearColor.x, s->clearColor.y, s->clearColor.z, s->clearColor.w));
    TQ_GL(glEnable(GL_TEXTURE_2D));
    TQ_GL(glEnable(GL_TEXTURE_CUBE_MAP));
    // Depth, culling and winding go through the cache, so the next state
    // block applied after a binding knows what GL holds.
    glstate.DepthMask(1);
    glstate.DepthTest(true);
    TQ_GL(glDepthFunc(GL_LEQUAL));
    TQ_GL(glEnable(GL_POLYGON_OFFSET_FILL));
    glstate.FrontFace(GL_CCW);
    glstate.CullFace(true);
    // Must follow the clear values and DepthMask(1), since glClear leaves depth untouched while
    // depth writes are off. A zero mask keeps the previous contents.
    if (s->clearMask) TQ_GL(glClear(s->clearMask));
    if (hasStencil(s->type)) {
        TQ_GL(glEnable(GL_STENCIL_TEST));
        // The test always passes and keeps the stored values, so stencil has no effect until a
        // pass sets its own function.
        TQ_GL(glStencilFunc(GL_ALWAYS, 0, 0xFF));
        TQ_GL(glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP));
        TQ_GL(glStencilMask(0xFF));
    } else {
        TQ_GL(glDisable(GL_STENCIL_TEST));
    }
}

void TQ3DSurface::bind(bool defaults)
{
    // Without defaults only the framebuffer changes: viewport, depth state and contents stay as
    // they were.
    TQ_GL(glBindFramebuffer(GL_FRAMEBUFFER, m_surface->framebuffer));
    if (defaults) TQ3DSurface_bindPost(m_surface, m_surface->width, m_surface->height);
}

void TQ3DSurface::bindCubeMapFace(TQHandle& cubeTexture, int face, int level)
{
    // Checked before any GL call, so a refused face leaves the binding alone; the level limit also
    // keeps the shifts below within an int's width.
    if (face < 0 || face > 5 || level < 0 || level > 30)
        TQ_RAISE("TQ3DSurface::bindCubeMapFace face %d level %d out of range", face, level);
    TQ_GL(glBindFramebuffer(GL_FRAMEBUFFER, m_surface->framebuffer));
    TQ_GL(glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_CUBE_MAP_POSITIVE_X + face,
                                 glNameOf(cubeTexture), level));
    // The viewport covers the level drawn to, not level 0.
    int w = m_surface->width >> level, h = m_surface->height >> level;
    // A 256-wide surface at level 3 gets a viewport 32 wide; at level 9 the shift gives 0, which
    // is raised to 1.
    TQ3DSurface_bindPost(m_surface, w > 0 ? w : 1, h > 0 ? h : 1);
}

void TQ3DSurface::clear()
{
    TQ_GL(glBindFramebuffer(GL_FRAMEBUFFER, m_surface->framebuffer));
    clearBound(m_surface);
}

void TQ3DSurface::clearRegion(int x, int y, int width, int height)
{
    TQ_GL(glBindFramebuffer(GL_FRAMEBUFFER, m_surface->framebuffer));
    TQ_GL(glEnable(GL_SCISSOR_TEST));
    TQ_GL(glScissor(x, y, width, height));
    clearBound(m_surface);
    // Scissoring ends up off whatever it was before, so a caller using its own scissor box must
    // enable it again.
    TQ_GL(glDisable(GL_SCISSOR_TEST));
}

void TQ3DSurface::gbufferReshape(int mode)
{
    TQ_GL(glBindFramebuffer(GL_FRAMEBUFFER, m_surface->framebuffer));
    // Mode 1 directs drawing to colour attachment 3 alone; other modes restore all of the
    // surface's targets. The choice stays with the framebuffer across bindings until changed.
    if (mode == 1) {
        TQ_GL(glDrawBuffer(GL_COLOR_ATTACHMENT3));
        return;
    }
    setDrawBuffers(m_surface->colorCount);
}

void TQ3DSurface::setClearColor(const vec3& c)
{
    // Only recorded here; GL receives it at the next clear or binding with defaults.
    m_surface->clearColor = vec4(c.x, c.y, c.z, 1.0f);
}

void TQ3DSurface::setClearColor(const vec4& c)
{
    m_surface->clearColor = c;
}

TQHandle TQ3DSurface::getColorTexture(int index) const
{
    // Null also comes back for a valid index whose texture the surface's type does not make.
    return index >= 0 && index < MAX_COLORS ? m_surface->colorTextures[index] : TQHandle::null;
}
