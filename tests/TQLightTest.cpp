// Lights under Xvfb: the table and its render list, the shadow slots and
// their planes, what each light draws (every draw recorded through the GL
// call recorder: shader, variant and the vertices in client memory), and
// pixels of a small g-buffer scene lit by the real light shaders.

#include "TQLight.h"

#include "TQ3DSurface.h"
#include "TQ3DTexture.h"
#include "TQCameraSettings.h"
#include "TQEntity.h"
#include "TQGLState.h"
#include "TQMaterial.h"
#include "TQMemory.h"
#include "TQMesh.h"
#include "TQMeshRenderer.h"
#include "TQResourceFile.h"
#include "TQShader.h"
#include "TQStringMap.h"
#include "support/TQGLTestSupport.h"
#include "support/TQRenderWorld.h"
#include "support/TQWorldTestSupport.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string kAssets = std::string(TQ_BINARY_DIR) + "/assets";
const char* const kSceneShader = "/shaders/light_scene.shader";

// ---------------------------------------------------------------- the draw log

struct Draw {
    int shaderId;
    int featureMask;
    std::vector<vec3> positions;
    vec4 color;  // "a_color" of the first vertex
    vec4 center; // "a_center" of the first vertex
};

std::vector<Draw> s_draws;

// Vectors compared as text, so a failure shows both.
std::string str(const vec3& v)
{
    std::stringstream s;
    s << "(" << v.x << ", " << v.y << ", " << v.z << ")";
    return s.str();
}
GLuint s_query = 0;
bool s_counting = false;

const float* attributePointer(GLint program, const char* name)
{
    GLint location = glGetAttribLocation(program, name);
    if (location < 0) return nullptr;
    void* p = nullptr;
    glGetVertexAttribPointerv(location, GL_VERTEX_ATTRIB_ARRAY_POINTER, &p);
    return (const float*)p;
}

// The primitives of each draw are counted by a query begun when the array
// buffer is unbound (before the first light) and after each draw; the
// vertices are still in the caller's arrays while the recorder runs.
void recordDraw(const char* call, const char*, int)
{
    if (strncmp(call, "glBindBuffer(GL_ARRAY_BUFFER", 28) == 0 && !s_counting) {
        glBeginQuery(GL_PRIMITIVES_GENERATED, s_query);
        s_counting = true;
        return;
    }
    if (strncmp(call, "glDrawArrays", 12) != 0 || !s_counting) return;
    glEndQuery(GL_PRIMITIVES_GENERATED);
    GLuint primitives = 0;
    glGetQueryObjectuiv(s_query, GL_QUERY_RESULT, &primitives);
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    Draw d{glstate.shaderId, glstate.featureMask, {}, vec4(0, 0, 0, 0), vec4(0, 0, 0, 0)};
    const float* pos = attributePointer(program, "a_pos");
    const float* color = attributePointer(program, "a_color");
    const float* center = attributePointer(program, "a_center");
    const int stride = sizeof(TQAltVertex) / sizeof(float);
    for (GLuint i = 0; pos && i < primitives * 3; i++)
        d.positions.push_back(vec3(pos[i * stride], pos[i * stride + 1], pos[i * stride + 2]));
    if (color) d.color = vec4(color[0], color[1], color[2], color[3]);
    if (center) d.center = vec4(center[0], center[1], center[2], center[3]);
    s_draws.push_back(d);
    glBeginQuery(GL_PRIMITIVES_GENERATED, s_query);
}

float maxAbs(const std::vector<vec3>& points, int axis)
{
    float m = 0.0f;
    for (const vec3& p : points) m = std::max(m, std::fabs((&p.x)[axis]));
    return m;
}

// ---------------------------------------------------------------- the fixture

class TQLightTest : public TQGLTest {
protected:
    void SetUp() override
    {
        TQGLTest::SetUp();
        tqInitRenderWorld(kAssets);
        TQMesh::init();
        TQMaterial::init();
        TQMeshRenderer::init();
        TQLight::init();
        TQGLState::initialize();
        glGenQueries(1, &s_query);
        s_draws.clear();
    }
    void TearDown() override
    {
        TQLight::s_draw_casters = s_default_casters;
        EXPECT_EQ(TQLight::check(), nullptr);
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
        glDeleteQueries(1, &s_query);
        TQResourceFile::setAssetFolder(nullptr);
        TQGLTest::TearDown();
    }

    static TQHandle lightAt(const vec3& position, int type, float intensity = 1.0f, TQHandle* entity = nullptr)
    {
        TQHandle e = TQEntity::create(TQEntity::getRoot());
        TQEntity(e).setTranslation(position);
        if (entity) *entity = e;
        TQHandle light = TQLight::create(e);
        TQLight l(light);
        l.setType(type);
        l.setIntensity(intensity);
        return light;
    }
    // A light looking down -y (its -z axis turned onto -y).
    static TQHandle downLight(const vec3& position, int type, TQHandle* entity = nullptr)
    {
        TQHandle e;
        TQHandle light = lightAt(position, type, 1.0f, &e);
        TQEntity(e).setRotation(quat4::axisAngle(vec3(1, 0, 0), (float)(-M_PI / 2)));
        if (entity) *entity = e;
        return light;
    }
    static void frame()
    {
        tqEntityUpdate();
        TQLight::update();
        ASSERT_EQ(TQLight::check(), nullptr);
    }
    // Draws the listed lights in mode `mode` over `surface` with the draw
    // log on. Shader programs the driver builds on first use stay for the
    // process.
    static void drawLights(int mode, TQHandle surface, const mat4a& view, const mat4& projection, float near)
    {
        TQDriverLeakScope driver;
        s_draws.clear();
        s_counting = false;
        TQGLRecorder previous = TQGL_setRecorder(recordDraw);
        mat4 reverse = invert(projection * view);
        mat4a camera = invert(view);
        TQLight::renderDynamicLights(mode, surface, vec3(camera.m[12], camera.m[13], camera.m[14]), reverse,
                                     view, projection, near);
        TQGL_setRecorder(previous);
        if (s_counting) glEndQuery(GL_PRIMITIVES_GENERATED);
        s_counting = false;
    }
    static void (*const s_default_casters)(int, TQCameraSettings*);
};

