// What the three dynamic-light shaders share: the vertex stage, the lit
// point, the falloff and the shadow-map test.
//
// Every vertex of a light carries the whole light (the vertices of one draw
// are one light): "a_color" its colour x intensity and spot angle, "a_center"
// its position (or direction, for key lights) and inverse range, "a_view_*"
// the columns of its inverse world matrix. "a_pos" is a point of the light's
// clipped volume in view space, or with f_splat a corner of the full-screen
// triangle in clip space.
//
// The lit point comes from the g-buffer (window depth back to world space
// through u_reverse_matrix, the inverse of projection x view), or with
// f_splat from the splat surface, which holds world positions and normals.
//
// Define TQ_LIGHT_VERTEX or TQ_LIGHT_FRAGMENT before including.

#ifndef TQ_DEFERREDLIGHT_GLSL
#define TQ_DEFERREDLIGHT_GLSL

#ifdef TQ_LIGHT_VERTEX
in vec3 a_pos;
in vec4 a_color;
in vec4 a_center;
in vec4 a_view_x;
in vec4 a_view_y;
in vec4 a_view_z;
in vec4 a_view_w;
uniform mat4 u_proj;
flat out vec4 v_color;
flat out vec4 v_center;
flat out mat4 v_inverse_world;

void main()
{
    v_color = a_color;
    v_center = a_center;
    v_inverse_world = mat4(a_view_x, a_view_y, a_view_z, a_view_w);
#ifdef f_splat
    gl_Position = vec4(a_pos, 1.0);
#else
    gl_Position = u_proj * vec4(a_pos, 1.0);
#endif
}
#endif

#ifdef TQ_LIGHT_FRAGMENT
#ifdef f_splat
uniform sampler2D t_gbuffer_position;
uniform sampler2D t_gbuffer_normals;
#else
#define TQ_GBUFFER_READ
#include "gbuffer.glsl"
uniform mat4 u_reverse_matrix;
#endif
#ifdef f_casts_shadow
uniform sampler2D t_shadow_texture;
#endif
#if defined(f_casts_shadow) || defined(f_cookie)
uniform mat4 u_shadow_matrix; // world to shadow-map texture space
#endif
flat in vec4 v_color;
flat in vec4 v_center;
flat in mat4 v_inverse_world;
out vec4 o_color;

struct LitPoint {
    vec3 position; // world
    vec3 normal;   // world, unit length; 0 where nothing was drawn
    vec3 albedo;
};

// The point under this pixel; false where nothing was drawn.
bool litPoint(out LitPoint point)
{
    ivec2 texel = ivec2(gl_FragCoord.xy);
#ifdef f_splat
    point.position = texelFetch(t_gbuffer_position, texel, 0).xyz;
    point.normal = texelFetch(t_gbuffer_normals, texel, 0).xyz;
    // The splat atlas keeps the light itself; its users apply their colour.
    point.albedo = vec3(1.0);
    if (dot(point.normal, point.normal) == 0.0) return false;
#else
    float depth = texelFetch(t_gbuffer_depth, texel, 0).r;
    if (depth >= 1.0) return false;
    vec2 uv = (vec2(texel) + 0.5) / vec2(textureSize(t_gbuffer_depth, 0));
    vec4 world = u_reverse_matrix * vec4(vec3(uv, depth) * 2.0 - 1.0, 1.0);
    point.position = world.xyz / world.w;
    point.normal = texelFetch(t_gbuffer_normals, texel, 0).xyz;
    point.albedo = texelFetch(t_gbuffer_albedo, texel, 0).rgb;
    if (dot(point.normal, point.normal) == 0.0) return false;
#endif
    point.normal = normalize(point.normal);
    return true;
}

// The point in the light's own space, where the volume is the unit shape.
vec3 lightLocal(vec3 world)
{
    return (v_inverse_world * vec4(world, 1.0)).xyz;
}

// Falls to 0 at the range; a light without range (inverse range 0) keeps
// its full strength wherever it is drawn.
float rangeFalloff(float distance)
{
    float invRange = v_center.w;
    if (invRange <= 0.0) return 1.0;
    float f = clamp(1.0 - distance * invRange, 0.0, 1.0);
    return f * f;
}

#if defined(f_casts_shadow) || defined(f_cookie)
// The point in shadow-map texture space; false outside the map's frustum.
bool shadowCoord(vec3 world, out vec3 coord)
{
    vec4 c = u_shadow_matrix * vec4(world, 1.0);
    if (c.w <= 0.0) return false;
    coord = c.xyz / c.w;
    return all(greaterThanEqual(coord, vec3(0.0))) && all(lessThanEqual(coord, vec3(1.0)));
}
#endif

#ifdef f_casts_shadow
// 1 where the shadow map sees this point, 0 where a caster is in front.
float shadowed(vec3 coord)
{
    const float bias = 0.002;
    return coord.z - bias <= texture(t_shadow_texture, coord.xy).r ? 1.0 : 0.0;
}
#endif

void writeLight(vec3 light)
{
    o_color = vec4(max(light, vec3(0.0)), 0.0);
}
#endif

#endif
