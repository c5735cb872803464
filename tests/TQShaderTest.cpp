// The shader pool and binding against real GL (llvmpipe under Xvfb), with
// shaders written by tools/shader: tests/shaders/*.tqsh at build time, or in
// memory through a resource override for one-off sources.

#include "support/TQGLTestSupport.h"

#include "TQ3DTexture.h"
#include "TQResourceFile.h"
#include "TQShader.h"
#include "TQStringMap.h"
#include "TQShaderWriter.h"
#include "TQTextureWriter.h"

#include <string>
#include <vector>

namespace {

int id(const char* name)
{
    return TQStringMap::fetchId(name);
}

class ShaderTest : public TQGLTest {
protected:
    void SetUp() override
    {
        TQGLTest::SetUp();
        TQHandle::init();
        TQStringMap::init();
        TQ3DTexture::init();
        TQResourceFile::setAssetFolder(TQ_BINARY_DIR "/tests/assets");
        TQShader::init();
    }
    void TearDown() override
    {
        EXPECT_EQ(TQShader::check(), nullptr);
        TQResourceFile::setAssetFolder(nullptr);
        TQGLTest::TearDown();
    }

    // Writes a source in memory and puts it under `path`.
    static void put(const char* path, const std::string& source)
    {
        tqshader::WriteResult r = tqshader::write(source, "mem.tqsh", {});
        ASSERT_TRUE(r.ok) << r.error;
        TQResourceFile::override(path, (char*)r.bytes.data(), (int)r.bytes.size());
    }

    static GLint enabled(int location)
    {
        GLint on = 0;
        glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &on);
        return on;
    }

    static GLint boundOn(int unit, GLenum binding)
    {
        GLint name = 0;
        glActiveTexture(GL_TEXTURE0 + unit);
        glGetIntegerv(binding, &name);
        return name;
    }

    static const TQShaderParam* param(TQShader& s, int variant, const char* name)
    {
        const TQShaderVariant& var = s.imp()->variants[variant];
        for (int p = 0; p < var.paramCount; ++p)
            if (var.params[p].name == (uint32_t)id(name)) return &var.params[p];
        return nullptr;
    }
};

const char* kPlain = "@vertex\nlayout(location = 0) in vec3 a_pos;\nvoid main() { gl_Position = vec4(a_pos, 1.0); }\n"
                     "@fragment\nout vec4 o;\nvoid main() { o = vec4(1.0); }\n";

} // namespace

// ---------------------------------------------------------------------------
// Loading

TEST_F(ShaderTest, VersionZeroLoadsEveryCombination)
{
    TQHandle h = TQShader::load("/shaders/variants.shader");
    TQShader s(h);
    EXPECT_EQ(s.imp()->variantCount, 4);
    EXPECT_EQ(s.imp()->variantMask, -1);
    EXPECT_EQ(s.getFeatureBit(id("f_color")), 1);
    EXPECT_EQ(s.getFeatureBit(id("f_textured")), 2);
    EXPECT_EQ(s.getFeatureBit(id("f_skinned")), 0);
    EXPECT_EQ(s.getPath(), id("/shaders/variants.shader"));
    // Only the textured variants kept the sampler and the uv they sample
    // with (a_uv, location 1); only the coloured ones read a_color (2).
    for (int v = 0; v < 4; ++v) {
        const TQShaderVariant& var = s.imp()->variants[v];
        EXPECT_NE(var.program, 0u);
        EXPECT_EQ(var.unitCount, (v & 2) ? 1 : 0) << v;
        EXPECT_EQ(var.attributeMask, 1u | ((v & 2) ? 2u : 0u) | ((v & 1) ? 4u : 0u)) << v;
    }
}

TEST_F(ShaderTest, VersionOneSharesVariantsOutsideItsMask)
{
    TQShader s(TQShader::load("/shaders/masked.shader"));
    EXPECT_EQ(s.imp()->variantCount, 6);
    s.bind(0b111);
    EXPECT_EQ(s.imp()->currentVariant, 5);
    s.bind(0b010);
    EXPECT_EQ(s.imp()->currentVariant, 0);
    s.bind(0b101);
    EXPECT_EQ(s.imp()->currentVariant, 5);
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    EXPECT_EQ((GLuint)program, s.imp()->variants[5].program);
}