void (*const TQLightTest::s_default_casters)(int, TQCameraSettings*) = TQLight::s_draw_casters;

int shaderId(const char* path)
{
    return TQShader(TQShader::load(path)).getUniqueId();
}

int featureBit(const char* path, const char* feature)
{
    return TQShader(TQShader::load(path)).getFeatureBit(TQStringMap::fetchId(feature));
}

// A shader of the tests' asset folder under the same name in this one.
void useTestShader(const char* name)
{
    std::ifstream in(std::string(TQ_BINARY_DIR) + "/tests/assets" + name, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty()) << name;
    TQResourceFile::override(name, &bytes[0], (int)bytes.size());
}

const char* const kPoint = "/tqengine/pipeline/deferred.pointlight.shader";
const char* const kSpot = "/tqengine/pipeline/deferred.spotlight.shader";
const char* const kKey = "/tqengine/pipeline/deferred.keylight.shader";

// ---------------------------------------------------------------- the table

TEST_F(TQLightTest, CreateRefusesWhatIsNotAnEntityAndKeepsItsDefaults)
{
    TQHandle e = TQEntity::create(TQEntity::getRoot());
    TQHandle light = TQLight::create(e);
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQLight::create(light)), "Can only add a Light to an Entity");
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQLight::create(TQHandle::null)), "Can only add a Light to an Entity");
    TQHandle stale = TQEntity::create(TQEntity::getRoot());
    stale.setStateSafe(TQHandle::DE1);
    for (int i = 0; i < 3 && stale.isValid(); i++) tqEntityUpdate();
    ASSERT_FALSE(stale.isValid());
    EXPECT_NE(TQ_NATIVE_ERROR_TEXT(TQLight::create(stale)), "<no error>");
    EXPECT_EQ(TQLight::s_count, 2); // nothing taken by the refusals

    TQLight l(light);
    EXPECT_EQ(light.getType(), TQHandle::TYPE_LIGHT);
    EXPECT_EQ(l.getIndex(), 1); // record 0 is never used
    EXPECT_EQ(l.getType(), TQLight::DIRECTIONAL);
    EXPECT_FALSE(l.isKey());
    EXPECT_EQ(str(*l.getColor()), str(vec3(1.0f)));
    EXPECT_EQ(l.getRadius(), 0.0f);
    EXPECT_EQ(l.getIntensity(), 0.0f);
    EXPECT_EQ(l.getDependency(), e);
    TQLight key(TQLight::createKey(e));
    EXPECT_TRUE(key.isKey());
    EXPECT_EQ(key.getType(), TQLight::DIRECTIONAL);
    std::stringstream raw;
    raw << std::hex << e.raw_handle();
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQLight{e}), "Expecting a light handle (" + raw.str() + ")");
}

// Which lights make the list: bright enough (strictly above 0.001 squared),
// of a known type, active, and placed so that volume and projection are
// finite.
TEST_F(TQLightTest, ListingRules)
{
    // 0x1.a36e2ep-14 and 0x1.030d7p-5 square and add to exactly 0.001f.
    const vec3 threshold(0x1.a36e2ep-14f, 0x1.030d7p-5f, 0.0f);
    ASSERT_EQ((threshold.x * threshold.x + threshold.y * threshold.y) + 0.0f, 0.001f);
    struct Case {
        const char* what;
        int type;
        float intensity;
        vec3 color;
        vec3 scale;
        float spotAngle;
        bool active;
        bool listed;
    } cases[] = {
        {"defaults: intensity 0", 0, 0.0f, vec3(1.0f), vec3(1.0f), 0.0f, true, false},
        {"intensity 1", 0, 1.0f, vec3(1.0f), vec3(1.0f), 0.0f, true, true},
        {"exactly 0.001", 1, 1.0f, threshold, vec3(1.0f), 0.0f, true, false},
        {"just above 0.001", 1, 1.0f, vec3(threshold.x, nextafterf(threshold.y, 1.0f), 0.0f), vec3(1.0f), 0.0f,
         true, true},
        {"type 3", 3, 1.0f, vec3(1.0f), vec3(1.0f), 0.0f, true, false},
        {"type -1", -1, 1.0f, vec3(1.0f), vec3(1.0f), 0.0f, true, false},
        {"inactive entity", 1, 1.0f, vec3(1.0f), vec3(1.0f), 0.0f, false, false},
        {"world scale 0", 1, 1.0f, vec3(1.0f), vec3(0.0f), 0.0f, true, false},
        {"flattened: no inverse", 0, 1.0f, vec3(1.0f), vec3(1.0f, 0.0f, 1.0f), 0.0f, true, false},
        {"spot angle 0", 2, 1.0f, vec3(1.0f), vec3(1.0f), 0.0f, true, false},
        {"spot angle 90 degrees", 2, 1.0f, vec3(1.0f), vec3(1.0f), (float)(M_PI / 2), true, false},
        {"spot angle 120 degrees", 2, 1.0f, vec3(1.0f), vec3(1.0f), 2.1f, true, false},
        {"spot angle 200 degrees", 2, 1.0f, vec3(1.0f), vec3(1.0f), 3.5f, true, false},
        {"spot angle 0.5", 2, 1.0f, vec3(1.0f), vec3(1.0f), 0.5f, true, true},
        {"point, angle unused", 1, 1.0f, vec3(1.0f), vec3(1.0f), 0.0f, true, true},
    };
    for (const Case& c : cases) {
        TQLight::init();
        TQHandle e;
        TQLight l(lightAt(vec3(1.0f, 2.0f, 3.0f), c.type, c.intensity, &e));
        l.setColor(c.color);
        l.setSpotAngle(c.spotAngle);
        TQEntity(e).setScale(c.scale);
        if (!c.active) e.setStateSafe(TQHandle::D);
        frame();
        EXPECT_EQ(TQLight::s_alt_light_count, c.listed ? 1 : 0) << c.what;
        if (c.listed && c.intensity == 1.0f && !(c.color != vec3(1.0f))) {
            EXPECT_EQ(str(TQLight::s_alt[0].color), str(vec3(1.0f))) << c.what;
        }
    }
}

