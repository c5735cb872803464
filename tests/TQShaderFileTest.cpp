// The shader file as the writer in tools/shader makes it and the engine's
// parse reads it: no GL here. The writer keeps its own description of the
// layout, so every case that parses a written file checks both sides.

#include "support/TQTestSupport.h"

#include "TQShader.h"
#include "TQShaderWriter.h"

#include <string>
#include <vector>

namespace {

// Stands in for a source file named test.tqsh with no include folders. The check is non-fatal, so
// a refused source is reported with the writer's own error and the caller still gets whatever
// bytes came back.
std::vector<uint8_t> written(const std::string& source)
{
    tqshader::WriteResult r = tqshader::write(source, "test.tqsh", {});
    EXPECT_TRUE(r.ok) << r.error;
    return r.bytes;
}

// Returns the message for a source that must be refused. Its text starts with the name passed
// here, so the expected strings in the refusal table depend on "test.tqsh".
std::string writeError(const std::string& source)
{
    tqshader::WriteResult r = tqshader::write(source, "test.tqsh", {});
    EXPECT_FALSE(r.ok);
    return r.error;
}

// Each odd line feeds a check below: a_weights sits inside an #ifdef, t_albedo has a mode while
// t_env has none, and one uniform line declares both an array and a scalar. The output o_color
// must not show up as a parameter.
const char* kTwoFeatures = R"(
feature f_skinned
feature f_textured
mode t_albedo mipmap
@vertex
in vec3 a_pos;
#ifdef f_skinned
in vec4 a_weights;   // only the skinned variants read it
#endif
uniform mat4 u_mvp;
void main() { gl_Position = u_mvp * vec4(a_pos, 1.0); }
@fragment
uniform sampler2D t_albedo;
uniform samplerCube t_env;
uniform float u_weights[4], u_gain;
uniform vec3 u_tint;
out vec4 o_color;
void main() { o_color = vec4(u_tint, 1.0); }
)";

} // namespace

TEST(ShaderFile, VersionZeroWritesEveryCombinationWithItsSwitches)
{
    std::vector<uint8_t> bytes = written(kTwoFeatures);
    TQShaderFile f;
    f.parse(bytes.data(), bytes.size(), "two.shader");
    // With no version line the file is version 0: two features give 2 * 2 = 4 variants, and the
    // mask reads back as -1.
    EXPECT_EQ(f.version, 0);
    EXPECT_EQ(f.featureCount, 2);
    ASSERT_EQ(f.variantCount, 4);
    EXPECT_EQ(f.variantMask, -1);
    EXPECT_STREQ(f.featureNames[0], "f_skinned");
    EXPECT_STREQ(f.featureNames[1], "f_textured");

    // Variant i defines the features of the bits of i, after the #version line.
    for (int v = 0; v < 4; ++v) {
        std::string vertex = f.variants[v].vertex, fragment = f.variants[v].fragment;
        // rfind with position 0 can only match at the start, so this is a prefix test: the
        // #version line has to come before the defines.
        EXPECT_EQ(vertex.rfind("#version 330\n", 0), 0u) << v;
        EXPECT_EQ(vertex.find("#define f_skinned 1") != std::string::npos, v & 1) << v;
        // v & 2 is 0 or 2, and 2 would not equal a true bool, so it needs the != 0. v & 1 above is
        // already 0 or 1.
        EXPECT_EQ(fragment.find("#define f_textured 1") != std::string::npos, (v & 2) != 0) << v;
        EXPECT_NE(fragment.find("o_color = vec4(u_tint"), std::string::npos);
    }

    // The table: declaration order, one entry per name, kinds and the
    // sampler's mode in bits 6-7.
    struct Want {
        const char* name;
        int type;
    };
    // The mipmap mode is 2, so t_albedo's type byte is the sampler kind plus 2 << 6 = 128, while
    // t_env keeps the bare kind. The array u_weights[4] takes one entry with the plain float kind,
    // the same as u_gain.
    const Want table[] = {
        {"a_pos", TQSHADER_ATTRIBUTE},  {"a_weights", TQSHADER_ATTRIBUTE},  {"u_mvp", TQSHADER_MAT4},
        {"t_albedo", TQSHADER_SAMPLER_2D | (2 << 6)}, {"t_env", TQSHADER_SAMPLER_CUBE},
        {"u_weights", TQSHADER_FLOAT},  {"u_gain", TQSHADER_FLOAT},         {"u_tint", TQSHADER_VEC3},
    };
    // Variant 3 has both feature bits set, so a_weights is really declared in it. The count is
    // asserted because the loop steps through the raw table by hand and must not run past its end.
    ASSERT_EQ(f.variants[3].paramCount, 8);
    for (int i = 0; i < 8; ++i) {
        // Entries have a fixed size, so entry i starts at i * PARAM_BYTES. Its first byte is the
        // type, and paramName finds the name.
        const uint8_t* entry = f.variants[3].params + i * TQShaderFile::PARAM_BYTES;
        EXPECT_STREQ(TQShaderFile::paramName(entry), table[i].name);
        EXPECT_EQ(entry[0], table[i].type) << table[i].name;
    }
}