TEST_F(ShaderTest, DroppedNamesAreInvisibleAndLeaveNoGap)
{
    TQShader s(TQShader::load("/shaders/samplers.shader"));
    s.bind(0);
    // t_1 is declared but unread: the compiler dropped it, so t_2 takes unit 1.
    EXPECT_FALSE(s.hasParameter(id("t_1")));
    ASSERT_TRUE(s.hasParameter(id("t_2")));
    EXPECT_EQ(param(s, 0, "t_0")->unit, 0);
    EXPECT_EQ(param(s, 0, "t_2")->unit, 1);
    EXPECT_EQ(s.imp()->variants[0].unitCount, 2);
    EXPECT_EQ(s.imp()->variants[1].unitCount, 5);
    // The sampler uniforms point at their units.
    GLint unit = -1;
    glGetUniformiv(s.imp()->variants[1].program, param(s, 1, "t_volume")->location, &unit);
    EXPECT_EQ(unit, param(s, 1, "t_volume")->unit);
    // The mode bits stay in the type byte.
    EXPECT_EQ(param(s, 0, "t_2")->type, TQSHADER_SAMPLER_2D | (1 << 6));

    // An attribute no variant reads leaves no bit and no name.
    TQShader a(TQShader::load("/shaders/attributes.shader"));
    EXPECT_EQ(param(a, 0, "a_unused"), nullptr);
    EXPECT_EQ(a.imp()->variants[0].attributeMask, 0b0111u);
    EXPECT_EQ(a.imp()->variants[1].attributeMask, 0b1001u);
    // getParameterType searches every variant, the current one or not.
    a.bind(0);
    EXPECT_FALSE(a.hasParameter(id("a_three")));
    EXPECT_EQ(a.getParameterType(id("a_three")), TQSHADER_ATTRIBUTE);
    EXPECT_EQ(a.getParameterType(id("a_unused")), 0);
    EXPECT_EQ(a.getParameterType(0), 0);
}

TEST_F(ShaderTest, LoadIsCachedByPathAndEmptyPathsAreNull)
{
    EXPECT_EQ(TQShader::load(""), TQHandle::null);
    EXPECT_EQ(TQShader::load("none"), TQHandle::null);
    EXPECT_EQ(TQShader::s_count, 0);
    TQHandle a = TQShader::load("/shaders/solid.shader");
    TQHandle b = TQShader::load("/shaders/solid.shader");
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.getType(), TQShader::TYPE);
    EXPECT_EQ(TQShader::s_count, 1);
    // Every load takes a new unique id.
    TQHandle c = TQShader::load("/shaders/variants.shader");
    EXPECT_NE(TQShader(a).getUniqueId(), TQShader(c).getUniqueId());
}

TEST_F(ShaderTest, ReloadKeepsTheHandleAndReusesTheSlot)
{
    put("/mem/r.shader", kPlain);
    TQHandle h = TQShader::load("/mem/r.shader");
    int oldId = TQShader(h).getUniqueId();
    GLuint oldProgram = TQShader(h).imp()->variants[0].program;

    put("/mem/r.shader", "feature f_x\n" + std::string(kPlain));
    TQHandle::reload("/mem/r.shader");
    TQShader s(h);
    EXPECT_EQ(s.imp()->variantCount, 2);
    EXPECT_NE(s.getUniqueId(), oldId);
    EXPECT_EQ(s.imp()->handle, h);
    EXPECT_EQ(TQShader::s_count, 1);
    EXPECT_FALSE(glIsProgram(oldProgram));
    EXPECT_EQ(TQShader::check(), nullptr);

    // A reload that fails changes nothing.
    put("/mem/r.shader", "@vertex\nvoid main() { nonsense; }\n@fragment\nvoid main() {}\n");
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQHandle::reload("/mem/r.shader")), "Shader compilation failed");
    EXPECT_EQ(TQShader(h).imp()->variantCount, 2);
    EXPECT_EQ(TQShader::s_count, 1);
}

