#pragma once

#include "TQHandle.h"
#include "math/matrix.h"

#include <cstdint>

// Render surfaces (handle type 3): an OpenGL framebuffer with up to five
// colour textures, a depth texture or renderbuffer, a clear colour and a
// clear mask. Every render target of the engine is one, the window included.
// One integer of type bits, given at creation, decides everything about a
// surface:
//
//   0x000F  depth: bit 2 (STENCIL) adds stencil; the kind without it is
//           0 none, 1 a depth renderbuffer, 2 a depth texture (32F, or
//           32F with 8-bit stencil), 3 the attachment point emptied
//   0x00F0  kind: SCREEN adopts an existing framebuffer and owns nothing;
//           0x10 (colour renderbuffers) is refused; COLOR_TEXTURES makes its
//           colour textures; EXTERNAL has its colour attached later by the
//           caller (bindCubeMapFace) and is not checked for completeness
//   0x0100  recorded only
//   0x0200  CLEAR_DEPTH and 0x0400 CLEAR_COLOR when bound with defaults
//   0xF000  colour count 2, 3, 4, 5 (the highest set bit wins; none: 1)
//   0x10000 NEAREST filtering of colour and depth textures (else linear)
//   0xF00000 the colour format code (TQ3DSurface_format)
//
// s_entries holds CAPACITY records handed out in order by create and never
// returned; records at s_count and beyond are all zeroes. A record's handle
// has type 3 and the record index as its value; GL objects are remade only by
// unsafeResize, under the same handle.
//
// Invariants (walked by TQ3DSurface::check): every record below s_count has
// a live handle resolving to it; a SCREEN record owns no texture or
// renderbuffer and has colour count 0; another record has a framebuffer,
// colour count 1 to 5, colour textures exactly for its targets when it makes
// them (none otherwise), a depth texture exactly for depth kind 2 and a
// renderbuffer exactly for kind 1.
//
// Only the thread that owns the GL context uses surfaces.
struct TQ3DSurfaceImp {
    TQHandle handle;
    int32_t width;
    int32_t height;
    int32_t type;
    uint32_t framebuffer;       // for SCREEN the adopted name of the platform's
    uint32_t depthRenderbuffer; // depth kind 1 only
    uint32_t clearMask;         // GL clear bits of a binding with defaults
    int32_t colorCount;         // 1 to 5; 0 for SCREEN
    TQHandle colorTextures[5];  // null where there is no such target
    TQHandle depthTexture;      // null for a renderbuffer or no depth
    vec4 clearColor;
    uint8_t clearColorFlag;     // copies of 0x400, 0x200 and 0x100; binding
    uint8_t clearDepthFlag;     // uses the clear mask, not these
    uint8_t bit8Flag;
};

class TQ3DSurface {
public:
    static constexpr int TYPE = TQHandle::TYPE_SURFACE;
    static constexpr int CAPACITY = 128;
    static constexpr int MAX_COLORS = 5;

    enum : int {
        DEPTH_MASK = 0xF,
        STENCIL = 0x4,
        DEPTH_NONE = 0,
        DEPTH_RENDERBUFFER = 1,
        DEPTH_TEXTURE = 2,
        DEPTH_EMPTIED = 3,
        KIND_MASK = 0xF0,
        SCREEN = 0x00,
        COLOR_RENDERBUFFERS = 0x10,
        COLOR_TEXTURES = 0x20,
        EXTERNAL = 0x30,
        BIT8 = 0x100,
        CLEAR_DEPTH = 0x200,
        CLEAR_COLOR = 0x400,
        COLORS_2 = 0x1000,
        COLORS_3 = 0x2000,
        COLORS_4 = 0x4000,
        COLORS_5 = 0x8000,
        NEAREST = 0x10000,
        FORMAT_SHIFT = 20,
        FORMAT_MASK = 0xF00000,
    };

    static TQ3DSurfaceImp s_entries[CAPACITY];
    static int s_count;

    // Resolves the handle (a stale one or another type raises) and keeps the
    // record's address.
    explicit TQ3DSurface(TQHandle handle);

    static void init();
    // A new surface of the type bits. Throws the plain text "Exceeded
    // surface count" when the table is full and the plain text for kind 0x10
    // (below) before taking a record; an incomplete framebuffer is fatal.
    static TQHandle create(int width, int height, int type);
    // Builds the GL objects of a record that is not SCREEN from its type
    // bits.
    static void resize2(TQ3DSurfaceImp* surface, int width, int height, int type);
    // Null when the table keeps its invariants, else the broken rule. For
    // tests.
    static const char* check();

    // Rebuilds at a new size with the stored type: new textures under the
    // same handle, so texture handles fetched before name the old ones.
    void unsafeResize(int width, int height);
    // Binds the framebuffer; with defaults it then sets the viewport to the
    // surface, the clear values, depth writes and test, culling and winding
    // (through the GL state cache), clears by the clear mask and sets the
    // stencil test.
    void bind(bool defaults);
    // Attaches one face and mip level of a cube texture as colour target 0 and
    // binds with defaults, the viewport the size of that level.
    void bindCubeMapFace(TQHandle& cubeTexture, int face, int level);
    // Clears colour and depth (and stencil) of the whole framebuffer, or of a
    // rectangle, whatever the clear mask; the viewport stays.
    void clear();
    void clearRegion(int x, int y, int width, int height);
    // Mode 1 draws only to target 3 (a g-buffer's emissive); any other mode
    // to every target.
    void gbufferReshape(int mode);
    void setClearColor(const vec3& colour);
    void setClearColor(const vec4& colour);
    TQHandle getColorTexture(int index) const;
    TQHandle getDepthTexture() const { return m_surface->depthTexture; }
    int getWidth() const { return m_surface->width; }
    int getHeight() const { return m_surface->height; }
    // Re-adopts the platform's framebuffer into a SCREEN surface.
    void setFBO(int framebuffer) { m_surface->framebuffer = (uint32_t)framebuffer; }
    TQ3DSurfaceImp* imp() const { return m_surface; }

private:
    TQ3DSurfaceImp* m_surface;
};

// The defaults a binding applies, the viewport width x height (a mip level
// of the surface for bindCubeMapFace).
void TQ3DSurface_bindPost(const TQ3DSurfaceImp* surface, int width, int height);

// The colour target i of format code `code`: internal format, then the
// format and type its allocation names.
struct TQ3DSurfaceFormat {
    uint32_t internalFormat;
    uint32_t format;
    uint32_t type;
};
TQ3DSurfaceFormat TQ3DSurface_format(int code, int target);
