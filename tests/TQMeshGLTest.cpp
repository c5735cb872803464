// The mesh store's GL side under Xvfb: the buffers a load makes, read back,
// the draw table of reRender checked by primitive-count queries and by
// pixels (fixed-function vertex arrays over the mesh's own GPU block, so the
// draw is tested apart from shader binding), then binding to a shader with
// extra streams, read back from GL's attribute state and drawn.

#include "TQMesh.h"

#include "TQResourceFile.h"
#include "TQShader.h"
#include "TQShaderWriter.h"
#include "TQStringMap.h"
#include "support/TQGLTestSupport.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const std::string kFixtures = std::string(TQ_BINARY_DIR) + "/fixtures/meshes";

std::vector<uint8_t> fixtureBytes(const std::string& name)
{
    std::ifstream in(kFixtures + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class TQMeshGLTest : public TQGLTest {
protected:
    void SetUp() override
    {
        TQGLTest::SetUp();
        TQResourceFile::setAssetFolder(kFixtures.c_str());
        TQHandle::init();
        TQStringMap::init();
        TQMesh::init();
        TQShader::init();
    }
    void TearDown() override
    {
        EXPECT_EQ(TQMesh::check(), nullptr);
        EXPECT_EQ(TQShader::check(), nullptr);
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
        TQResourceFile::setAssetFolder(nullptr);
        TQGLTest::TearDown();
    }

    static TQMeshImp& rec(TQHandle h) { return TQMesh(h).record(); }

    // Points the fixed-function position array at the mesh's GPU block, or
    // at its CPU block when it has none (a_pos: three floats at offset 0),
    // and sets up a view of [0, 2]^2.
    static void useVertexBlock(const TQMeshImp& e)
    {
        glBindBuffer(GL_ARRAY_BUFFER, e.glVertexBuffer);
        glEnableClientState(GL_VERTEX_ARRAY);
        if (e.glVertexBuffer) glVertexPointer(3, GL_FLOAT, e.gpuStride, nullptr);
        else glVertexPointer(3, GL_FLOAT, e.cpuStride, e.cpuVertices);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, 2, 0, 2, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glDisable(GL_CULL_FACE);
        glDisable(GL_DEPTH_TEST);
        glColor4f(1, 1, 1, 1);
    }

    // The driver builds and caches a program for every new draw state and
    // keeps it for the life of the process; reRender itself allocates
    // nothing, so the draw runs outside the leak check.
    static void draw(TQMesh mesh, int first, int last)
    {
        TQDriverLeakScope driver;
        mesh.reRender(first, last);
    }

    // Whether the framebuffer shows `color` below the diagonal from (0, 0)
    // to (2, 2) and black above it; the diagonal's own pixels may go either
    // way.
    static bool belowTheDiagonal(TQRGBA color)
    {
        const TQRGBA black{0, 0, 0, 255};
        TQImage half(TQGLWindow::kWidth, TQGLWindow::kHeight, black);
        TQImage got = tqReadFramebuffer();
        for (int y = 0; y < half.height; ++y) {
            for (int x = 0; x < half.width; ++x) {
                if (x > y) half.set(x, y, color);
                if (x == y) got.set(x, y, black);
            }
        }
        return tqImageNear(got, half, 1);
    }

    // Primitives one reRender generates.
    static int primitives(TQMesh mesh, int first, int last)
    {
        GLuint query = 0;
        glGenQueries(1, &query);
        glBeginQuery(GL_PRIMITIVES_GENERATED, query);
        draw(mesh, first, last);
        glEndQuery(GL_PRIMITIVES_GENERATED);
        GLuint n = 0;
        glGetQueryObjectuiv(query, GL_QUERY_RESULT, &n);
        glDeleteQueries(1, &query);
        return (int)n;
    }
};

} // namespace

TEST_F(TQMeshGLTest, ALoadUploadsTheIndexAndGpuBlocksAsStored)
{
    // plain.obj: the 76-byte header, the 64-byte matrix and three 64-byte
    // field records, then 12 index bytes and the 64-byte GPU block.
    std::vector<uint8_t> file = fixtureBytes("/plain.obj");
    const size_t indices = 76 + 64 + 3 * 64;
    TQHandle h = TQMesh::load("/plain.obj");
    const TQMeshImp& e = rec(h);
    ASSERT_NE(e.glIndexBuffer, 0u);
    ASSERT_NE(e.glVertexBuffer, 0u);
    EXPECT_EQ(tqBufferBytes(GL_ELEMENT_ARRAY_BUFFER, e.glIndexBuffer),
              std::vector<uint8_t>(file.begin() + indices, file.begin() + indices + 12));
    EXPECT_EQ(tqBufferBytes(GL_ARRAY_BUFFER, e.glVertexBuffer),
              std::vector<uint8_t>(file.begin() + indices + 12, file.begin() + indices + 12 + 64));
    GLint bound = -1;
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0) << "the load leaves nothing bound";

    EXPECT_EQ(tqBufferBytes(GL_ELEMENT_ARRAY_BUFFER, rec(TQMesh::load("/index32.obj")).glIndexBuffer).size(), 24u);
    const TQMeshImp& empty = rec(TQMesh::load("/no_indices.obj"));
    EXPECT_NE(empty.glIndexBuffer, 0u) << "an empty index block still gets a buffer";
    EXPECT_TRUE(glIsBuffer(empty.glIndexBuffer));
    EXPECT_TRUE(tqBufferBytes(GL_ELEMENT_ARRAY_BUFFER, empty.glIndexBuffer).empty());

    // A reload deletes the old record's buffers.
    const GLuint oldIndices = e.glIndexBuffer, oldVertices = e.glVertexBuffer;
    TQMesh::reloadCallback(h, "/plain.obj");
    EXPECT_FALSE(glIsBuffer(oldIndices));
    EXPECT_FALSE(glIsBuffer(oldVertices));
    EXPECT_TRUE(glIsBuffer(rec(h).glIndexBuffer));
}

