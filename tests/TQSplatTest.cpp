// Splats: texel reservation in the atlas (no GL), then the frame's pass
// under llvmpipe: the generating shader places every sample at its address
// in both source targets, a light pass in splat mode lights the destination
// surface, and the queue starts over.

#include "support/TQTextureTestSupport.h"
#include "support/TQWorldTestSupport.h"

#include "TQ3DSurface.h"
#include "TQ3DTexture.h"
#include "TQGLState.h"
#include "TQEntity.h"
#include "TQHandle.h"
#include "TQLight.h"
#include "TQResourceFile.h"
#include "TQShader.h"
#include "TQSplat.h"
#include "TQStringMap.h"

#include <cmath>
#include <cstring>
#include <ostream>
#include <vector>

static bool operator==(const vec3& a, const vec3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
static std::ostream& operator<<(std::ostream& os, const vec3& v)
{
    return os << "(" << v.x << ", " << v.y << ", " << v.z << ")";
}

namespace {

// The reservation state as a new frame has it, without the surfaces.
void emptyQueue()
{
    memset(TQSplat::s_occupancy, 0, sizeof(TQSplat::s_occupancy));
    TQSplat::s_first_open_row = 1;
    TQSplat::s_backing_count = 0;
}

float address(int row, int column) { return (float)row + (float)column / 256.0f; }

const vec3 kNormals[255] = {};

} // namespace

TEST(TQSplatAlloc, AddressesFollowTheRowRules)
{
    struct Case {
        const char* what;
        int row;        // a row preset to `occupied` texels (0: none)
        int occupied;
        bool single;    // alloc; else allocContiguous(count)
        int count;
        float expected;
    };
    const Case cases[] = {
        {"first single", 0, 0, true, 1, address(1, 0)},
        {"single after one", 1, 1, true, 1, address(1, 1)},
        {"single moves down past a full row", 1, 256, true, 1, address(2, 0)},
        {"first run", 0, 0, false, 4, address(255, 0)},
        {"run after a run", 255, 4, false, 4, address(255, 4)},
        // 252 is not below 256 - 4: the row above takes the run.
        {"run skips a row left with exactly count", 255, 252, false, 4, address(254, 0)},
        {"run fits leaving one texel", 255, 251, false, 4, address(255, 251)},
        {"a single still fills that row", 1, 252, true, 1, address(1, 252)},
        {"longest run", 0, 0, false, 255, address(255, 0)},
        {"refused: zero", 0, 0, false, 0, 0.0f},
        {"refused: negative", 0, 0, false, -1, 0.0f},
        {"refused: 256", 0, 0, false, 256, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        emptyQueue();
        if (c.row) TQSplat::s_occupancy[c.row] = (int16_t)c.occupied;
        int16_t before[256];
        memcpy(before, TQSplat::s_occupancy, sizeof(before));
        float got = c.single ? TQSplat::alloc(vec3(1, 2, 3), vec3(0, 1, 0), 0.5f)
                             : TQSplat::allocContiguous(c.count, vec3(1, 2, 3), kNormals, 0.5f);
        EXPECT_EQ(got, c.expected);
        if (c.expected == 0.0f) {
            EXPECT_EQ(TQSplat::s_backing_count, 0);
            EXPECT_EQ(memcmp(before, TQSplat::s_occupancy, sizeof(before)), 0);
        }
    }
    // A refused run leaves the next single at the start of the atlas, not
    // before the queue.
    emptyQueue();
    EXPECT_EQ(TQSplat::allocContiguous(0, vec3(0.0f), kNormals, 0), 0.0f);
    EXPECT_EQ(TQSplat::allocContiguous(-5, vec3(0.0f), kNormals, 0), 0.0f);
    EXPECT_EQ(TQSplat::alloc(vec3(0.0f), vec3(0.0f), 0), 1.0f);
    EXPECT_EQ(TQSplat::s_backing_count, 1);
}

TEST(TQSplatAlloc, SamplesAreQueuedInOrder)
{
    emptyQueue();
    const vec3 normals[3] = {vec3(1, 0, 0), vec3(0, 1, 0), vec3(0, 0, 1)};
    TQSplat::alloc(vec3(1, 2, 3), vec3(0, 0, -1), 7.0f);
    TQSplat::allocContiguous(3, vec3(4, 5, 6), normals, 9.0f);
    ASSERT_EQ(TQSplat::s_backing_count, 4);
    const TQSplatBacking& single = TQSplat::s_backing[0];
    EXPECT_EQ(single.position, vec3(1, 2, 3));
    EXPECT_EQ(single.address, 1.0f);
    EXPECT_EQ(single.normal, vec3(0, 0, -1));
    EXPECT_EQ(single.value, 7.0f);
    for (int j = 0; j < 3; ++j) {
        const TQSplatBacking& b = TQSplat::s_backing[1 + j];
        EXPECT_EQ(b.position, vec3(4, 5, 6));
        EXPECT_EQ(b.address, address(255, j));
        EXPECT_EQ(b.normal, normals[j]);
        EXPECT_EQ(b.value, 9.0f);
    }
}

TEST(TQSplatAlloc, TheFullAtlasRefusesMore)
{
    emptyQueue();
    float last = 0;
    for (int i = 0; i < 255 * 256; ++i) last = TQSplat::alloc(vec3(0.0f), vec3(0.0f), 0);
    EXPECT_EQ(last, address(255, 255));
    EXPECT_EQ(TQSplat::alloc(vec3(0.0f), vec3(0.0f), 0), 0.0f);
    EXPECT_EQ(TQSplat::allocContiguous(1, vec3(0.0f), kNormals, 0), 0.0f);
    EXPECT_EQ(TQSplat::s_backing_count, 255 * 256);

    // Runs alone: one 254-texel run per row, from row 255 up to row 1; the
    // strict test refuses a second in the same row (254 is not below 2).
    emptyQueue();
    int runs = 0;
    while (TQSplat::allocContiguous(254, vec3(0.0f), kNormals, 0) != 0.0f) ++runs;
    EXPECT_EQ(runs, 255);
    EXPECT_EQ(TQSplat::s_backing_count, 255 * 254);
}

// ---------------------------------------------------------------------------
// The frame's pass

namespace {

TQHandle s_light_shader;
vec3 s_light_at;
int s_light_calls = 0;

// Stands in for the lights' splat mode: what it is given, then N.L of one
// point light over the bound destination surface.
void pointLight(int mode, TQHandle surface, const vec3& eye, const mat4& inverse, const mat4a& view,
                const mat4& projection, float near)
{
    ++s_light_calls;
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(surface, TQSplat::s_splat_src_surface_h);
    EXPECT_EQ(eye, vec3(0.0f));
    EXPECT_EQ(near, 1.0f);
    mat4 identity = mat4::createIdentity();
    EXPECT_EQ(memcmp(&inverse, &identity, sizeof(mat4)), 0);
    EXPECT_EQ(memcmp(&projection, &identity, sizeof(mat4)), 0);
    mat4a identityA = mat4a::createIdentity();
    EXPECT_EQ(memcmp(&view, &identityA, sizeof(mat4a)), 0);

    TQShader light(s_light_shader);
    glstate.shader(light, 0);
    TQ3DSurface src(surface);
    light.setTexture(TQStringMap::fetchId("t_gbuffer_position"), src.getColorTexture(0));
    light.setTexture(TQStringMap::fetchId("t_gbuffer_normals"), src.getColorTexture(1));
    light.setVec3Uniform(TQStringMap::fetchId("u_light"), s_light_at);
    TQ_GL(glDrawArrays(GL_TRIANGLES, 0, 3));
}

// The three floats of every texel of a colour target, row 0 first.
std::vector<float> texels(TQHandle texture)
{
    std::vector<float> out(256 * 256 * 3);
    // llvmpipe's texture readback can overtake a clear still queued for the
    // texture's framebuffer: wait for the queue first.
    glFinish();
    glBindTexture(GL_TEXTURE_2D, TQ3DTexture(texture).getGLHandle());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_FLOAT, out.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return out;
}

vec3 at(const std::vector<float>& t, float address)
{
    int row = (int)std::floor(address);
    int column = (int)((address - (float)row) * 256.0f);
    const float* p = &t[((size_t)row * 256 + column) * 3];
    return vec3(p[0], p[1], p[2]);
}

class TQSplatGLTest : public TQTextureTest {
protected:
    void SetUp() override
    {
        TQTextureTest::SetUp();
        if (HasFatalFailure()) return;
        TQ3DSurface::init();
        // The pipeline's shaders are in the demo asset folder; the stand-in
        // light in the tests' own.
        TQResourceFile::setAssetFolder(TQ_BINARY_DIR "/tests/assets");
        TQShader::init();
        s_light_shader = TQShader::load("/shaders/splat_pointlight.shader");
        TQResourceFile::setAssetFolder(TQ_BINARY_DIR "/assets");
        TQSplat::init();
        s_light_calls = 0;
    }
    void TearDown() override
    {
        TQSplat::setLightPass(nullptr);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        TQShader::preRenderCleanUp();
        TQTextureTest::TearDown();
    }
};

} // namespace

TEST_F(TQSplatGLTest, SamplesFacingTheLightReadBrighter)
{
    TQSplat::setLightPass(pointLight);
    s_light_at = vec3(0, 10, 0);
    // Singles in row 1 and a run in row 255, at the same points: one normal
    // up towards the light, one down and away, one sideways.
    const vec3 p(0, 0, 0);
    float up = TQSplat::alloc(p, vec3(0, 1, 0), 0);
    float down = TQSplat::alloc(p, vec3(0, -1, 0), 0);
    const vec3 normals[3] = {vec3(0, -1, 0), vec3(0.7071f, 0.7071f, 0), vec3(0, 1, 0)};
    float run = TQSplat::allocContiguous(3, vec3(5, 0, 0), normals, 0);
    ASSERT_EQ(run, 255.0f);
    TQSplat::perFrameUpdate();
    EXPECT_EQ(s_light_calls, 1);

    // Each sample sits at its address in both source targets.
    TQ3DSurface src(TQSplat::s_splat_src_surface_h);
    std::vector<float> positions = texels(src.getColorTexture(0));
    std::vector<float> stored = texels(src.getColorTexture(1));
    EXPECT_EQ(at(positions, up), p);
    EXPECT_EQ(at(stored, up), vec3(0, 1, 0));
    EXPECT_EQ(at(stored, down), vec3(0, -1, 0));
    for (int j = 0; j < 3; ++j) {
        EXPECT_EQ(at(positions, run + (float)j / 256.0f), vec3(5, 0, 0)) << j;
        EXPECT_NEAR(at(stored, run + (float)j / 256.0f).y, normals[j].y, 1e-6f) << j;
    }
    // Nothing anywhere else: the texel beyond the run is still cleared.
    EXPECT_EQ(at(stored, run + 3.0f / 256.0f), vec3(0.0f));

    std::vector<float> lit = texels(TQSplat::getSplatTexture());
    EXPECT_NEAR(at(lit, up).x, 1.0f, 1e-3f);
    EXPECT_EQ(at(lit, down).x, 0.0f);
    float facing = at(lit, run + 2.0f / 256.0f).x, slanted = at(lit, run + 1.0f / 256.0f).x;
    EXPECT_GT(facing, slanted);
    EXPECT_GT(slanted, at(lit, run).x);

    // The queue and the rows start over; the debug view keeps the count.
    EXPECT_EQ(TQSplat::s_rendered_backing_count, 5);
    EXPECT_EQ(TQSplat::s_backing_count, 0);
    EXPECT_EQ(TQSplat::alloc(p, vec3(0, 1, 0), 0), 1.0f);
    EXPECT_EQ(TQSplat::allocContiguous(3, p, normals, 0), 255.0f);
}

// The lights' own splat mode: one point light above the samples lights
// those whose normal faces it, less those slanted away, and none facing
// away or out of its reach.
TEST_F(TQSplatGLTest, ARealPointLightLightsTheSamplesFacingIt)
{
    TQEntity::init();
    TQLight::init();
    TQHandle e = TQEntity::create(TQEntity::getRoot());
    TQEntity(e).setTranslation(vec3(0, 2, 0));
    TQLight light(TQLight::create(e));
    light.setType(TQLight::POINT);
    light.setIntensity(1.0f);
    light.setRadius(4.0f);
    tqEntityUpdate();
    TQLight::update();
    ASSERT_EQ(TQLight::s_alt_light_count, 1);

    const vec3 p(0, 0, 0);
    float up = TQSplat::alloc(p, vec3(0, 1, 0), 0);
    float slanted = TQSplat::alloc(p, vec3(0.7071f, 0.7071f, 0), 0);
    float away = TQSplat::alloc(p, vec3(0, -1, 0), 0);
    float nearer = TQSplat::alloc(vec3(0, 1, 0), vec3(0, 1, 0), 0);
    float outside = TQSplat::alloc(vec3(10, 0, 0), vec3(0, 1, 0), 0);
    TQSplat::perFrameUpdate();

    // The point light's falloff (1 - d / radius)^2 times N.L, in red.
    std::vector<float> lit = texels(TQSplat::getSplatTexture());
    const struct {
        const char* what;
        float address, want;
    } reads[] = {
        {"facing at 2", up, 0.25f},
        {"slanted at 2", slanted, 0.25f * 0.7071f},
        {"facing away", away, 0.0f},
        {"facing at 1", nearer, 0.5625f},
        {"out of reach", outside, 0.0f},
    };
    for (const auto& r : reads) EXPECT_NEAR(at(lit, r.address).x, r.want, 0.01f) << r.what;
    EXPECT_EQ(TQSplat::alloc(p, vec3(0, 1, 0), 0), 1.0f);
}

// A frame without samples still clears both surfaces and runs the light
// pass: the atlas shows only what the lights add to empty texels.
TEST_F(TQSplatGLTest, AnEmptyFrameClearsAndLights)
{
    TQSplat::alloc(vec3(0.0f), vec3(0, 1, 0), 0);
    TQSplat::setLightPass(pointLight);
    s_light_at = vec3(0, 10, 0);
    TQSplat::perFrameUpdate();
    TQSplat::perFrameUpdate();
    EXPECT_EQ(s_light_calls, 2);
    EXPECT_EQ(TQSplat::s_rendered_backing_count, 0);
    std::vector<float> stored = texels(TQ3DSurface(TQSplat::s_splat_src_surface_h).getColorTexture(1));
    std::vector<float> lit = texels(TQSplat::getSplatTexture());
    EXPECT_EQ(at(stored, 1.0f), vec3(0.0f));
    EXPECT_EQ(at(lit, 1.0f), vec3(0.0f));
}

// The debug view draws the last frame's samples in the lit atlas's colour.
TEST_F(TQSplatGLTest, DebugSplatsDrawTheLastFrame)
{
    TQSplat::setLightPass(pointLight);
    s_light_at = vec3(0, 10, 0);
    TQSplat::alloc(vec3(0, 0, 0), vec3(0, 1, 0), 0);
    TQSplat::perFrameUpdate();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, 64, 64);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    TQSplat::renderDebugSplats(mat4::createIdentity(), mat4a::createIdentity());
    // The point at the origin lands in the middle of the window, white.
    TQImage image = tqReadFramebuffer(0, 0, 64, 64);
    EXPECT_EQ(image.at(32, 32), (TQRGBA{255, 255, 255, 255}));
    EXPECT_EQ(image.at(10, 10), (TQRGBA{0, 0, 0, 255}));
}