TEST_F(TQLightTest, TheFirst256OfThreeHundredAreListedAndDeletionMovesTheRestDown)
{
    std::vector<TQHandle> lights, entities;
    for (int i = 0; i < 300; i++) {
        TQHandle e;
        lights.push_back(lightAt(vec3((float)i, 0.0f, 0.0f), TQLight::POINT, 1.0f, &e));
        entities.push_back(e);
    }
    frame();
    ASSERT_EQ(TQLight::s_alt_light_count, 256);
    for (int i = 0; i < 256; i++) ASSERT_EQ(TQLight::s_alt[i].center.x, (float)i) << i;

    TQLight(lights[10]).setCookieTexture(TQ3DTexture::createColored(0xFFFFFFFFu));
    TQHandle cookie = TQLight::s_entries[TQLight(lights[10]).getIndex()].cookie;
    lights[10].setStateSafe(TQHandle::DE1);
    for (int i = 0; i < 3 && TQLight::s_count > 300; i++) frame();
    EXPECT_FALSE(lights[10].isValid());
    EXPECT_FALSE(cookie.isValid()); // released with the light, and it had no other holder
    EXPECT_EQ(TQLight::s_count, 300);
    for (int i = 0; i < 300; i++) {
        if (i == 10) continue;
        TQLight l(lights[i]);
        EXPECT_EQ(l.getIndex(), i < 10 ? i + 1 : i) << i;
        EXPECT_EQ(l.getDependency(), entities[i]) << i;
    }
    // The light that was 257th is now listed last.
    EXPECT_EQ(TQLight::s_alt[255].center.x, 256.0f);
}

TEST_F(TQLightTest, TheTableGrowsByHalfOnThe256thCreate)
{
    TQHandle e = TQEntity::create(TQEntity::getRoot());
    std::vector<TQHandle> lights;
    for (int i = 0; i < 255; i++) lights.push_back(TQLight::create(e));
    EXPECT_EQ(TQLight::s_capacity, 256);
    TQLight(lights[7]).setRadius(7.0f);
    lights.push_back(TQLight::create(e));
    EXPECT_EQ(TQLight::s_capacity, 384);
    EXPECT_EQ(TQLight::s_count, 257);
    EXPECT_EQ(TQLight(lights[7]).getRadius(), 7.0f); // copied into the new array
    for (int i = 0; i < 128; i++) lights.push_back(TQLight::create(e));
    EXPECT_EQ(TQLight::s_capacity, 576);
    ASSERT_EQ(TQLight::check(), nullptr);
}

TEST_F(TQLightTest, CookieAndIESTexturesAreHeldByReference)
{
    TQLight l(lightAt(vec3(0.0f), TQLight::SPOT));
    TQHandle a = TQ3DTexture::createColored(0xFF0000FFu);
    TQHandle b = TQ3DTexture::createColored(0xFF00FF00u);
    TQHandle ies = TQ3DTexture::createColored(0xFFFFFFFFu);
    l.setCookieTexture(a);
    l.setIESTexture(ies);
    l.setCookieTexture(b);
    EXPECT_FALSE(a.isValid()); // replaced: its only reference went
    EXPECT_TRUE(b.isValid());
    l.setIESTexture(TQHandle::null);
    EXPECT_FALSE(ies.isValid());
}

// ---------------------------------------------------------------- shadow slots

