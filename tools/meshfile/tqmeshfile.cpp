// tqmeshfile: writes a mesh file from a small text source.
//
//   tqmeshfile <source.txt> <output.obj>
//
// The output is the engine's binary mesh format (little-endian, no magic): a
// 76-byte header, then the sections the header announces, in file order:
// internal matrix, field records, index block, GPU vertex block, CPU vertex
// block, triangle data, skeleton (parents, bind poses, inverse bind poses in
// version 2, locators, influences) and animation (clip records, keyframes).
//
// This writer shares nothing with the engine's loader on purpose: a layout
// mistake on either side shows up as a failing test.
//
// Source: one directive per line; '#' starts a comment. Numbers are decimal.
// A <matrix> is "identity", "translate x y z", "scale x y z", "rotate x y z
// DEGREES" (about that axis, counter-clockwise looking down it), or 16
// numbers in storage order (column by column, the translation in the last
// four).
//
//   version N                 header version (default 2)
//   matrix <matrix>           the internal matrix; sets has_matrix 1
//   has_matrix N              header flag (version 1 writes the matrix when > 0)
//   bounds x y z  x y z       minimum and maximum (default: the triangles')
//   index_size 2|4            bytes per index (default 2)
//   gpu_stride N, cpu_stride N  bytes per vertex (default: end of the last field)
//   field <location> <offset> <type> <count> <name>
//                             location 0 GPU block, 1 CPU block; type f, b, B
//   gpu <numbers>             one vertex of the GPU block, packed by the
//   cpu <numbers>             location's fields in declaration order
//   indices <i...>            appended to the index block
//   triangle <9 numbers>      three corners
//   bone <parent> <matrix>    bind pose; parent -1 or 255 for a root
//   inverse <bone> <matrix>   that bone's inverse bind pose (version 2;
//                             default: the inverse of its bind pose)
//   locator <bone> <name> <matrix>
//   influence b0 b1 b2 b3 w0 w1 w2 w3   one per vertex, in vertex order
//   clip <name> <fps> <first> <frames>
//   key tx ty tz rx ry rz rw sx sy sz   a keyframe as translation, rotation
//                             (quaternion x y z w), scale; versions 0 and 1
//                             store it as the matrix T * R * S
//   keym <matrix>             a keyframe as a matrix (versions 0 and 1 only)
//   grid <columns> <rows>     generates a flat grid in the xz plane on [0, 1]
//   sphere <rings> <segments> generates a unit sphere
//   box                       generates the cube [-1, 1]^3, four vertices a
//                             face, each face's uv on [0, 1]
//   transform <matrix>...     the product of the matrices, left to right,
//                             places what the generators make from here on
//                             (normals by its inverse transpose); "transform
//                             identity" ends it
//   include <file>            reads another source (path relative to this one)
//
// Generators append vertices to every block that has fields, filling the
// fields by name: a_pos the position, a_norm the normal (bytes scaled to
// 127), a_uv the texture coordinate, any other field 0; they add the indices
// and the triangle data of their triangles (counter-clockwise seen from
// outside or from +y), and, once bones are declared, an influence of bone 0
// alone per vertex.
//
// Keyframes are listed frame by frame, all bones of one frame together.
// Counts in the header follow from the source. Damaged files for tests:
//
//   raw                       allows what follows and lifts the consistency
//                             checks; names that fill their field are written
//                             without a NUL
//   set <header field> <value>  writes that value into the header whatever the
//                             sections hold: word0 version has_matrix
//                             vertex_count index_size gpu_stride cpu_stride
//                             field_count index_bytes gpu_bytes cpu_bytes
//                             triangle_count bone_count locator_count
//                             clip_count keyframe_count (sections are laid
//                             out by the source's own values)
//   cut N                     keeps the first N bytes (N < 0: drops -N bytes
//                             from the end)

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Matrix {
    float m[16];
};

Matrix identity()
{
    Matrix r = {};
    r.m[0] = r.m[5] = r.m[10] = r.m[15] = 1.0f;
    return r;
}

