#pragma once

#include <cstdint>

class TQShader;

// The GL state cache. Drawing code changes the same few fixed-function
// states between draws; `glstate` keeps the last value sent to GL for each
// and skips a call whose value matches, sending the others at once.
//
// The cache is exact only while every change of these states goes through
// it: `reset` (through TQGLState::initialize, at the start of every render)
// puts GL and the cache back in step, and code that changes one of them
// directly leaves the cache stale until then.
//
// `force` makes DepthMask, FrontFace, PolygonOffset and BlendFunc reach GL
// even when they match (CullFace, Blend and DepthTest never consult it);
// `apply` and `reset` clear it. A NaN offset never matches, so it always
// reaches GL.
//
// Main (GL) thread only.
class TQGLStateManager {
public:
    bool force = false;
    int32_t shaderId = 0;    // unique id of the shader bound last through `shader`
    int32_t featureMask = 0; // the mask it was bound with
    uint8_t depthMask = 0;
    uint32_t frontFace = 0;
    bool cull = false;
    bool blend = false;
    bool depthTest = false;
    float offsetFactor = 0;
    float offsetUnits = 0;
    uint32_t sfactor = 0;
    uint32_t dfactor = 0;
    // State changes asked of the seven setters, sent or skipped (benchmarks
    // compare it with the calls that reached GL).
    uint64_t asked = 0;

    void DepthMask(unsigned char mask);
    void FrontFace(unsigned mode);
    void CullFace(bool enabled);
    void Blend(bool enabled);
    void DepthTest(bool enabled);
    void PolygonOffset(float factor, float units);
    void BlendFunc(unsigned s, unsigned d);

    // Sends a block (null: none, for callers that set states one by one) and
    // clears force.
    void apply(const struct TQGLState* block);
    // Binds the shader's variant for the mask and remembers both; never
    // skipped.
    void shader(TQShader& shader, int mask);
    // Sets GL to the frame's starting state and the cache to match it; the
    // remembered shader stays.
    void reset();
    void initialize();
    void clear();
    void debug() const;
};

extern TQGLStateManager glstate;

// A block of states a pass fills once and applies in one call. Unlike the
// manager's reset state, a new block has blending off.
struct TQGLState {
    uint32_t frontFace;
    bool depthMask;
    bool cull;
    bool blend;
    bool depthTest;
    float offsetFactor;
    float offsetUnits;
    uint32_t sfactor;
    uint32_t dfactor;

    // GL_CCW, depth writes, culling and depth test on, blending off, no
    // offset, GL_ONE and GL_ZERO.
    void init();
    void blendFunc(unsigned s, unsigned d);
    void apply() const;

    static void initialize();
    static void clearCurrentState();
    static void debug();
};