TEST_F(TQMeshGLTest, TheDrawTableDrawsWholeMeshesAndRanges)
{
    TQHandle quad = TQMesh::load("/plain.obj");
    TQHandle wide = TQMesh::load("/index32.obj");
    TQHandle none = TQMesh::load("/no_indices.obj");
    for (TQHandle h : {quad, wide}) {
        SCOPED_TRACE(rec(h).indexSize);
        EXPECT_EQ(primitives(TQMesh(h), 0, 0), 2) << "whole";
        EXPECT_EQ(primitives(TQMesh(h), 3, 6), 1) << "the second triangle";
        EXPECT_EQ(primitives(TQMesh(h), 0, 3), 1) << "the first";
    }
    EXPECT_EQ(primitives(TQMesh(none), 0, 0), 0) << "an empty index block draws nothing";

    // Ranges are held to the indices: past the end, reversed, negative.
    EXPECT_EQ(primitives(TQMesh(quad), 3, 60), 1);
    EXPECT_EQ(primitives(TQMesh(quad), 6, 3), 0);
    EXPECT_EQ(primitives(TQMesh(quad), -3, 3), 1);

    // Without index data the vertices are drawn in order.
    TQMeshImp& e = rec(none);
    glDeleteBuffers(1, &e.glIndexBuffer);
    e.glIndexBuffer = 0;
    TQMesh(none).setMode(GL_POINTS);
    EXPECT_EQ(primitives(TQMesh(none), 0, 0), 3);
    EXPECT_EQ(primitives(TQMesh(none), 1, 3), 2);

    // Client indices take precedence over the GL index buffer, and draw
    // with no element buffer bound, so the pointer is no offset into one.
    static const uint16_t one[3] = {0, 1, 2};
    TQMeshImp& q = rec(quad);
    q.clientIndices = (void*)one;
    q.indexCount = 3;
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, q.glIndexBuffer);
    EXPECT_EQ(primitives(TQMesh(quad), 0, 0), 1);
    q.clientIndices = nullptr;
    q.indexCount = 6;
}