TEST_F(ShaderTest, FailedLoadsGiveTheirSlotBackAndAFullPoolRaises)
{
    struct Case {
        std::string source;
        const char* error;
    };
    const Case cases[] = {
        {"@vertex\nvoid main() { nonsense; }\n@fragment\nvoid main() {}\n", "Shader compilation failed"},
        // The stages compile but do not link: a function is declared and
        // never defined.
        {"@vertex\nvoid main() { gl_Position = vec4(0.0); }\n@fragment\nvec4 shade();\nout vec4 o;\n"
         "void main() { o = shade(); }\n",
         "Shader link failed"},
    };
    for (const Case& c : cases) {
        put("/mem/bad.shader", c.source);
        std::string error = TQ_NATIVE_ERROR_TEXT(TQShader::load("/mem/bad.shader"));
        EXPECT_EQ(error, c.error) << c.source;
        EXPECT_EQ(TQShader::s_count, 0);
        EXPECT_EQ(TQShader::check(), nullptr);
    }
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQShader::load("/mem/absent.shader")).rfind("TQResourceFile File not found", 0),
              0u);

    // A missing shader asked for every frame costs nothing; 64 distinct ones
    // fill the pool and the 65th is refused.
    put("/mem/ok.shader", kPlain);
    for (int i = 0; i < TQShader::MAX_SHADERS; ++i) {
        std::string path = "/mem/ok" + std::to_string(i) + ".shader";
        put(path.c_str(), kPlain);
        TQShader::load(path.c_str());
    }
    EXPECT_EQ(TQShader::s_count, TQShader::MAX_SHADERS);
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQShader::load("/mem/ok.shader")), "Exceeded shader count");
    EXPECT_EQ(TQShader::s_count, TQShader::MAX_SHADERS);
}

TEST_F(ShaderTest, TooManySamplersAreRefused)
{
    std::string source = "@vertex\nvoid main() { gl_Position = vec4(0.0); }\n@fragment\nout vec4 o;\n";
    std::string sum = "vec4(0.0)";
    for (int i = 0; i < 33; ++i) {
        source += "uniform sampler2D t_" + std::to_string(i) + ";\n";
        sum += " + texture(t_" + std::to_string(i) + ", vec2(0.5))";
    }
    source += "void main() { o = " + sum + "; }\n";
    put("/mem/many.shader", source);
    GLint units = 0;
    glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &units);
    std::string error = TQ_NATIVE_ERROR_TEXT(TQShader::load("/mem/many.shader"));
    // A driver with fewer units refuses the program itself.
    if (units > 32)
        EXPECT_EQ(error, "Too many samplers in a shader variant (more than 32)");
    else
        EXPECT_EQ(error, "Shader link failed");
    EXPECT_EQ(TQShader::s_count, 0);
}

// ---------------------------------------------------------------------------
// Binding: what the component tracks, read back from GL

TEST_F(ShaderTest, BindDisablesWhatThePreviousVariantEnabled)
{
    TQShader s(TQShader::load("/shaders/attributes.shader"));
    const float data[16] = {};
    s.bind(0);
    for (const char* name : {"a_pos", "a_one", "a_two"}) s.setFloatAttribute(id(name), 4, 0, 0, data);
    EXPECT_EQ(TQShader::activeVertexArrays(), 0b0111u);
    EXPECT_TRUE(enabled(0) && enabled(1) && enabled(2));

    // B reads 0 and 3: nothing it has not pointed is enabled, so a draw never
    // reads A's arrays.
    s.bind(1);
    EXPECT_EQ(TQShader::activeVertexArrays(), 0u);
    for (int n = 0; n < 4; ++n) EXPECT_FALSE(enabled(n)) << n;
    s.setFloatAttribute(id("a_three"), 4, 0, 0, data);
    s.setFloatAttribute(id("a_one"), 4, 0, 0, data); // not in B: ignored
    EXPECT_EQ(TQShader::activeVertexArrays(), 0b1000u);
    EXPECT_TRUE(enabled(3));
    EXPECT_FALSE(enabled(1));

    TQShader::preRenderCleanUp();
    EXPECT_EQ(TQShader::activeVertexArrays(), 0u);
    EXPECT_FALSE(enabled(3));
}