TEST(ShaderFile, VersionOneSharesVariantsOutsideItsMask)
{
    // The mask 0b101 is 5, which is also the highest variant a masked request can reach, so six
    // variants (0 to 5) are just enough for it.
    std::vector<uint8_t> bytes = written("version 1\nfeature a\nfeature b\nfeature c\nmask 0b101\nvariants 6\n"
                                         "@vertex\nvoid main() {}\n@fragment\nvoid main() {}\n");
    TQShaderFile f;
    f.parse(bytes.data(), bytes.size(), "v1.shader");
    EXPECT_EQ(f.version, 1);
    EXPECT_EQ(f.featureCount, 3);
    EXPECT_EQ(f.variantCount, 6);
    EXPECT_EQ(f.variantMask, 5);
    // Variant 5 is features a and c; b (bit 1) is outside the mask and never
    // switched on.
    std::string v5 = f.variants[5].vertex;
    EXPECT_NE(v5.find("#define a 1"), std::string::npos);
    EXPECT_EQ(v5.find("#define b 1"), std::string::npos);
    EXPECT_NE(v5.find("#define c 1"), std::string::npos);

    // Without `variants` the writer gives the fewest that reach every request.
    std::vector<uint8_t> least = written("version 1\nfeature a\nfeature b\nmask 2\n@vertex\n@fragment\n");
    // Mask 2 turns any request into 0 or 2. The highest index needed is 2, so three variants are
    // written even though variant 1 is never requested. Empty sections are accepted here.
    TQShaderFile g;
    g.parse(least.data(), least.size(), "least.shader");
    EXPECT_EQ(g.variantCount, 3);
}

TEST(ShaderFile, IncludesExpandFromTheSourceFolderAndIncludeDirs)
{
    // The shared g-buffer include, as every material and pipeline shader
    // reads it.
    std::string dir = std::string(TQ_SOURCE_DIR) + "/assets/shaders/include";
    // The source is given a path under src, while the include is found through the folder list.
    // The dependency checked below is the folder joined with the include's name, which shows where
    // it was found.
    tqshader::WriteResult r = tqshader::write(
        "@vertex\nvoid main() {}\n@fragment\n#define TQ_GBUFFER_READ\n#include \"gbuffer.glsl\"\nvoid main() {}\n",
        "src/x.tqsh", {dir});
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.dependencies.size(), 1u);
    EXPECT_EQ(r.dependencies[0], dir + "/gbuffer.glsl");
    TQShaderFile f;
    f.parse(r.bytes.data(), r.bytes.size(), "g.shader");
    // The six g-buffer samplers come from the include's declarations.
    std::vector<std::string> names;
    // A shader without features has one variant, so variant 0 is the whole file. Comparing the
    // full vector checks the number and order of the samplers as well as their names.
    for (int i = 0; i < f.variants[0].paramCount; ++i)
        names.push_back(TQShaderFile::paramName(f.variants[0].params + i * TQShaderFile::PARAM_BYTES));
    EXPECT_EQ(names, (std::vector<std::string>{"t_gbuffer_depth", "t_gbuffer_normals", "t_gbuffer_albedo",
                                               "t_gbuffer_substance", "t_gbuffer_emissive",
                                               "t_gbuffer_velocity"}));
    EXPECT_NE(std::string(f.variants[0].fragment).find("GBufferSample gbufferRead(vec2 uv)"), std::string::npos);
}

TEST(ShaderFile, WriterRefusesSourcesItCannotWriteFaithfully)
{
    struct Case {
        const char* source;
        const char* error;
    };
    const Case cases[] = {
        {"@vertex\n", "test.tqsh:1: error: a shader needs a @vertex and a @fragment section"},
        {"colour red\n@vertex\n@fragment\n", "test.tqsh:1: error: unknown directive 'colour'"},
        {"@vertex\nuniform mat3 u_normal;\n@fragment\n",
         "test.tqsh: @vertex line 1: error: uniform type 'mat3' has no parameter kind"},
        {"@vertex\n@fragment\n#include \"missing.glsl\"\n", "test.tqsh:3: error: cannot find include \"missing.glsl\""},
        {"mode t_x nearest\n@vertex\nuniform float t_x;\n@fragment\n", "test.tqsh:1: error: 't_x' is not a sampler"},
        {"set version 3\n@vertex\n@fragment\n", "test.tqsh:1: error: 'set' needs raw mode (a 'raw' line first)"},
        {"version 1\nfeature a\nmask 2\n@vertex\n@fragment\n",
         "test.tqsh:1: error: the mask names features the shader does not have"},
    };
    for (const Case& c : cases) EXPECT_EQ(writeError(c.source), c.error) << c.source;
}