Matrix multiply(const Matrix& a, const Matrix& b)
{
    Matrix r = {};
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row)
            for (int k = 0; k < 4; ++k) r.m[4 * c + row] += a.m[4 * k + row] * b.m[4 * c + k];
    return r;
}

// The affine inverse: inverse of the 3x3 part, translation -(R^-1 t).
Matrix affineInverse(const Matrix& a)
{
    const float* m = a.m;
    double c00 = m[5] * m[10] - m[9] * m[6], c01 = m[9] * m[2] - m[1] * m[10], c02 = m[1] * m[6] - m[5] * m[2];
    double det = m[0] * c00 + m[4] * c01 + m[8] * c02;
    Matrix r = identity();
    r.m[0] = (float)(c00 / det);
    r.m[1] = (float)(c01 / det);
    r.m[2] = (float)(c02 / det);
    r.m[4] = (float)((m[8] * m[6] - m[4] * m[10]) / det);
    r.m[5] = (float)((m[0] * m[10] - m[8] * m[2]) / det);
    r.m[6] = (float)((m[4] * m[2] - m[0] * m[6]) / det);
    r.m[8] = (float)((m[4] * m[9] - m[8] * m[5]) / det);
    r.m[9] = (float)((m[8] * m[1] - m[0] * m[9]) / det);
    r.m[10] = (float)((m[0] * m[5] - m[4] * m[1]) / det);
    for (int row = 0; row < 3; ++row)
        r.m[12 + row] = -(r.m[row] * m[12] + r.m[4 + row] * m[13] + r.m[8 + row] * m[14]);
    return r;
}

// T * R * S of a translation, a unit quaternion (x, y, z, w) and a scale.
Matrix composeTRS(const float* t, const float* q, const float* s)
{
    float x = q[0], y = q[1], z = q[2], w = q[3];
    Matrix r = identity();
    float col[3][3] = {
        {1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w)},
        {2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w)},
        {2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y)},
    };
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 3; ++row) r.m[4 * c + row] = col[c][row] * s[c];
    r.m[12] = t[0];
    r.m[13] = t[1];
    r.m[14] = t[2];
    return r;
}

struct Field {
    int location;
    int offset;
    char type;
    int count;
    std::string name;
};

struct Bone {
    int parent;
    Matrix bind;
    Matrix inverse;
    bool hasInverse;
};

struct Locator {
    int bone;
    std::string name;
    Matrix matrix;
};

struct Clip {
    std::string name;
    int fps, first, frames;
};

struct Key {
    bool isMatrix;
    float trs[10];
    Matrix matrix;
};

// Header values that `set` replaced.
struct Overrides {
    std::map<std::string, int64_t> values;
    bool has(const char* name) const { return values.count(name) != 0; }
};

const char* const kHeaderFields[] = {
    "word0", "version", "has_matrix", "vertex_count", "index_size", "gpu_stride", "cpu_stride", "field_count",
    "index_bytes", "gpu_bytes", "cpu_bytes", "triangle_count", "bone_count", "locator_count", "clip_count",
    "keyframe_count",
};

struct Source {
    int version = 2;
    int hasMatrix = 0;
    bool hasMatrixSet = false;
    Matrix matrix = identity();
    bool boundsSet = false;
    float bounds[6] = {};
    int indexSize = 2;
    int stride[2] = {-1, -1};
    std::vector<Field> fields;
    std::vector<uint8_t> vertices[2];
    int vertexLines[2] = {0, 0};
    std::vector<int64_t> indices;
    std::vector<float> triangles;
    std::vector<Bone> bones;
    std::vector<Locator> locators;
    std::vector<uint8_t> influences;
    int influenceCount = 0;
    std::vector<Clip> clips;
    std::vector<Key> keys;
    Matrix transform = identity(); // of generated vertices
    bool raw = false;
    Overrides overrides;
    bool cutSet = false;
    int64_t cut = 0;
};

struct Failure {
    std::string text;
};

[[noreturn]] void failAt(const std::string& file, int line, const std::string& what)
{
    throw Failure{file + ":" + std::to_string(line) + ": " + what};
}