TEST_F(ShaderTest, BindEmptiesUnitsBeyondTheNewVariant)
{
    TQShader s(TQShader::load("/shaders/samplers.shader"));
    GLuint textures[5];
    glGenTextures(5, textures);
    auto fill = [&] {
        for (int u = 0; u < 5; ++u) {
            glActiveTexture(GL_TEXTURE0 + u);
            glBindTexture(GL_TEXTURE_2D, textures[u]);
        }
    };
    s.bind(1);
    EXPECT_EQ(TQShader::activeTextureUnits(), 5);
    fill();
    s.bind(0);
    EXPECT_EQ(TQShader::activeTextureUnits(), 2);
    EXPECT_EQ(boundOn(0, GL_TEXTURE_BINDING_2D), (GLint)textures[0]);
    EXPECT_EQ(boundOn(1, GL_TEXTURE_BINDING_2D), (GLint)textures[1]);
    for (int u = 2; u < 5; ++u) EXPECT_EQ(boundOn(u, GL_TEXTURE_BINDING_2D), 0) << u;

    // From 2 units to 2: nothing beyond to empty.
    fill();
    s.bind(0);
    EXPECT_EQ(boundOn(1, GL_TEXTURE_BINDING_2D), (GLint)textures[1]);
    EXPECT_EQ(boundOn(2, GL_TEXTURE_BINDING_2D), (GLint)textures[2]);

    TQShader::preRenderCleanUp();
    EXPECT_EQ(TQShader::activeTextureUnits(), 0);
    EXPECT_EQ(boundOn(0, GL_TEXTURE_BINDING_2D), 0);
    EXPECT_EQ(boundOn(1, GL_TEXTURE_BINDING_2D), 0);
    glDeleteTextures(5, textures);
}

TEST_F(ShaderTest, FrameStartReleasesWhatAnInterruptedFrameLeft)
{
    TQShader s(TQShader::load("/shaders/attributes.shader"));
    const float data[16] = {};
    s.bind(0);
    s.setFloatAttribute(id("a_pos"), 3, 0, 0, data);
    s.setFloatAttribute(id("a_two"), 4, 0, 0, data);
    // The frame ends in an error before its clean-up; the next one starts.
    TQShader::perRenderInit();
    EXPECT_EQ(TQShader::activeVertexArrays(), 0u);
    EXPECT_FALSE(enabled(0));
    EXPECT_FALSE(enabled(2));
}

TEST_F(ShaderTest, SettersReachTheirOwnProgramOrNothing)
{
    TQShader v(TQShader::load("/shaders/variants.shader"));
    TQShader solid(TQShader::load("/shaders/solid.shader"));
    v.bind(0);
    solid.bind(0);
    // Uniforms land in v's current program although solid's is in use.
    v.setVec4Uniform(id("u_tint"), vec4(0.25f, 0.5f, 0.75f, 1));
    float got[4] = {};
    glGetUniformfv(v.imp()->variants[0].program, param(v, 0, "u_tint")->location, got);
    EXPECT_EQ(got[1], 0.5f);
    EXPECT_EQ(got[2], 0.75f);
    float colour[4] = {9, 9, 9, 9};
    glGetUniformfv(solid.imp()->variants[0].program, param(solid, 0, "u_color")->location, colour);
    EXPECT_EQ(colour[0], 0.0f);

    // Names the variant lacks, name id 0 and attributes named to a uniform
    // setter do nothing.
    uint64_t before = TQGL_callCount();
    v.setVec3Uniform(id("u_missing"), vec3(1, 2, 3));
    v.setVec3Uniform(0, vec3(1, 2, 3));
    v.setFloatUniform(id("a_pos"), 1);
    v.setFloatAttribute(id("u_tint"), 4, 0, 0, got);
    EXPECT_EQ(TQGL_callCount(), before);

    // Attribute locations belong to the program in use: v is not.
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(v.setFloatAttribute(id("a_pos"), 3, 0, 0, got)),
              "TQShader::setAttribute /shaders/variants.shader: the shader is not the one bound last");
}