TEST_F(TQLightTest, TheFirstFiveKeyLightsGetSlotsAndTheSixthDrawsWithoutShadow)
{
    std::vector<TQHandle> keys;
    TQHandle keyPoint = lightAt(vec3(0.0f), TQLight::POINT);
    TQLight(keyPoint).setKey(true);
    TQLight(keyPoint).setRadius(3.0f);
    for (int i = 0; i < 6; i++) {
        TQHandle e = TQEntity::create(TQEntity::getRoot());
        TQEntity(e).setTranslation(vec3((float)i, 0.0f, 0.0f));
        TQEntity(e).setScale(vec3(10.0f));
        TQHandle key = TQLight::createKey(e);
        TQLight(key).setIntensity(1.0f);
        keys.push_back(key);
    }
    frame();
    ASSERT_EQ(TQLight::s_alt_light_count, 7);
    int count = -1;
    plane3* planes = TQLight::calcShadowFrustums(&count);
    EXPECT_EQ(planes, TQLight::s_shadow_planes);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(TQLight::s_alt[0].shadowSlot, -1); // the key point light
    for (int i = 0; i < 6; i++) EXPECT_EQ(TQLight::s_alt[i + 1].shadowSlot, i < 5 ? i : -1) << i;
    for (int k = 0; k < 30; k++) EXPECT_NEAR(length(planes[k].n), 1.0f, 1e-5f) << k;

    TQLight::s_draw_casters = [](int pass, TQCameraSettings* s) {
        EXPECT_EQ(pass, 16);
        EXPECT_EQ(s->viewportSize.x, 1024.0f);
        EXPECT_EQ(s->viewportSize.y, 1024.0f);
        const mat4a identity = mat4a::createIdentity();
        EXPECT_EQ(std::memcmp(&s->view, &identity, sizeof s->view), 0);
        GLint viewport[4];
        glGetIntegerv(GL_VIEWPORT, viewport);
        EXPECT_EQ(viewport[2], 1024);
    };
    int last = -7;
    TQLight::runShadowJobs(16, &last);
    EXPECT_EQ(last, 4);
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(TQLight::s_alt[i + 1].shadowTexture,
                  i < 5 ? TQLight::getShadowSurfaceDepthTexture(i) : TQHandle::null)
            << i;
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(TQ3DSurface(TQLight::s_shadow_surfaces_h[i]).getDepthTexture(),
                  TQLight::getShadowSurfaceDepthTexture(i));

    // The camera inside every box: all seven draw.
    mat4a view = mat4a::createIdentity();
    drawLights(0, TQ3DSurface::create(16, 16, 0x91F626), view, mat4::createPerspective(0.1f, 0.1f, 0.1f, 100.0f),
               0.1f);
    ASSERT_EQ(s_draws.size(), 7u);
    int shadowBit = featureBit(kKey, "f_casts_shadow");
    ASSERT_NE(shadowBit, 0);
    EXPECT_EQ(s_draws[0].shaderId, shaderId(kPoint));
    EXPECT_EQ(s_draws[0].featureMask, 0);
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(s_draws[i + 1].shaderId, shaderId(kKey));
        EXPECT_EQ(s_draws[i + 1].featureMask, i < 5 ? shadowBit : 0) << i;
    }

    // No shadow slot, no runShadowJobs work: lastSlot stays.
    for (TQHandle k : keys) TQLight(k).setKey(false);
    frame();
    TQLight::calcShadowFrustums(&count);
    EXPECT_EQ(count, 0);
    last = -7;
    TQLight::runShadowJobs(0, &last);
    EXPECT_EQ(last, -7);
}

// The planes of a slot, sampled: points inside the light's volume are on the
// inner side of all six planes, points outside are behind one of them. The
// light is rotated and scaled unevenly, so a plane whose normal was turned as
// a direction would tilt and put inside points behind it.
TEST_F(TQLightTest, ShadowPlanesHoldTheBoxAndTheConeUnderUnevenScale)
{
    struct Sample {
        vec3 local; // in the light's own space
        bool inside;
    };
    const vec3 scales[] = {vec3(1.0f), vec3(3.0f, 0.5f, 2.0f)};
    for (const vec3& scale : scales) {
        TQLight::init();
        TQHandle e;
        TQHandle key = lightAt(vec3(2.0f, -1.0f, 4.0f), TQLight::DIRECTIONAL, 1.0f, &e);
        TQLight(key).setKey(true);
        TQHandle spotEntity;
        TQHandle spot = lightAt(vec3(-3.0f, 1.0f, 0.5f), TQLight::SPOT, 1.0f, &spotEntity);
        TQLight(spot).setKey(true);
        TQLight(spot).setRadius(5.0f);
        TQLight(spot).setSpotAngle(0.6f);
        quat4 turn = normalize(quat4::axisAngle(vec3(0.3f, 1.0f, 0.2f), 0.7f));
        for (TQHandle h : {e, spotEntity}) {
            TQEntity(h).setRotation(turn);
            TQEntity(h).setScale(scale);
        }
        frame();
        int count = 0;
        plane3* planes = TQLight::calcShadowFrustums(&count);
        ASSERT_EQ(count, 2);

        const float t = std::tan(0.6f), r = 5.0f * scale.x; // reach: radius x the x axis' length
        const Sample box[] = {
            {vec3(0.0f, 0.0f, -0.5f), true},    {vec3(0.95f, 0.95f, -0.05f), true},
            {vec3(-0.95f, 0.9f, -0.95f), true}, {vec3(1.05f, 0.0f, -0.5f), false},
            {vec3(0.0f, -1.05f, -0.5f), false}, {vec3(0.0f, 0.0f, 0.05f), false},
            {vec3(0.0f, 0.0f, -1.05f), false},
        };
        const Sample cone[] = {
            {vec3(0.0f, 0.0f, -1.0f), true},
            {vec3(0.95f * t * 2.0f, 0.0f, -2.0f), true},
            {vec3(0.0f, -0.95f * t * 3.0f, -3.0f), true},
            {vec3(0.9f * t * (r - 0.1f), 0.9f * t * (r - 0.1f), -(r - 0.1f)), true},
            {vec3(1.05f * t * 2.0f, 0.0f, -2.0f), false},
            {vec3(0.0f, 1.05f * t * 2.0f, -2.0f), false},
            {vec3(0.0f, 0.0f, -0.05f), false},
            {vec3(0.0f, 0.0f, -(r + 0.1f)), false},
            {vec3(0.0f, 0.0f, 1.0f), false},
        };
        struct Shape {
            const char* name;
            const Sample* samples;
            int n;
            int slot;
        } shapes[] = {{"box", box, 7, 0}, {"cone", cone, 9, 1}};
        for (const Shape& shape : shapes) {
            const mat4a world = invert(TQLight::s_alt[shape.slot].inverseWorld);
            for (int s = 0; s < shape.n; s++) {
                vec3 p = world * shape.samples[s].local;
                float nearest = 1e9f;
                for (int k = 0; k < 6; k++) nearest = std::min(nearest, planes[shape.slot * 6 + k].distance(p));
                if (shape.samples[s].inside)
                    EXPECT_GT(nearest, 0.0f) << shape.name << " sample " << s << " scale " << scale.y;
                else
                    EXPECT_LT(nearest, 0.0f) << shape.name << " sample " << s << " scale " << scale.y;
            }
        }
    }
}