class Line {
public:
    Line(const std::string& text, const std::string& file, int number) : m_words(text), m_file(file), m_number(number) {}

    [[noreturn]] void fail(const std::string& what) const { failAt(m_file, m_number, what); }

    bool more()
    {
        m_words >> std::ws;
        return !m_words.eof();
    }
    std::string word()
    {
        std::string w;
        if (!(m_words >> w)) fail("missing value");
        return w;
    }
    double number()
    {
        std::string w = word();
        char* end = nullptr;
        double v = strtod(w.c_str(), &end);
        if (end == w.c_str() || *end) fail("not a number: '" + w + "'");
        return v;
    }
    int64_t integer()
    {
        double v = number();
        if (v != std::floor(v)) fail("not an integer");
        return (int64_t)v;
    }
    Matrix matrix()
    {
        std::string first = word();
        Matrix r = identity();
        if (first == "identity") return r;
        if (first == "translate" || first == "scale") {
            float v[3];
            for (float& x : v) x = (float)number();
            if (first == "translate") {
                r.m[12] = v[0];
                r.m[13] = v[1];
                r.m[14] = v[2];
            } else {
                r.m[0] = v[0];
                r.m[5] = v[1];
                r.m[10] = v[2];
            }
            return r;
        }
        if (first == "rotate") {
            double axis[3];
            for (double& x : axis) x = number();
            double length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
            if (!(length > 0)) fail("rotate needs an axis");
            double half = number() * kPi / 360.0;
            float q[4], t[3] = {0, 0, 0}, scale[3] = {1, 1, 1};
            for (int i = 0; i < 3; ++i) q[i] = (float)(axis[i] / length * std::sin(half));
            q[3] = (float)std::cos(half);
            return composeTRS(t, q, scale);
        }
        char* end = nullptr;
        r.m[0] = strtof(first.c_str(), &end);
        if (end == first.c_str() || *end) fail("expected a matrix, got '" + first + "'");
        for (int i = 1; i < 16; ++i) r.m[i] = (float)number();
        return r;
    }
    void end()
    {
        if (more()) fail("unexpected '" + word() + "'");
    }

private:
    std::istringstream m_words;
    std::string m_file;
    int m_number;
};

int typeSize(char type)
{
    return type == 'f' ? 4 : 1;
}

int fieldEnd(const Field& f)
{
    return f.offset + f.count * typeSize(f.type);
}

int strideOf(const Source& s, int location)
{
    if (s.stride[location] >= 0) return s.stride[location];
    int end = 0;
    for (const Field& f : s.fields)
        if (f.location == location && fieldEnd(f) > end) end = fieldEnd(f);
    return end;
}

// Writes one vertex of the block at `location` from the values given per
// field, in declaration order.
void packVertex(Source& s, int location, const std::vector<double>& values, const Line& line)
{
    int stride = strideOf(s, location);
    std::vector<uint8_t> vertex((size_t)stride, 0);
    size_t next = 0;
    for (const Field& f : s.fields) {
        if (f.location != location) continue;
        if (fieldEnd(f) > stride && !s.raw) line.fail("field '" + f.name + "' passes the stride");
        for (int c = 0; c < f.count; ++c) {
            if (next >= values.size()) line.fail("too few values for the fields");
            double v = values[next++];
            int at = f.offset + c * typeSize(f.type);
            if (at + typeSize(f.type) > stride) continue;
            if (f.type == 'f') {
                float x = (float)v;
                memcpy(&vertex[(size_t)at], &x, 4);
            } else {
                vertex[(size_t)at] = (uint8_t)(int8_t)std::lround(v);
            }
        }
    }
    if (next != values.size()) line.fail("too many values for the fields");
    s.vertices[location].insert(s.vertices[location].end(), vertex.begin(), vertex.end());
    s.vertexLines[location]++;
}

// A generated vertex: the attributes generators know by name.
struct GenVertex {
    float pos[3];
    float norm[3];
    float uv[2];
};

