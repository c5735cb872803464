#pragma once

// Light probes (handle type 10): a component on an entity that captures the
// light around its entity's position.
//
// - A specular probe (mode 1) renders the scene into a 64 x 64 cube map of
//   its own, made on its first capture and referenced until it is deleted.
// - A diffuse probe (modes 0 and 2) renders six 8 x 8 views into its row of
//   tiles of the shared capture atlas; the projection pass turns every row
//   of the atlas into nine RGB spherical-harmonic coefficients, one row of
//   the SH texture per SH slot. Each frame every ready diffuse probe adds a
//   cube-shaped volume, clipped at the near plane, drawn additively over the
//   g-buffer; meshes sample the SH row of the nearest one.
//
// Probes are captured only when dirty: on creation, when they move, come back
// from being inactive, change mode, sample mode or colours, or are asked to
// (generate). A capture draws all six faces in one frame and makes the probe
// ready.
//
// Table: s_entries[0 .. s_count - 1] in use, dense, in creation order, each
// own handle's value being its index (compacted by update). SH slots come
// from s_sh_sequence; a diffuse probe keeps its slot until it is deleted,
// also across mode changes. Invariants (walked by TQLightProbe::check): the
// component table's; a record holds a slot in 0..511 or -1, no two records
// hold the same slot; a ready probe of mode 0 or 2 holds a slot and a ready
// probe of mode 1 holds a cube map.
//
// Main thread only; captures call the frame pipeline from inside the frame
// render.

#include "TQHandle.h"
#include "math/matrix.h"

#include <cstdint>

struct TQCameraSettings;

struct TQLightProbeImp {
    TQHandleDependencyPair pair; // own handle (type 10), entity
    TQHandle cubeMap;            // specular captures; referenced; null until the first
    int8_t sizeLog2;             // capture surface of 2^sizeLog2 pixels
    uint8_t alive;               // the entity was active at the last update
    uint8_t ready;               // the capture is complete
    uint8_t dirty;               // must be captured again
    int8_t maxMipLevel;          // of the cube map, when it is made
    vec3 position;               // the entity's world translation at the last update
    vec2 uv;                     // the probe's texel in the SH texture
    int32_t shSlot;              // row of the SH texture and the atlas; -1: none
    float radius;                // half-size of the volume cube
    uint8_t mode;                // MODE_*
    uint8_t sampleMode;          // SAMPLE_*
    vec3 groundColor;
    vec3 skyColor;
    float intensity;             // multiplier of the volume's light
};

// One vertex of a diffuse volume; the last 12 bytes pad the stride.
struct TQLightProbeDiffuseVertex {
    vec3 position; // view space       "a_pos" .xyz
    float v;       // SH texture row    "a_pos" .w
    vec3 center;   // probe position    "a_center" .xyz
    float invRadius; //                 "a_center" .w
    float intensity; //                 "a_intensity"
    float unused[3];
};
static_assert(sizeof(TQLightProbeDiffuseVertex) == 48, "the probe volume stride is 48 bytes");

struct TQLightProbeProfile {
    TQHandle cubeMap;
};

// Nine RGB coefficients in the order of TQSphericalHarmonics::BAND_TO_LM.
struct TQLightProbeCoeffs {
    float rgb[9][3];
};

// A free list of n slots: alloc takes the lowest released-last slot first,
// release puts one back. n is at most MAX.
class TQSequence {
public:
    static constexpr int MAX = 512;
    explicit TQSequence(int n) : m_count(n) { reset(); }
    void reset();
    // -1 when every slot is taken.
    int alloc();
    // -1 is ignored.
    void release(int slot);

private:
    int m_count;
    int m_head;
    int m_next[MAX];
};

class TQLightProbe {
public:
    static constexpr int TYPE = TQHandle::TYPE_LIGHT_PROBE;
    static constexpr int MAX_LIGHT_PROBES = 512;
    static constexpr int MAX_DIFFUSE_VERTICIES = 36864;
    static constexpr int VOLUME_CAPACITY = 72;
    static constexpr int TILE = 8;         // side of an atlas tile, texels
    static constexpr int SH_COLUMNS = 16;  // SH texture width
    static constexpr int SH_ROWS = 512;    // SH texture height, one row per slot
    static constexpr int SPECULAR_SIZE_LOG2 = 6;

    enum : uint8_t { MODE_DIFFUSE = 0, MODE_SPECULAR = 1, MODE_DIFFUSE_SKYBOX = 2 };
    enum : uint8_t { SAMPLE_DEFAULT = 0, SAMPLE_SKY_GROUND = 1 };

    static TQLightProbeImp s_entries[MAX_LIGHT_PROBES];
    static int s_count;
    static TQSequence s_sh_sequence;
    static TQHandle s_dynamic_specular[SPECULAR_SIZE_LOG2 + 1];
    static TQHandle s_black_specular_h;
    static TQHandle s_cubemap_surface_h;
    static TQHandle s_sh_surface_h;
    static TQHandle s_sh_gen_texture_h;
    static TQHandle s_mesh_cube_h;
    static TQHandle s_shader_skyground_h;
    static bool s_initialised;
    static TQLightProbeDiffuseVertex s_diffuse_cube_verticies[MAX_DIFFUSE_VERTICIES];
    static int s_diffuse_vertex_count;

    explicit TQLightProbe(TQHandle handle);
    explicit TQLightProbe(TQLightProbeImp* imp) : m_imp(imp) {}

    static void init();
    static TQHandle create(TQHandle entity);
    static void update();
    static void render(const mat4a& view, float near);
    static void renderProbes(TQHandle gbuffer, vec3& eye, const mat4& reverseMatrix,
                             const mat4& projection, const mat4a& view);
    static void regenerateSHCoeffs();
    // v of the nearest ready diffuse probe's SH row; -1 when there is none.
    // Equal distances go to the earlier record.
    static float getDiffuseLightProbe(const vec3& position);
    // 1 and the nearest ready specular probe's cube map, or 0 and the black
    // cube map.
    static int getSpecularLightProbe(TQLightProbeProfile& profile, const vec3& position);
    static TQHandle getSHTexture();
    static TQHandle getCubeMapTexture();
    static TQHandle getSHCoefficientTexture();
    // SH for arbitrary positions, in batches of 512 through the atlas.
    static void autoGen(int count, const vec3* positions, TQLightProbeCoeffs* out);
    // The face camera (columns right, up, back; translation position) of face
    // f; flipped for cube-map faces, which negates right and up of faces 0,
    // 1, 4 and 5 into the OpenGL cube-map orientation.
    static mat4a faceCamera(int face, const vec3& position, bool flipped);
    // Null when the table keeps its invariants, else the broken rule.
    static const char* check();

    void setMode(int mode);
    int getMode() const { return m_imp->mode; }
    void setSampleMode(int sampleMode);
    void setSkyColor(const vec3& colour);
    void setGroundColor(const vec3& colour);
    void setIntensity(float intensity) { m_imp->intensity = intensity; }
    void setRadius(float radius) { m_imp->radius = radius; }
    void generate() { m_imp->dirty = 1; }
    TQHandle getTexture() const;
    vec2 getUV() const { return m_imp->uv; }
    TQHandle getDependency() const { return m_imp->pair.dependency; }
    TQLightProbeImp* imp() const { return m_imp; }

private:
    TQLightProbeImp* m_imp;
};