TEST_F(ShaderTest, BindRefusesMasksWithoutAVariantAndTheNullShader)
{
    TQShader s(TQShader::load("/shaders/variants.shader"));
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(s.bind(4)), "TQShader::bind /shaders/variants.shader: feature mask 4 has no variant");
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(s.bind(-1)),
              "TQShader::bind /shaders/variants.shader: feature mask -1 has no variant");
    TQShader none(TQHandle::null);
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(none.bind(0)), "TQShader::bind of the null shader");
    EXPECT_FALSE(none.hasParameter(id("u_tint")));
    none.setVec4Uniform(id("u_tint"), vec4(1, 1, 1, 1));
    EXPECT_EQ(none.getFeatureBit(id("f_color")), 0);
}

// ---------------------------------------------------------------------------
// Textures

TEST_F(ShaderTest, InitHoldsTheErrorTextures)
{
    TQ3DTexture d(TQShader::s_default2d), c(TQShader::s_defaultCube);
    EXPECT_EQ(d.getGLTextureType(), (unsigned)GL_TEXTURE_2D);
    EXPECT_EQ(c.getGLTextureType(), (unsigned)GL_TEXTURE_CUBE_MAP);
    EXPECT_EQ(TQ3DTexture::s_entries[d.getIndex()].refCount, 1);
    EXPECT_EQ(TQ3DTexture::s_entries[c.getIndex()].refCount, 1);
}

TEST_F(ShaderTest, TexturesGoToTheirOwnTargetAndDefaultsFillTheRest)
{
    TQShader s(TQShader::load("/shaders/samplers.shader"));
    s.bind(1);
    TQHandle cube = TQ3DTexture::createCubeMap(4, 0);
    TQHandle flat = TQ3DTexture::createColored(0xff0000ffu);
    GLint cubeName = (GLint)TQ3DTexture(cube).getGLHandle(), flatName = (GLint)TQ3DTexture(flat).getGLHandle();
    GLint error2d = (GLint)TQ3DTexture(TQShader::s_default2d).getGLHandle();
    GLint errorCube = (GLint)TQ3DTexture(TQShader::s_defaultCube).getGLHandle();
    int u0 = param(s, 1, "t_0")->unit, u2 = param(s, 1, "t_2")->unit, uCube = param(s, 1, "t_cube")->unit,
        u3 = param(s, 1, "t_3")->unit, uVolume = param(s, 1, "t_volume")->unit;

    // A cube texture on the 2D sampler t_0 goes to its own target on t_0's
    // unit and keeps its filtering; a 2D texture takes its sampler's mode.
    s.setTexture(id("t_0"), cube);
    EXPECT_EQ(boundOn(u0, GL_TEXTURE_BINDING_CUBE_MAP), cubeName);
    EXPECT_EQ(TQShader::activeTextureType(u0), (uint32_t)GL_TEXTURE_CUBE_MAP);
    EXPECT_EQ(TQ3DTexture::s_entries[TQ3DTexture(cube).getIndex()].samplerMode, TQ3DTexture::NO_SAMPLER_MODE);
    s.setTexture(id("t_2"), flat);
    EXPECT_EQ(TQ3DTexture::s_entries[TQ3DTexture(flat).getIndex()].samplerMode, 1);

    // applyDefaults: error textures where no texture of the sampler's kind
    // went since the bind, nothing for 3D samplers.
    s.applyDefaults();
    EXPECT_EQ(boundOn(u0, GL_TEXTURE_BINDING_2D), error2d);
    EXPECT_EQ(boundOn(u0, GL_TEXTURE_BINDING_CUBE_MAP), cubeName);
    EXPECT_EQ(boundOn(u2, GL_TEXTURE_BINDING_2D), flatName);
    EXPECT_EQ(boundOn(uCube, GL_TEXTURE_BINDING_CUBE_MAP), errorCube);
    EXPECT_EQ(boundOn(u3, GL_TEXTURE_BINDING_2D), error2d);
    EXPECT_EQ(boundOn(uVolume, GL_TEXTURE_BINDING_3D), 0);

    // A null texture is reported and skipped.
    testing::internal::CaptureStdout();
    uint64_t before = TQGL_callCount();
    s.setTexture(id("t_3"), TQHandle::null);
    EXPECT_EQ(TQGL_callCount(), before);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(
                  "TQShader::setTexture /shaders/samplers.shader NULL texture handle passed: t_3\n"),
              std::string::npos);

    // The frame's end empties every unit it used, the cube target too.
    TQShader::preRenderCleanUp();
    EXPECT_EQ(boundOn(u0, GL_TEXTURE_BINDING_2D), 0);
    EXPECT_EQ(boundOn(u0, GL_TEXTURE_BINDING_CUBE_MAP), 0);
    EXPECT_EQ(boundOn(uCube, GL_TEXTURE_BINDING_CUBE_MAP), 0);
    EXPECT_EQ(TQShader::activeTextureType(u0), 0u);
}