// A spot light without radius: inverse range 0, a drawn pyramid 32 units
// deep, a culling far plane at 1 and a projection reaching 1000.
TEST_F(TQLightTest, ASpotWithoutRangeReaches32Drawn1Culled1000Projected)
{
    TQHandle spot = lightAt(vec3(0.0f), TQLight::SPOT);
    TQLight(spot).setSpotAngle(0.25f);
    TQLight(spot).setKey(true);
    frame();
    ASSERT_EQ(TQLight::s_alt_light_count, 1);
    EXPECT_EQ(TQLight::s_alt[0].invRange, 0.0f);
    int count = 0;
    plane3* planes = TQLight::calcShadowFrustums(&count);
    ASSERT_EQ(count, 1);
    EXPECT_NEAR(planes[1].distance(vec3(0.0f, 0.0f, -1.0f)), 0.0f, 1e-6f); // far plane through z = -1
    const mat4& m = TQLight::s_alt[0].shadowMatrix;
    vec4 far = m * vec4(0.0f, 0.0f, -1000.0f, 1.0f);
    EXPECT_NEAR(far.z / far.w, 1.0f, 1e-4f);

    // Camera 100 units behind the apex, looking down -z at it.
    mat4a view;
    view.translation(vec3(0.0f, 0.0f, -100.0f));
    drawLights(0, TQ3DSurface::create(16, 16, 0x91F626), view, mat4::createPerspective(1, 1, 1, 1000), 1.0f);
    ASSERT_EQ(s_draws.size(), 1u);
    EXPECT_EQ(s_draws[0].positions.size(), 18u); // the whole pyramid
    float deepest = 0.0f;
    for (const vec3& p : s_draws[0].positions) deepest = std::min(deepest, p.z + 100.0f);
    EXPECT_FLOAT_EQ(deepest, -32.0f);
    EXPECT_NEAR(maxAbs(s_draws[0].positions, 0), 32.0f * std::tan(0.25f), 1e-4f);
}

// What each type draws in mode 0 and in mode 1, and what the clipper drops.
TEST_F(TQLightTest, VolumesPerTypeAndTheFullScreenTriangleOfSplats)
{
    TQHandle pointEntity;
    TQHandle point = lightAt(vec3(0.0f, 0.0f, -10.0f), TQLight::POINT, 2.0f, &pointEntity);
    TQLight(point).setRadius(1.5f);
    TQLight(point).setColor(vec3(0.5f, 1.0f, 0.25f));
    TQEntity(pointEntity).setScale(vec3(2.0f));
    TQHandle behind = lightAt(vec3(0.0f, 0.0f, 20.0f), TQLight::DIRECTIONAL); // box wholly behind the camera
    TQHandle spot = lightAt(vec3(0.0f, 0.0f, -5.0f), TQLight::SPOT);
    TQLight(spot).setSpotAngle(0.5f);
    TQLight(spot).setRadius(2.0f);
    TQLight(spot).setIESTexture(TQ3DTexture::createColored(0xFFFFFFFFu));
    frame();
    ASSERT_EQ(TQLight::s_alt_light_count, 3);
    (void)behind;

    TQHandle gbuffer = TQ3DSurface::create(16, 16, 0x91F626);
    drawLights(0, gbuffer, mat4a::createIdentity(), mat4::createPerspective(0.1f, 0.1f, 0.1f, 100.0f), 0.1f);
    ASSERT_EQ(s_draws.size(), 2u);
    // The point light: a cube of half-size radius x scale = 3 around it.
    EXPECT_EQ(s_draws[0].positions.size(), 36u);
    EXPECT_NEAR(maxAbs(s_draws[0].positions, 0), 3.0f, 1e-5f);
    EXPECT_EQ(s_draws[0].color.x, 1.0f); // colour x intensity
    EXPECT_EQ(s_draws[0].color.y, 2.0f);
    EXPECT_EQ(s_draws[0].center.x, 0.0f);
    EXPECT_EQ(s_draws[0].center.z, -10.0f);
    EXPECT_FLOAT_EQ(s_draws[0].center.w, 1.0f / 3.0f);
    // The spot light with its IES profile.
    EXPECT_EQ(s_draws[1].shaderId, shaderId(kSpot));
    EXPECT_EQ(s_draws[1].featureMask, featureBit(kSpot, "f_ies_1d"));
    EXPECT_EQ(s_draws[1].color.w, 0.5f);

    TQHandle splat = TQ3DSurface::create(16, 16, 0xA01623);
    drawLights(1, splat, mat4a::createIdentity(), mat4::createIdentity(), 1.0f);
    ASSERT_EQ(s_draws.size(), 3u); // every listed light, the one behind the camera too
    const char* shaders[] = {kPoint, kKey, kSpot};
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(s_draws[i].positions.size(), 3u);
        EXPECT_EQ(str(s_draws[i].positions[0]), str(vec3(-1, 3, 0)));
        EXPECT_EQ(str(s_draws[i].positions[1]), str(vec3(-1, -1, 0)));
        EXPECT_EQ(str(s_draws[i].positions[2]), str(vec3(3, -1, 0)));
        EXPECT_EQ(s_draws[i].shaderId, shaderId(shaders[i]));
        EXPECT_NE(s_draws[i].featureMask & featureBit(shaders[i], "f_splat"), 0) << i;
    }
}