void emitGenerated(Source& s, const std::vector<GenVertex>& verts, const std::vector<int>& tris, const Line& line)
{
    bool used[2] = {false, false};
    for (const Field& f : s.fields)
        if (f.location == 0 || f.location == 1) used[f.location] = true;
    if (!used[0] && !used[1]) line.fail("a generator needs fields");
    // Checked before either block grows: both blocks get the new vertices.
    if (used[0] && used[1] && s.vertexLines[0] != s.vertexLines[1]) line.fail("blocks hold different vertex counts");
    std::vector<GenVertex> placed = verts;
    const float* m = s.transform.m;
    Matrix inverse = affineInverse(s.transform);
    for (GenVertex& v : placed) {
        float p[3], n[3];
        for (int row = 0; row < 3; ++row) {
            p[row] = m[row] * v.pos[0] + m[4 + row] * v.pos[1] + m[8 + row] * v.pos[2] + m[12 + row];
            // The inverse transpose keeps normals at right angles to the surface.
            n[row] = inverse.m[4 * row] * v.norm[0] + inverse.m[4 * row + 1] * v.norm[1] +
                     inverse.m[4 * row + 2] * v.norm[2];
        }
        double length = std::sqrt((double)n[0] * n[0] + (double)n[1] * n[1] + (double)n[2] * n[2]);
        for (int row = 0; row < 3; ++row) {
            v.pos[row] = p[row];
            v.norm[row] = length > 0 ? (float)(n[row] / length) : n[row];
        }
    }
    for (int location = 0; location < 2; ++location) {
        if (!used[location]) continue;
        for (const GenVertex& v : placed) {
            std::vector<double> values;
            for (const Field& f : s.fields) {
                if (f.location != location) continue;
                for (int c = 0; c < f.count; ++c) {
                    double x = 0;
                    if (f.name == "a_pos" && c < 3) x = v.pos[c];
                    else if (f.name == "a_norm" && c < 3) x = f.type == 'f' ? v.norm[c] : v.norm[c] * 127.0;
                    else if (f.name == "a_uv" && c < 2) x = v.uv[c];
                    values.push_back(x);
                }
            }
            packVertex(s, location, values, line);
        }
    }
    if (!s.bones.empty()) {
        for (size_t i = 0; i < verts.size(); ++i) {
            const uint8_t influence[20] = {0, 255, 255, 255, 0, 0, 0x80, 0x3f}; // bone 0, weight 1.0f
            s.influences.insert(s.influences.end(), influence, influence + 20);
            s.influenceCount++;
        }
    }
    int64_t base = std::max(s.vertexLines[0], s.vertexLines[1]) - (int64_t)verts.size();
    for (size_t i = 0; i + 2 < tris.size(); i += 3) {
        for (int k = 0; k < 3; ++k) {
            s.indices.push_back(base + tris[i + k]);
            const GenVertex& v = placed[(size_t)tris[i + k]];
            s.triangles.insert(s.triangles.end(), v.pos, v.pos + 3);
        }
    }
}

void generateGrid(Source& s, int columns, int rows, const Line& line)
{
    if (columns < 1 || rows < 1) line.fail("grid needs at least one column and row");
    std::vector<GenVertex> verts;
    for (int r = 0; r <= rows; ++r) {
        for (int c = 0; c <= columns; ++c) {
            float u = (float)c / columns, v = (float)r / rows;
            verts.push_back(GenVertex{{u, 0, v}, {0, 1, 0}, {u, v}});
        }
    }
    std::vector<int> tris;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            int a = r * (columns + 1) + c, b = a + 1, d = a + columns + 1, e = d + 1;
            // Counter-clockwise seen from +y: x to the right, z towards the viewer.
            tris.insert(tris.end(), {a, d, b, b, d, e});
        }
    }
    emitGenerated(s, verts, tris, line);
}

