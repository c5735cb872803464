// Screen quads: the full-screen triangle, clip-space and pixel rectangles, and
// the g-buffer's textures bound to a shader.

#include "TQPipeline.h"

#include "TQ3DSurface.h"
#include "TQEngineState.h"
#include "TQGL.h"
#include "TQShader.h"
#include "TQStringMap.h"

#include <cstdint>

const vec3 s_fullscreen_pos[3] = {vec3(-1.0f, 3.0f, 0.0f), vec3(-1.0f, -1.0f, 0.0f), vec3(3.0f, -1.0f, 0.0f)};
const vec2 s_fullscreen_uvs[3] = {vec2(0.0f, 2.0f), vec2(0.0f, 0.0f), vec2(2.0f, 0.0f)};

namespace {

// Vertex data comes from client memory.
void pointAttributes(TQShader& shader, const vec3* positions, const vec2* uvs)
{
    // With buffer 0 bound, the pointers below are addresses that GL reads at the draw call, so
    // both arrays must stay alive until then.
    TQ_GL(glBindBuffer(GL_ARRAY_BUFFER, 0));
    static_assert(sizeof(vec3) == 12 && sizeof(vec2) == 8, "client vertex layout");
    shader.setFloatAttribute(TQStringMap::fetchId("a_pos"), 3, 0, 12, positions);
    shader.setFloatAttribute(TQStringMap::fetchId("a_uv"), 2, 1, 8, uvs);
}

} // namespace

void drawQuad(TQShader& shader, vec3* positions, vec2* uvs)
{
    // The two triangles share the edge between corners 2 and 0. This table is read from client
    // memory too, which is why the element buffer is unbound before drawing.
    static const uint16_t indices[6] = {3, 2, 0, 2, 1, 0};
    pointAttributes(shader, positions, uvs);
    TQ_GL(glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0));
    TQ_GL(glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, indices));
}

void drawFullScreenQuad(TQShader& shader)
{
    pointAttributes(shader, s_fullscreen_pos, s_fullscreen_uvs);
    TQ_GL(glDrawArrays(GL_TRIANGLES, 0, 3));
}

void drawFullScreenQuadRegion(TQShader& shader, const vec2& a, const vec2& b)
{
    vec3 positions[4] = {vec3(a.x, a.y, 0.0f), vec3(b.x, a.y, 0.0f), vec3(b.x, b.y, 0.0f), vec3(a.x, b.y, 0.0f)};
    vec2 uvs[4] = {vec2(0.0f, 1.0f), vec2(1.0f, 1.0f), vec2(1.0f, 0.0f), vec2(0.0f, 0.0f)};
    drawQuad(shader, positions, uvs);
}

void drawPixelQuad(TQShader& shader, int x, int y, int width, int height)
{
    // The scale comes from the engine's size, not the bound target's. At 800 x 600, the rectangle
    // 0, 0, 400, 300 gives bottom = 300, a = (-1, 0) and b = (0, 1), the upper-left quarter.
    int W = TQEngine_getWidth(), H = TQEngine_getHeight();
    vec2 s((float)(2.0 / W), (float)(2.0 / H));
    // Window rows count down from the top; clip space counts up.
    int bottom = H - (y + height);
    vec2 a((float)x * s.x - 1.0f, (float)bottom * s.y - 1.0f);
    vec2 b((float)(x + width) * s.x - 1.0f, (float)(bottom + height) * s.y - 1.0f);
    drawFullScreenQuadRegion(shader, a, b);
}

vec2 O1(int row, int column, int columns)
{
    // Row 1, column 2 of 4 gives (0.8, 0.8), and O2 gives (0.9, 0.6). The double 0.4 keeps the
    // division from truncating; columns must not be 0.
    return vec2((float)(column * 0.4 / columns + 0.6), (float)(1.0 - row / 5.0));
}

// Equals O1 of the next row and column, so neighbouring tiles meet exactly.
vec2 O2(int row, int column, int columns)
{
    return vec2((float)((column + 1) * 0.4 / columns + 0.6), (float)(1.0 - (row + 1) / 5.0));
}

void TQEngine_setGBuffer(TQHandle gbuffer, TQShader& shader)
{
    // Order matters: entry i + 1 names colour target i, so target 1 is bound as
    // "t_gbuffer_albedo".
    static const char* const names[6] = {"t_gbuffer_depth",     "t_gbuffer_normals",  "t_gbuffer_albedo",
                                         "t_gbuffer_substance", "t_gbuffer_emissive", "t_gbuffer_velocity"};
    TQ3DSurface g(gbuffer);
    shader.setTexture(TQStringMap::fetchId(names[0]), g.getDepthTexture());
    for (int i = 0; i < 5; i++) shader.setTexture(TQStringMap::fetchId(names[i + 1]), g.getColorTexture(i));
}