TEST_F(TQMeshGLTest, ADrawnQuadCoversTheViewAndARangeHalfOfIt)
{
    const TQRGBA white{255, 255, 255, 255};
    for (const char* path : {"/plain.obj", "/index32.obj"}) {
        SCOPED_TRACE(path);
        TQMesh mesh(TQMesh::load(path));
        useVertexBlock(mesh.record());

        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        draw(mesh, 0, 0);
        EXPECT_TRUE(tqImageIs(tqReadFramebuffer(), white, 0));

        // Indices 0..2: the triangle (0, 0), (2, 0), (2, 2), below the
        // diagonal. A wrong index type would read other indices.
        glClear(GL_COLOR_BUFFER_BIT);
        draw(mesh, 0, 3);
        EXPECT_TRUE(belowTheDiagonal(white));
        glDisableClientState(GL_VERTEX_ARRAY);
    }
}

TEST_F(TQMeshGLTest, AMutableMeshIsDrawnFromClientMemory)
{
    const TQRGBA white{255, 255, 255, 255};
    TQMeshField position = {TQMeshField::GPU, 0, 'f', 3, TQStringMap::fetchId("a_pos")};
    TQMesh mesh(TQMesh::createMutableMesh(6, 4, 12, 1, &position, 0));
    const float quad[12] = {0, 0, 0, 2, 0, 0, 2, 2, 0, 0, 2, 0};
    mesh.addPolygon(quad, 4);
    useVertexBlock(mesh.record());
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // An element buffer left bound would turn the client indices into an
    // offset into it.
    GLuint stray = 0;
    glGenBuffers(1, &stray);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, stray);
    draw(mesh, 0, 0);
    EXPECT_TRUE(tqImageIs(tqReadFramebuffer(), white, 0));
    glDeleteBuffers(1, &stray);

    // Refilled in place: the first triangle of the quad alone.
    mesh.clear();
    mesh.addPolygon(quad, 3);
    glClear(GL_COLOR_BUFFER_BIT);
    draw(mesh, 0, 0);
    EXPECT_TRUE(belowTheDiagonal(white));
    glDisableClientState(GL_VERTEX_ARRAY);
    mesh.kill();
}

// ---------------------------------------------------------------------------
// Binding to a shader

namespace {

// Positions from [0, 2]^2 to the whole view; the colour is the normal plus
// the extra attribute.
const char* kBindShader = "@vertex\n"
                          "layout(location = 0) in vec3 a_pos;\n"
                          "layout(location = 1) in vec3 a_norm;\n"
                          "layout(location = 2) in vec4 a_extra;\n"
                          "out vec4 v_color;\n"
                          "void main() { v_color = vec4(a_norm, 1.0) + a_extra;\n"
                          "              gl_Position = vec4(a_pos.xy - 1.0, 0.0, 1.0); }\n"
                          "@fragment\n"
                          "in vec4 v_color;\n"
                          "out vec4 o_color;\n"
                          "void main() { o_color = v_color; }\n";

TQShader bindShader()
{
    tqshader::WriteResult r = tqshader::write(kBindShader, "bind.tqsh", {});
    EXPECT_TRUE(r.ok) << r.error;
    TQResourceFile::override("/mem/bind.shader", (char*)r.bytes.data(), (int)r.bytes.size());
    TQShader shader(TQShader::load("/mem/bind.shader"));
    shader.bind(0);
    return shader;
}

struct AttributeState {
    GLint buffer;
    const void* pointer;
    GLint type;
};

AttributeState attribute(int location)
{
    AttributeState a = {};
    glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &a.buffer);
    glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_TYPE, &a.type);
    void* p = nullptr;
    glGetVertexAttribPointerv(location, GL_VERTEX_ATTRIB_ARRAY_POINTER, &p);
    a.pointer = p;
    return a;
}

} // namespace