void generateSphere(Source& s, int rings, int segments, const Line& line)
{
    if (rings < 2 || segments < 3) line.fail("sphere needs at least 2 rings and 3 segments");
    std::vector<GenVertex> verts;
    for (int r = 0; r <= rings; ++r) {
        double theta = kPi * r / rings;
        for (int c = 0; c <= segments; ++c) {
            double phi = 2 * kPi * c / segments;
            float n[3] = {(float)(sin(theta) * cos(phi)), (float)cos(theta), (float)(-sin(theta) * sin(phi))};
            verts.push_back(GenVertex{{n[0], n[1], n[2]}, {n[0], n[1], n[2]},
                                      {(float)c / segments, (float)r / rings}});
        }
    }
    std::vector<int> tris;
    for (int r = 0; r < rings; ++r) {
        for (int c = 0; c < segments; ++c) {
            int a = r * (segments + 1) + c, b = a + 1, d = a + segments + 1, e = d + 1;
            // Rows go from the top (+y) down, columns counter-clockwise seen
            // from +y: a, d, b is counter-clockwise seen from outside.
            if (r != 0) tris.insert(tris.end(), {a, d, b});
            if (r != rings - 1) tris.insert(tris.end(), {b, d, e});
        }
    }
    emitGenerated(s, verts, tris, line);
}