// A frame of lights with shadows (the list, the slots, the shadow maps and
// the drawing) takes nothing from the allocator.
TEST_F(TQLightTest, AFrameOfLightsAndShadowsAllocatesNothing)
{
    TQHandle e;
    TQLight(downLight(vec3(0.0f, 5.0f, 0.0f), TQLight::DIRECTIONAL, &e)).setKey(true);
    TQEntity(e).setScale(vec3(4.0f, 4.0f, 8.0f));
    TQLight spot(downLight(vec3(1.0f, 3.0f, 0.0f), TQLight::SPOT));
    spot.setKey(true);
    spot.setSpotAngle(0.5f);
    spot.setRadius(6.0f);
    spot.setCookieTexture(TQ3DTexture::createColored(0xFFFFFFFFu));
    for (int i = 0; i < 40; i++) TQLight(lightAt(vec3(i * 0.3f - 6.0f, 0.5f, 0.0f), TQLight::POINT)).setRadius(1.0f);
    TQHandle gbuffer = TQ3DSurface::create(32, 32, 0x91F626);
    mat4a view;
    view.translation(vec3(0.0f, -2.0f, -8.0f));
    const mat4 projection = mat4::createPerspective(0.1f, 0.1f, 0.1f, 100.0f);
    auto lightFrame = [&] {
        frame();
        int count = 0, last = -1;
        TQLight::calcShadowFrustums(&count);
        TQLight::runShadowJobs(0, &last);
        TQDriverLeakScope driver;
        TQLight::renderDynamicLights(0, gbuffer, vec3(0.0f, 2.0f, 8.0f), invert(projection * view), view,
                                     projection, 0.1f);
    };
    lightFrame(); // the first draws build what the driver keeps
    uint64_t before = 0, after = 0;
    TQ_MALLOC_STATS(&before);
    for (int i = 0; i < 3; i++) lightFrame();
    TQ_MALLOC_STATS(&after);
    EXPECT_EQ(before, after);
    EXPECT_EQ(TQLight::s_alt_light_count, 42);
}

// ---------------------------------------------------------------- pixels

// A 48 x 48 g-buffer of one white floor (y = 0, normal up) seen from
// (0, 6, 6) towards the origin, and a lighting target of RGBA16F the lights
// add into; pixels are compared with a light computed on the CPU for the
// floor point under each pixel centre.
class TQLightImageTest : public TQLightTest {
protected:
    static constexpr int kSize = 48;

    void SetUp() override
    {
        TQLightTest::SetUp();
        useTestShader(kSceneShader);
        const vec3 eye(0.0f, 6.0f, 6.0f);
        vec3 back = normalize(eye), right = normalize(vec3(1.0f, 0.0f, 0.0f)), up = cross(back, right);
        m_view = invert(mat4a(right, up, back, eye));
        m_projection = mat4::createPerspective(0.1f, 0.1f, 0.1f, 100.0f);
        m_gbuffer = TQ3DSurface::create(kSize, kSize, 0x91F626);
        m_target = TQ3DSurface::create(kSize, kSize, 0x200420);
        TQ3DSurface(m_target).setClearColor(vec3(0.0f));
    }

    void drawFloor()
    {
        TQDriverLeakScope driver;
        static const float kFloor[] = {-8, 0, -8, 8, 0, 8, 8, 0, -8, -8, 0, -8, -8, 0, 8, 8, 0, 8};
        TQ3DSurface(m_gbuffer).bind(true);
        TQGLState state;
        state.init();
        state.cull = false;
        state.apply();
        TQShader shader(TQShader::load(kSceneShader));
        glstate.shader(shader, 0);
        TQ_GL(glBindBuffer(GL_ARRAY_BUFFER, 0));
        shader.setMat4Uniform(TQStringMap::fetchId("u_proj_view"), m_projection * m_view);
        shader.setVec3Uniform(TQStringMap::fetchId("u_normal"), vec3(0.0f, 1.0f, 0.0f));
        shader.setVec3Uniform(TQStringMap::fetchId("u_albedo"), vec3(1.0f));
        shader.setFloatAttribute(TQStringMap::fetchId("a_pos"), 3, 0, 12, kFloor);
        TQ_GL(glDrawArrays(GL_TRIANGLES, 0, 6));
    }

    // The lights of the list drawn in mode 0 over the floor; the target read
    // back, red channel per pixel.
    std::vector<float> light()
    {
        drawFloor();
        TQ3DSurface(m_target).bind(true);
        drawLights(0, m_gbuffer, m_view, m_projection, 0.1f);
        std::vector<float> rgba(kSize * kSize * 4);
        glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_FLOAT, rgba.data());
        std::vector<float> red(kSize * kSize);
        for (int i = 0; i < kSize * kSize; i++) red[i] = rgba[i * 4];
        return red;
    }

    // The floor point under pixel (x, y); false where the ray misses it.
    bool floorPoint(int x, int y, vec3* out) const
    {
        mat4 reverse = invert(m_projection * m_view);
        vec2 ndc((x + 0.5f) / kSize * 2.0f - 1.0f, (y + 0.5f) / kSize * 2.0f - 1.0f);
        vec3 a = reverse * vec3(ndc.x, ndc.y, -1.0f), b = reverse * vec3(ndc.x, ndc.y, 1.0f);
        if ((a.y > 0) == (b.y > 0)) return false;
        float t = a.y / (a.y - b.y);
        *out = a + (b - a) * t;
        return std::fabs(out->x) < 7.5f && std::fabs(out->z) < 7.5f;
    }

    // Compares every floor pixel with want(p); want gives a negative value
    // where the pixel sits on an edge too sharp to compare. Returns the
    // number of pixels lit above 0.05, so a test can tell it lit something.
    int compare(const std::vector<float>& got, float (*want)(const vec3& p))
    {
        int lit = 0, bad = 0;
        for (int y = 0; y < kSize; y++) {
            for (int x = 0; x < kSize; x++) {
                vec3 p;
                float v = got[y * kSize + x];
                if (!floorPoint(x, y, &p)) {
                    EXPECT_EQ(v, 0.0f) << "off the floor at " << x << ", " << y;
                    continue;
                }
                if (v > 0.05f) lit++;
                float w = want(p);
                if (w < 0.0f) continue;
                if (std::fabs(v - w) > 0.02f && bad++ < 5)
                    ADD_FAILURE() << "pixel " << x << ", " << y << " at " << str(p) << ": " << v << ", want " << w;
            }
        }
        return lit;
    }

    mat4a m_view;
    mat4 m_projection;
    TQHandle m_gbuffer;
    TQHandle m_target;
};