// ---------------------------------------------------------------------------
// The pipeline's own shaders

// The standard material minifies its albedo map through the map's mip
// levels. A one-texel checker of red and blue squeezed seven times over
// samples as the even mix everywhere; sampled at level 0 it would alias into
// pixels near either colour. Anisotropic filtering is turned down on the
// texture so the pixels show the mip filter alone: with it and level 0 the
// software rasterizer averages the pixel's whole footprint at level 0, which
// costs seconds on faces seen nearly edge-on.
TEST_F(ShaderTest, StandardMaterialMinifiesItsAlbedoMapThroughItsMips)
{
    TQResourceFile::setAssetFolder(TQ_BINARY_DIR "/assets");
    std::vector<uint8_t> checker;
    std::string error;
    ASSERT_TRUE(tqtex::write("flags 0x28\nwidth 64\nheight 64\nimage 64 64 checker 1 ff0000ff 0000ffff\n", &checker,
                             &error))
        << error;
    TQResourceFile::override("/checker.png", (char*)checker.data(), (int)checker.size());
    TQHandle texture = TQ3DTexture::load("/checker.png");
    TQ_GL(glBindTexture(GL_TEXTURE_2D, TQ3DTexture(texture).getGLHandle()));
    if (GLEW_ARB_texture_filter_anisotropic || GLEW_EXT_texture_filter_anisotropic)
        TQ_GL(glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY, 1.0f));
    TQ_GL(glBindTexture(GL_TEXTURE_2D, 0));

    TQShader s(TQShader::load("/tqengine/pipeline/standard.shader"));
    s.bind(s.getFeatureBit(id("f_albedo_map"))); // drawn forward: the albedo as the colour
    for (const char* m : {"u_proj", "u_view", "u_model", "u_model_prev"})
        s.setMat4Uniform(id(m), mat4(mat4a::createIdentity()));
    s.setVec4Uniform(id("u_albedo_color"), vec4(1, 1, 1, 1));
    s.setVec3Uniform(id("u_emissive"), vec3(0, 0, 0));
    s.setTexture(id("t_albedo"), texture);
    // The whole texture over the 9 x 9 pixels at the lower left.
    const float side = -1.0f + 2.0f * 9.0f / TQGLWindow::kWidth;
    const float pos[] = {-1, -1, 0, side, -1, 0, side, side, 0, -1, -1, 0, side, side, 0, -1, side, 0};
    const float norm[] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    const float uv[] = {0, 0, 1, 0, 1, 1, 0, 0, 1, 1, 0, 1};
    TQ_GL(glBindBuffer(GL_ARRAY_BUFFER, 0));
    s.setFloatAttribute(id("a_pos"), 3, 0, 12, pos);
    s.setFloatAttribute(id("a_norm"), 3, 0, 12, norm);
    s.setFloatAttribute(id("a_uv"), 2, 0, 8, uv);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glClear(GL_COLOR_BUFFER_BIT);
    TQ_GL(glDrawArrays(GL_TRIANGLES, 0, 6));

    TQImage got = tqReadFramebuffer(0, 0, 9, 9);
    EXPECT_TRUE(tqImageIs(got, TQRGBA{128, 0, 128, 255}, 4)) << "the mix of the checker's two colours";
    TQShader::preRenderCleanUp();
}