// Damaged files, each made by the writer's raw mode from one sound shader, and
// the error each is refused with: every offset, size and name is checked
// before anything is compiled.
TEST(ShaderFile, DamagedFilesAreRefusedWithClearErrors)
{
    // The version 0 base: two features, so four variants, and two parameters, a_pos and t_x. A
    // parameter added by a damage line therefore gets index 2, the number its expected error
    // gives.
    const std::string sound = "feature f_a\nfeature f_b\n@vertex\nin vec3 a_pos;\nvoid main() {}\n"
                              "@fragment\nuniform sampler2D t_x;\nvoid main() {}\n";
    // The version 1 base serves the cases that need a mask, or a variant count not tied to the
    // number of features.
    const std::string v1 = "version 1\nfeature f_a\nfeature f_b\nfeature f_c\nmask 5\nvariants 6\n"
                           "@vertex\nvoid main() {}\n@fragment\nvoid main() {}\n";
    struct Case {
        std::string damage;
        std::string base;
        const char* error;
    };
    // Many values sit just past a limit. Variant count 3 does not match the 4 that two features
    // need, and mask 6 is one past the last of 6 variants. Table offset 4000000000 does not fit a
    // signed 32-bit number, so a signed check could take it for negative. 60000 records of 20
    // bytes need 1,200,000 bytes, far more than the file holds.
    const Case cases[] = {
        {"set version 2", sound, "Unsupported shader version: 2"},
        {"set version -1", sound, "Unsupported shader version: -1"},
        {"set variant_count 3", sound, "Invalid feature count to block count"},
        {"set feature_count 32", v1, "d.shader: feature count 32 (at most 31)"},
        {"set mask -1", v1, "d.shader: variant mask -1 outside the 6 variants"},
        {"set mask 6", v1, "d.shader: variant mask 6 outside the 6 variants"},
        {"set variant 1 size 0", sound, "d.shader: variant 1: empty data block"},
        {"set variant 0 fragment 0", sound, "d.shader: variant 0: fragment source outside its data block"},
        {"set variant 0 fragment 100000", sound, "d.shader: variant 0: fragment source outside its data block"},
        {"set variant 0 vertex 100000", sound, "d.shader: variant 0: vertex source outside its data block"},
        {"set variant 2 table 4000000000", sound, "d.shader: variant 2: parameter table outside its data block"},
        {"set variant 0 params 60000", sound, "d.shader: variant 0: parameter table outside its data block"},
        {"poke variant 3 -1 65", sound, "Didn't find appropriate terminator 0"},
        {"set variant 0 fragment 200", sound, "Didn't find appropriate terminator 0"},
        {"poke variant 0 0 15", sound, "Unkown shader uniform/attribyte type 15\n"},
        {"poke variant 0 64 0", sound, "Unkown shader uniform/attribyte type 0\n"},
        {"param 0x42 " + std::string(70, 'n'), sound, "d.shader: variant 0: parameter 2 name not terminated in its field"},
        {"truncate -3", sound, "d.shader: truncated data (need "},
        {"truncate 14", sound, "d.shader: truncated data (need 2 bytes at offset 14 of 14)"},
        {"set variant 3 size 100000", sound, "d.shader: truncated data (need 100000 bytes at offset "},
        {"set variant_count 60000\nset mask 0", v1, "d.shader: count 60000 of 20-byte records exceeds the "},
    };
    for (const Case& c : cases) {
        // The raw line goes first because set is refused without it. written() also expects
        // success, so the writer must produce the damaged file without complaint and the refusal
        // has to come from parse.
        std::vector<uint8_t> bytes = written("raw\n" + c.damage + "\n" + c.base);
        // A fresh object for each case, so nothing from an earlier failed parse can affect the
        // next one.
        TQShaderFile f;
        std::string error = TQ_NATIVE_ERROR_TEXT(f.parse(bytes.data(), bytes.size(), "d.shader"));
        // Only the start of the message is compared, as some expected texts stop before sizes or
        // offsets that depend on the length of the written file.
        EXPECT_EQ(error.substr(0, strlen(c.error)), c.error) << c.damage;
    }

    // A feature name that fills its field.
    std::vector<uint8_t> bytes = written("raw\nfeature " + std::string(64, 'f') + "\n@vertex\n@fragment\n");
    TQShaderFile f;
    // The 64 characters leave no room for the ending zero, so reading the name as a C string would
    // run on into the bytes after the field.
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(f.parse(bytes.data(), bytes.size(), "d.shader")),
              "d.shader: feature 0: name not terminated in its field");
}