TEST_F(TQLightImageTest, APointLightBrightensPixelsWithinItsRangeOnly)
{
    TQLight(lightAt(vec3(0.5f, 1.0f, 0.0f), TQLight::POINT)).setRadius(2.0f);
    frame();
    int lit = compare(light(), [](const vec3& p) {
        vec3 toLight = vec3(0.5f, 1.0f, 0.0f) - p;
        float d = length(toLight), f = std::max(0.0f, 1.0f - d / 2.0f);
        return std::max(0.0f, toLight.y / d) * f * f;
    });
    EXPECT_GT(lit, 10);
}

float spotTerm(const vec3& p, float angle, float height)
{
    // The spot looks down from (0, height, 0); its local -z is world -y.
    float z = p.y - height;
    float spread = std::sqrt(p.x * p.x + p.z * p.z) / (-z * std::tan(angle));
    if (spread > 1.0f) return 0.0f;
    if (std::fabs(spread - 1.0f) < 0.08f) return -1.0f; // the soft rim, steep per pixel
    vec3 toLight = vec3(0.0f, height, 0.0f) - p;
    float d = length(toLight), f = std::max(0.0f, 1.0f - d / 10.0f);
    float s = std::min(1.0f, std::max(0.0f, (spread - 0.8f) / 0.2f));
    return toLight.y / d * f * f * (1.0f - s * s * (3.0f - 2.0f * s));
}

TEST_F(TQLightImageTest, ASpotLightLightsItsCone)
{
    TQLight spot(downLight(vec3(0.0f, 3.0f, 0.0f), TQLight::SPOT));
    spot.setRadius(10.0f);
    spot.setSpotAngle(0.5f);
    frame();
    int lit = compare(light(), [](const vec3& p) { return spotTerm(p, 0.5f, 3.0f); });
    EXPECT_GT(lit, 20);
}

TEST_F(TQLightImageTest, ACookieShapesASpotLight)
{
    TQLight spot(downLight(vec3(0.0f, 3.0f, 0.0f), TQLight::SPOT));
    spot.setRadius(10.0f);
    spot.setSpotAngle(0.5f);
    // Black left, white right; filtered, so the edge blurs over one texel.
    uint8_t texels[64 * 3];
    for (int i = 0; i < 64 * 3; i++) texels[i] = i < 32 * 3 ? 0 : 255;
    spot.setCookieTexture(TQ3DTexture::create2DWithData(64, 1, 0x231, texels));
    frame();
    static mat4 s_cookie;
    s_cookie = mat4a(vec3(0.5f, 0, 0), vec3(0, 0.5f, 0), vec3(0, 0, 0.5f), vec3(0.5f)) *
               TQLight::s_alt[0].shadowMatrix;
    int lit = compare(light(), [](const vec3& p) {
        float term = spotTerm(p, 0.5f, 3.0f);
        vec3 c = s_cookie * p;
        if (std::fabs(c.x - 0.5f) < 0.03f) return -1.0f;
        return c.x < 0.5f ? 0.0f : term;
    });
    EXPECT_GT(lit, 10);
}

// The caster, a square at y = 2, is painted into the shadow map with the
// slot's projection; the floor under it stays dark, the rest of the light's
// box is lit straight down.
TEST_F(TQLightImageTest, AKeyLightLeavesACastersShadowOnTheFloor)
{
    TQHandle e;
    TQHandle key = downLight(vec3(0.0f, 5.0f, 0.0f), TQLight::DIRECTIONAL, &e);
    TQLight(key).setKey(true);
    TQEntity(e).setScale(vec3(3.0f, 3.0f, 6.0f));
    frame();
    int count = 0;
    TQLight::calcShadowFrustums(&count);
    ASSERT_EQ(count, 1);
    TQLight::s_draw_casters = [](int, TQCameraSettings* s) {
        TQDriverLeakScope driver;
        glUseProgram(0);
        glDisable(GL_CULL_FACE);
        glEnable(GL_DEPTH_TEST);
        glDepthMask(GL_TRUE);
        glMatrixMode(GL_PROJECTION);
        glLoadMatrixf(s->projection.data());
        glMatrixMode(GL_MODELVIEW);
        glLoadMatrixf(s->view.data());
        glBegin(GL_QUADS);
        glVertex3f(-0.75f, 2.0f, -0.75f);
        glVertex3f(0.75f, 2.0f, -0.75f);
        glVertex3f(0.75f, 2.0f, 0.75f);
        glVertex3f(-0.75f, 2.0f, 0.75f);
        glEnd();
        TQGLState::initialize();
    };
    int last = -1;
    TQLight::runShadowJobs(0, &last);
    ASSERT_EQ(last, 0);
    int lit = compare(light(), [](const vec3& p) {
        float edge = std::max(std::fabs(p.x), std::fabs(p.z));
        if (std::fabs(edge - 0.75f) < 0.1f || std::fabs(edge - 3.0f) < 0.1f) return -1.0f;
        return edge < 0.75f || edge > 3.0f ? 0.0f : 1.0f;
    });
    EXPECT_GT(lit, 100);
}

