// The g-buffer encoding, written once for every shader that fills or reads
// the deferred targets (materials, probes, lights, the pipeline's passes).
//
// G-buffer surface (type 0x91F626): depth 32-bit float with 8-bit stencil and
// five colour targets:
//   0 normals    RGB16F  world-space unit normal, stored as is
//   1 albedo     RGB8    linear albedo (no sRGB curve; lighting works linear)
//   2 substance  RGB8    r roughness, g metalness, b specular intensity
//   3 emissive   RGB8    emitted colour, linear, added after lighting
//   4 velocity   RGB16F  xy screen-space motion in texture units since the
//                        previous frame (current - previous), z unused (0)
// Depth pre-pass colour (type 0xC00622, RGB5_A1): rgb the world normal as
// normal * 0.5 + 0.5 for ambient occlusion, a 1 for a selected object (the
// editor's outline), else 0.
//
// Before including, define what the shader does:
//   TQ_GBUFFER_WRITE   declares the five outputs and gbufferWrite()
//   TQ_GBUFFER_READ    declares the six samplers and gbufferRead()
//   TQ_PREPASS_WRITE   declares the pre-pass output and prepassWrite()
// The pre-pass decoders (prepassNormal, prepassSelected) are always there.

#ifndef TQ_GBUFFER_GLSL
#define TQ_GBUFFER_GLSL

struct GBufferSample {
    vec3 normal;     // world space, unit length
    vec3 albedo;     // linear
    float roughness; // 0 smooth .. 1 rough
    float metalness; // 0 dielectric .. 1 metal
    float specular;  // specular intensity of dielectrics
    vec3 emissive;   // linear
    vec2 velocity;   // texture units per frame
};

// Screen-space motion of a point from its clip positions this frame and the
// last, in texture units (what target 4 holds).
vec2 gbufferVelocity(vec4 clipNow, vec4 clipPrevious)
{
    return (clipNow.xy / clipNow.w - clipPrevious.xy / clipPrevious.w) * 0.5;
}

#ifdef TQ_GBUFFER_WRITE
layout(location = 0) out vec3 o_gbuffer_normals;
layout(location = 1) out vec3 o_gbuffer_albedo;
layout(location = 2) out vec3 o_gbuffer_substance;
layout(location = 3) out vec3 o_gbuffer_emissive;
layout(location = 4) out vec3 o_gbuffer_velocity;

void gbufferWrite(GBufferSample s)
{
    o_gbuffer_normals = normalize(s.normal);
    o_gbuffer_albedo = clamp(s.albedo, 0.0, 1.0);
    o_gbuffer_substance = clamp(vec3(s.roughness, s.metalness, s.specular), 0.0, 1.0);
    o_gbuffer_emissive = clamp(s.emissive, 0.0, 1.0);
    o_gbuffer_velocity = vec3(s.velocity, 0.0);
}
#endif

#ifdef TQ_GBUFFER_READ
uniform sampler2D t_gbuffer_depth;
uniform sampler2D t_gbuffer_normals;
uniform sampler2D t_gbuffer_albedo;
uniform sampler2D t_gbuffer_substance;
uniform sampler2D t_gbuffer_emissive;
uniform sampler2D t_gbuffer_velocity;

// Window depth (0 near .. 1 far) at a texture coordinate.
float gbufferDepth(vec2 uv)
{
    return texture(t_gbuffer_depth, uv).r;
}

GBufferSample gbufferRead(vec2 uv)
{
    GBufferSample s;
    s.normal = texture(t_gbuffer_normals, uv).xyz;
    s.albedo = texture(t_gbuffer_albedo, uv).rgb;
    vec3 substance = texture(t_gbuffer_substance, uv).rgb;
    s.roughness = substance.r;
    s.metalness = substance.g;
    s.specular = substance.b;
    s.emissive = texture(t_gbuffer_emissive, uv).rgb;
    s.velocity = texture(t_gbuffer_velocity, uv).xy;
    return s;
}
#endif

#ifdef TQ_PREPASS_WRITE
layout(location = 0) out vec4 o_prepass;

void prepassWrite(vec3 normal, bool selected)
{
    o_prepass = vec4(normalize(normal) * 0.5 + 0.5, selected ? 1.0 : 0.0);
}
#endif

vec3 prepassNormal(vec4 texel)
{
    return normalize(texel.rgb * 2.0 - 1.0);
}

// The pre-pass clears to (0, 0, 0, 1): where nothing was drawn the alpha is
// 1 too, and the encoded normal (never (0, 0, 0) for a unit normal) tells the
// two apart.
bool prepassSelected(vec4 texel)
{
    return texel.a > 0.5 && dot(texel.rgb, texel.rgb) > 0.01;
}

#endif