TEST_F(TQMeshGLTest, BindPointsOwnFieldsAndLetsStreamsReplaceThem)
{
    TQShader shader = bindShader();
    const int norm = TQStringMap::fetchId("a_norm"), extra = TQStringMap::fetchId("a_extra");
    GLuint stream = 0;
    glGenBuffers(1, &stream);
    glBindBuffer(GL_ARRAY_BUFFER, stream);
    glBufferData(GL_ARRAY_BUFFER, 64, nullptr, GL_STATIC_DRAW);

    // plain.obj: a_pos in the GPU block, a_norm as bytes at 12, a_pos again
    // in the CPU block (the later wins). A stream in a GL buffer supplies
    // a_norm as floats at 4.
    TQMesh plain(TQMesh::load("/plain.obj"));
    TQMeshField normals[1] = {{TQMeshField::STREAM, 4, 'f', 3, norm}};
    TQMeshAux aux = {stream, nullptr, 1, 16, normals};
    plain.bind(shader, &aux, 1);
    AttributeState n = attribute(1), p = attribute(0);
    EXPECT_EQ(n.buffer, (GLint)stream) << "from the stream only";
    EXPECT_EQ(n.type, GL_FLOAT);
    EXPECT_EQ(n.pointer, (const void*)4);
    EXPECT_EQ(p.buffer, 0);
    EXPECT_EQ(p.pointer, (const void*)plain.record().cpuVertices);

    // cpu_first.obj: its first descriptor lies in the CPU block. The
    // stream's buffer must not stay bound under it.
    TQMesh cpuFirst(TQMesh::load("/cpu_first.obj"));
    TQMeshField extras[1] = {{TQMeshField::STREAM, 0, 'f', 4, extra}};
    TQMeshAux bufferStream = {stream, nullptr, 1, 16, extras};
    cpuFirst.bind(shader, &bufferStream, 1);
    p = attribute(0);
    n = attribute(1);
    EXPECT_EQ(p.buffer, 0);
    EXPECT_EQ(p.pointer, (const void*)cpuFirst.record().cpuVertices);
    EXPECT_EQ(n.buffer, (GLint)cpuFirst.record().glVertexBuffer);
    EXPECT_EQ(n.pointer, nullptr);
    EXPECT_EQ(attribute(2).buffer, (GLint)stream);

    // A stream without fields is ignored.
    TQMeshAux none = {stream, nullptr, 0, 16, extras};
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    plain.bind(shader, &none, 1);
    EXPECT_EQ(attribute(1).buffer, (GLint)plain.record().glVertexBuffer);
    EXPECT_EQ(attribute(1).type, GL_BYTE);
    glDeleteBuffers(1, &stream);
}

TEST_F(TQMeshGLTest, DebugRenderBindsAndDraws)
{
    TQShader shader = bindShader();
    TQMesh mesh(TQMesh::load("/cpu_first.obj"));
    // A stream in client memory adds red to the normal's blue.
    const float red[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    TQMeshField extras[1] = {{TQMeshField::STREAM, 0, 'f', 4, TQStringMap::fetchId("a_extra")}};
    TQMeshAux aux = {0, (void*)red, 1, 16, extras};
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    {
        TQDriverLeakScope driver; // the driver's program cache, as in draw()
        mesh.debugRender(shader, &aux, 1, 0, 0);
    }
    EXPECT_TRUE(belowTheDiagonal({255, 0, 255, 255}));
}

TEST_F(TQMeshGLTest, AMutableMeshIsBoundAndDrawnFromClientMemory)
{
    TQShader shader = bindShader();
    TQMeshField fields[2] = {{TQMeshField::GPU, 0, 'f', 3, TQStringMap::fetchId("a_pos")},
                             {TQMeshField::GPU, 12, 'f', 3, TQStringMap::fetchId("a_norm")}};
    TQMesh mesh(TQMesh::createMutableMesh(6, 4, 24, 2, fields, 0));
    const float quad[24] = {0, 0, 0, 0, 1, 0, 2, 0, 0, 0, 1, 0, 2, 2, 0, 0, 1, 0, 0, 2, 0, 0, 1, 0};
    mesh.addPolygon(quad, 4);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    {
        TQDriverLeakScope driver; // the driver's program cache, as in draw()
        mesh.debugRender(shader, nullptr, 0, 0, 0);
    }
    EXPECT_EQ(attribute(0).buffer, 0) << "positions from client memory";
    EXPECT_EQ(attribute(0).pointer, (const void*)mesh.record().cpuVertices);
    EXPECT_TRUE(tqImageIs(tqReadFramebuffer(), {0, 255, 0, 255}, 1)) << "the normal's green over the whole view";
    mesh.kill();
}