// The same floor and light, the caster a quad of a mesh renderer whose
// material casts shadows: the frame's order from the shadow frustums through
// the renderer's culling to its shadow pass.
TEST_F(TQLightImageTest, AMeshRenderersCasterShadowsTheFloorThroughTheShadowPass)
{
    TQHandle e;
    TQHandle key = downLight(vec3(0.0f, 5.0f, 0.0f), TQLight::DIRECTIONAL, &e);
    TQLight(key).setKey(true);
    TQEntity(e).setScale(vec3(3.0f, 3.0f, 6.0f));

    useTestShader("/shaders/mesh_forward.shader");
    TQHandle caster = TQEntity::create(TQEntity::getRoot());
    TQEntity(caster).setTranslation(vec3(0.0f, 2.0f, 0.0f));
    TQEntity(caster).setRotation(quat4::axisAngle(vec3(1, 0, 0), (float)(-M_PI / 2)));
    TQMeshField position = {TQMeshField::GPU, 0, 'f', 3, TQStringMap::fetchId("a_pos")};
    TQHandle quad = TQMesh::createMutableMesh(6, 4, 12, 1, &position, 0);
    const float corners[12] = {-0.75f, -0.75f, 0, 0.75f, -0.75f, 0, 0.75f, 0.75f, 0, -0.75f, 0.75f, 0};
    TQMesh(quad).addPolygon(corners, 4);
    TQMeshRenderer(TQMeshRenderer::create(caster)).setMesh(quad);
    TQMaterial m(TQMaterial::create(caster));
    m.setShader(TQShader::load("/shaders/mesh_forward.shader"));
    m.setLayer(4);
    m.setFlag(2 | 0x20, 1); // casts shadows, two-sided

    frame();
    TQMaterial::update();
    TQMeshRenderer::update();
    int count = 0;
    plane3* shadowPlanes = TQLight::calcShadowFrustums(&count);
    ASSERT_EQ(count, 1);
    plane3 everywhere[6];
    for (plane3& p : everywhere) {
        p.n = vec3(1.0f, 0.0f, 0.0f);
        p.d = 1e6f;
    }
    int jobs = 0, visited = 0, skipped = 0, culled = 0;
    TQMeshRenderer::perframeUpdate(&jobs, &visited, &skipped, &culled, everywhere, shadowPlanes, count);
    TQMeshRenderer::commitVBOS();
    int last = -1;
    {
        TQDriverLeakScope driver;
        TQLight::runShadowJobs(0, &last);
    }
    ASSERT_EQ(last, 0);
    ASSERT_EQ(TQMeshRenderer::s_batch_count, 1); // the caster, in the shadow pass
    int lit = compare(light(), [](const vec3& p) {
        float edge = std::max(std::fabs(p.x), std::fabs(p.z));
        if (std::fabs(edge - 0.75f) < 0.1f || std::fabs(edge - 3.0f) < 0.1f) return -1.0f;
        return edge < 0.75f || edge > 3.0f ? 0.0f : 1.0f;
    });
    EXPECT_GT(lit, 100);
}

// Mode 1 over a splat-style surface: world positions along x in colour 0,
// normals facing the light in colour 1 (none in the last row: no sample).
TEST_F(TQLightImageTest, SplatModeLightsPositionsAndNormalsOfTheSplatSurface)
{
    const int n = 16;
    TQLight(lightAt(vec3(0.0f), TQLight::POINT)).setRadius(3.0f);
    frame();
    TQHandle splat = TQ3DSurface::create(n, n, 0xA01623);
    std::vector<float> positions(n * n * 3, 0.0f), normals(n * n * 3, 0.0f);
    for (int i = 0; i < n * (n - 1); i++) {
        positions[i * 3] = i * 0.02f;
        normals[i * 3] = -1.0f;
    }
    TQ3DSurface s(splat);
    const std::vector<float>* data[] = {&positions, &normals};
    for (int t = 0; t < 2; t++) {
        glBindTexture(GL_TEXTURE_2D, TQ3DTexture(s.getColorTexture(t)).getGLHandle());
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, n, n, GL_RGB, GL_FLOAT, data[t]->data());
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    TQHandle target = TQ3DSurface::create(n, n, 0x200420);
    TQ3DSurface(target).setClearColor(vec3(0.0f));
    TQ3DSurface(target).bind(true);
    drawLights(1, splat, mat4a::createIdentity(), mat4::createIdentity(), 1.0f);
    std::vector<float> rgba(n * n * 4);
    glReadPixels(0, 0, n, n, GL_RGBA, GL_FLOAT, rgba.data());
    int lit = 0;
    for (int i = 0; i < n * n; i++) {
        float d = i * 0.02f, f = std::max(0.0f, 1.0f - d / 3.0f);
        float want = i < n * (n - 1) && i > 0 ? f * f : 0.0f;
        if (rgba[i * 4] > 0.05f) lit++;
        EXPECT_NEAR(rgba[i * 4], want, 0.01f) << "texel " << i;
    }
    EXPECT_GT(lit, 100);
}

} // namespace