void generateBox(Source& s, const Line& line)
{
    // Per face: its normal and the axes along which u and v grow, chosen so
    // that u x v is the normal (the face is counter-clockwise from outside).
    const float faces[6][3][3] = {
        {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},  {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
        {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},  {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
        {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},   {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}},
    };
    std::vector<GenVertex> verts;
    std::vector<int> tris;
    for (const auto& f : faces) {
        int first = (int)verts.size();
        for (int corner = 0; corner < 4; ++corner) {
            float u = (corner == 1 || corner == 2) ? 1.0f : 0.0f, v = corner >= 2 ? 1.0f : 0.0f;
            GenVertex g{};
            for (int i = 0; i < 3; ++i) {
                g.pos[i] = f[0][i] + (2 * u - 1) * f[1][i] + (2 * v - 1) * f[2][i];
                g.norm[i] = f[0][i];
            }
            g.uv[0] = u;
            g.uv[1] = v;
            verts.push_back(g);
        }
        tris.insert(tris.end(), {first, first + 1, first + 2, first, first + 2, first + 3});
    }
    emitGenerated(s, verts, tris, line);
}

void readSource(Source& s, const std::string& path, int depth);

void directive(Source& s, const std::string& name, Line& line, const std::string& path, int depth)
{
    if (name == "version") {
        s.version = (int)line.integer();
    } else if (name == "matrix") {
        s.matrix = line.matrix();
        if (!s.hasMatrixSet) s.hasMatrix = 1;
    } else if (name == "has_matrix") {
        s.hasMatrix = (int)line.integer();
        s.hasMatrixSet = true;
    } else if (name == "bounds") {
        for (float& b : s.bounds) b = (float)line.number();
        s.boundsSet = true;
    } else if (name == "index_size") {
        s.indexSize = (int)line.integer();
        if (s.indexSize != 2 && s.indexSize != 4 && !s.raw) line.fail("index size must be 2 or 4");
    } else if (name == "gpu_stride" || name == "cpu_stride") {
        int location = name == "gpu_stride" ? 0 : 1;
        if (s.vertexLines[location]) line.fail("stride set after vertices");
        s.stride[location] = (int)line.integer();
        if ((s.stride[location] < 0 || s.stride[location] > 127) && !s.raw) line.fail("stride must be 0 to 127");
    } else if (name == "field") {
        Field f;
        f.location = (int)line.integer();
        f.offset = (int)line.integer();
        std::string type = line.word();
        f.type = type[0];
        f.count = (int)line.integer();
        f.name = line.word();
        if (!s.raw) {
            if (f.location != 0 && f.location != 1) line.fail("location must be 0 or 1");
            if (type.size() != 1 || (f.type != 'f' && f.type != 'b' && f.type != 'B')) line.fail("type must be f, b or B");
            if (f.count < 1 || f.count > 4) line.fail("count must be 1 to 4");
            if (f.name.size() >= 60) line.fail("field name longer than 59 bytes");
        }
        // Raw sources may add fields after the vertices, which keep their bytes.
        if ((f.location == 0 || f.location == 1) && s.vertexLines[f.location] && !s.raw)
            line.fail("field added after vertices");
        s.fields.push_back(f);
    } else if (name == "gpu" || name == "cpu") {
        std::vector<double> values;
        while (line.more()) values.push_back(line.number());
        packVertex(s, name == "gpu" ? 0 : 1, values, line);
    } else if (name == "indices") {
        while (line.more()) s.indices.push_back(line.integer());
    } else if (name == "triangle") {
        for (int i = 0; i < 9; ++i) s.triangles.push_back((float)line.number());
    } else if (name == "bone") {
        Bone b;
        b.parent = (int)line.integer();
        if (b.parent == -1) b.parent = 255;
        if ((b.parent < 0 || b.parent > 255) && !s.raw) line.fail("parent must be a bone index, -1 or 255");
        b.bind = line.matrix();
        b.hasInverse = false;
        s.bones.push_back(b);
    } else if (name == "inverse") {
        int64_t bone = line.integer();
        if (bone < 0 || bone >= (int64_t)s.bones.size()) line.fail("inverse of a bone not declared");
        s.bones[(size_t)bone].inverse = line.matrix();
        s.bones[(size_t)bone].hasInverse = true;
    } else if (name == "locator") {
        Locator l;
        l.bone = (int)line.integer();
        l.name = line.word();
        if (l.name.size() >= 64 && !s.raw) line.fail("locator name longer than 63 bytes");
        l.matrix = line.matrix();
        s.locators.push_back(l);
    } else if (name == "influence") {
        for (int i = 0; i < 4; ++i) {
            int64_t b = line.integer();
            if ((b < 0 || b > 255) && !s.raw) line.fail("bone index must be 0 to 255");
            s.influences.push_back((uint8_t)b);
        }
        for (int i = 0; i < 4; ++i) {
            float w = (float)line.number();
            uint8_t bytes[4];
            memcpy(bytes, &w, 4);
            s.influences.insert(s.influences.end(), bytes, bytes + 4);
        }
        s.influenceCount++;
    } else if (name == "clip") {
        Clip c;
        c.name = line.word();
        if (c.name.size() >= 64 && !s.raw) line.fail("clip name longer than 63 bytes");
        c.fps = (int)line.integer();
        c.first = (int)line.integer();
        c.frames = (int)line.integer();
        s.clips.push_back(c);
    } else if (name == "key") {
        Key k;
        k.isMatrix = false;
        for (float& v : k.trs) v = (float)line.number();
        s.keys.push_back(k);
    } else if (name == "keym") {
        Key k;
        k.isMatrix = true;
        k.matrix = line.matrix();
        s.keys.push_back(k);
    } else if (name == "grid") {
        int columns = (int)line.integer();
        int rows = (int)line.integer();
        generateGrid(s, columns, rows, line);
    } else if (name == "sphere") {
        int rings = (int)line.integer();
        int segments = (int)line.integer();
        generateSphere(s, rings, segments, line);
    } else if (name == "box") {
        generateBox(s, line);
    } else if (name == "transform") {
        Matrix t = line.matrix();
        while (line.more()) t = multiply(t, line.matrix());
        s.transform = t;
    } else if (name == "include") {
        std::string file = line.word();
        size_t slash = path.rfind('/');
        std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
        if (depth > 8) line.fail("includes nested too deeply");
        readSource(s, file[0] == '/' ? file : dir + file, depth + 1);
    } else if (name == "raw") {
        s.raw = true;
    } else if (name == "set") {
        if (!s.raw) line.fail("set needs raw");
        std::string field = line.word();
        bool known = false;
        for (const char* f : kHeaderFields) known |= field == f;
        if (!known) line.fail("unknown header field '" + field + "'");
        s.overrides.values[field] = line.integer();
    } else if (name == "cut") {
        if (!s.raw) line.fail("cut needs raw");
        s.cut = line.integer();
        s.cutSet = true;
    } else {
        line.fail("unknown directive '" + name + "'");
    }
    line.end();
}

void readSource(Source& s, const std::string& path, int depth)
{
    std::ifstream in(path);
    if (!in) failAt(path, 0, "cannot read");
    std::string text;
    for (int number = 1; std::getline(in, text); ++number) {
        size_t hash = text.find('#');
        if (hash != std::string::npos) text.erase(hash);
        Line line(text, path, number);
        if (!line.more()) continue;
        std::string name = line.word();
        directive(s, name, line, path, depth);
    }
}

// ---------------------------------------------------------------- output

class Out {
public:
    void u8(uint8_t v) { m_bytes.push_back(v); }
    void i32(int64_t v)
    {
        uint32_t u = (uint32_t)v;
        for (int i = 0; i < 4; ++i) m_bytes.push_back((uint8_t)(u >> (8 * i)));
    }
    void f32(float v)
    {
        uint32_t u;
        memcpy(&u, &v, 4);
        i32(u);
    }
    void matrix(const Matrix& m)
    {
        for (float v : m.m) f32(v);
    }
    void bytes(const std::vector<uint8_t>& b) { m_bytes.insert(m_bytes.end(), b.begin(), b.end()); }
    // A name in a field of `size` bytes: NUL-padded; a name that fills the
    // field (raw sources only) is cut to it and has no NUL.
    void name(const std::string& text, size_t size)
    {
        for (size_t i = 0; i < size; ++i) m_bytes.push_back(i < text.size() ? (uint8_t)text[i] : 0);
    }
    std::vector<uint8_t>& data() { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};

void check(bool ok, const std::string& path, const std::string& what)
{
    if (!ok) failAt(path, 0, what);
}

std::vector<uint8_t> write(const Source& s, const std::string& path)
{
    int vertexCount = std::max(s.vertexLines[0], s.vertexLines[1]);
    int boneCount = (int)s.bones.size();
    int keyframeCount = boneCount > 0 ? (int)(s.keys.size() / (size_t)boneCount) : 0;
    bool writesMatrix = s.version >= 2 || (s.version == 1 && s.hasMatrix > 0);
    if (!s.raw) {
        check(s.vertexLines[0] == 0 || s.vertexLines[1] == 0 || s.vertexLines[0] == s.vertexLines[1], path,
              "the GPU and CPU blocks hold different vertex counts");
        for (int64_t i : s.indices) check(i >= 0 && i < vertexCount, path, "index past the vertex count");
        for (const Bone& b : s.bones) check(b.parent == 255 || b.parent < boneCount, path, "parent past the bone count");
        for (const Locator& l : s.locators) check(l.bone >= 0 && l.bone < boneCount, path, "locator bone past the bone count");
        check(boneCount == 0 || s.influenceCount == vertexCount, path, "a skinned mesh needs one influence per vertex");
        check(boneCount > 0 || s.keys.empty(), path, "keyframes need bones");
        check(boneCount == 0 || s.keys.size() % (size_t)boneCount == 0, path, "keyframes are not whole frames");
        for (const Clip& c : s.clips)
            check(c.frames > 0 && c.first >= 0 && c.first + c.frames <= keyframeCount, path, "clip past the keyframes");
        for (const Key& k : s.keys)
            check(!k.isMatrix || s.version < 2, path, "matrix keyframes need version 0 or 1");
    }

    float bounds[6];
    if (s.boundsSet) {
        memcpy(bounds, s.bounds, sizeof(bounds));
    } else {
        for (int i = 0; i < 3; ++i) {
            bounds[i] = s.triangles.empty() ? 0 : s.triangles[(size_t)i];
            bounds[3 + i] = bounds[i];
        }
        for (size_t i = 0; i < s.triangles.size(); ++i) {
            int axis = (int)(i % 3);
            bounds[axis] = std::min(bounds[axis], s.triangles[i]);
            bounds[3 + axis] = std::max(bounds[3 + axis], s.triangles[i]);
        }
    }

    std::vector<uint8_t> indexBlock;
    for (int64_t i : s.indices) {
        for (int b = 0; b < s.indexSize && b < 8; ++b) indexBlock.push_back((uint8_t)((uint64_t)i >> (8 * b)));
    }

    auto header = [&](const char* name, int64_t value) {
        auto it = s.overrides.values.find(name);
        return it != s.overrides.values.end() ? it->second : value;
    };

    Out out;
    out.i32(header("word0", 0));
    out.i32(header("version", s.version));
    out.i32(header("has_matrix", s.hasMatrix));
    out.i32(header("vertex_count", vertexCount));
    out.u8((uint8_t)header("index_size", s.indexSize));
    out.u8((uint8_t)header("gpu_stride", strideOf(s, 0)));
    out.u8((uint8_t)header("cpu_stride", strideOf(s, 1)));
    out.u8((uint8_t)header("field_count", (int64_t)s.fields.size()));
    out.i32(header("index_bytes", (int64_t)indexBlock.size()));
    out.i32(header("gpu_bytes", (int64_t)s.vertices[0].size()));
    out.i32(header("cpu_bytes", (int64_t)s.vertices[1].size()));
    out.i32(header("triangle_count", (int64_t)(s.triangles.size() / 9)));
    out.i32(header("bone_count", boneCount));
    out.i32(header("locator_count", (int64_t)s.locators.size()));
    out.i32(header("clip_count", (int64_t)s.clips.size()));
    out.i32(header("keyframe_count", keyframeCount));
    for (float b : bounds) out.f32(b);

    if (writesMatrix) out.matrix(s.matrix);
    for (const Field& f : s.fields) {
        out.u8((uint8_t)f.location);
        out.u8((uint8_t)f.offset);
        out.u8((uint8_t)f.type);
        out.u8((uint8_t)f.count);
        out.name(f.name, 60);
    }
    out.bytes(indexBlock);
    out.bytes(s.vertices[0]);
    out.bytes(s.vertices[1]);
    for (float t : s.triangles) out.f32(t);
    if (boneCount > 0) {
        for (const Bone& b : s.bones) out.u8((uint8_t)b.parent);
        for (const Bone& b : s.bones) out.matrix(b.bind);
        if (s.version >= 2)
            for (const Bone& b : s.bones) out.matrix(b.hasInverse ? b.inverse : affineInverse(b.bind));
        for (const Locator& l : s.locators) {
            out.i32(l.bone);
            out.name(l.name, 64);
            out.matrix(l.matrix);
        }
        out.bytes(s.influences);
    }
    if (!s.clips.empty()) {
        for (const Clip& c : s.clips) {
            out.i32(c.fps);
            out.i32(c.first);
            out.i32(c.frames);
            out.name(c.name, 64);
        }
        for (const Key& k : s.keys) {
            if (k.isMatrix) {
                out.matrix(k.matrix);
            } else if (s.version >= 2) {
                for (float v : k.trs) out.f32(v);
            } else {
                out.matrix(composeTRS(k.trs, k.trs + 3, k.trs + 7));
            }
        }
    }

    std::vector<uint8_t>& bytes = out.data();
    if (s.cutSet) {
        int64_t keep = s.cut >= 0 ? s.cut : (int64_t)bytes.size() + s.cut;
        check(keep >= 0 && keep <= (int64_t)bytes.size(), path, "cut outside the file");
        bytes.resize((size_t)keep);
    }
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: tqmeshfile <source.txt> <output.obj>\n");
        return 2;
    }
    std::vector<uint8_t> bytes;
    try {
        Source s;
        readSource(s, argv[1], 0);
        bytes = write(s, argv[1]);
    } catch (const Failure& f) {
        fprintf(stderr, "tqmeshfile: %s\n", f.text.c_str());
        return 1;
    }

    // A failed write leaves no file behind: a cut mesh newer than its source
    // would pass for up to date in the next build.
    FILE* f = fopen(argv[2], "wb");
    bool ok = f && fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f && fclose(f) != 0) ok = false;
    if (!ok) {
        if (f) remove(argv[2]);
        fprintf(stderr, "tqmeshfile: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
