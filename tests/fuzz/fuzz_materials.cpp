// Feeds materials what scripts, scene text and the editor can: a stencil
// text, then a sequence of parameter operations (names, types, ranges,
// clears, removals, copies, owner deletion). The input is the stencil text up
// to the first newline, then one operation per group of bytes.
//
// After every step the table keeps its invariants, the stencil fields hold
// only words of the table, and every texture's engine count equals the
// parameters holding it plus the one reference this harness keeps on each
// (so none dies: the textures here have no GL side).

#include "support/TQMaterialBalance.h"

#include "TQ3DTexture.h"
#include "TQEntity.h"
#include "TQHandle.h"
#include "TQMaterial.h"
#include "tqvm/TQNativeError.h"

#include <GL/glew.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int TEXTURES = 4;
constexpr int ENTITIES = 3;

struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    bool more() const { return at < size; }
    int next() { return at < size ? data[at++] : 0; }
};

bool isStencilWord(unsigned v)
{
    return v == 0 || v == GL_KEEP || v == GL_REPLACE || v == GL_NOTEQUAL || v == GL_EQUAL || v == GL_ALWAYS;
}

void checkStep()
{
    if (TQMaterial::check() || tqMaterialBalance(1)) abort();
    for (int i = 0; i < TQMaterial::s_count; ++i) {
        const TQMaterialImp& e = TQMaterial::s_entries[i];
        if (!isStencilWord(e.stencilFunction) || !isStencilWord(e.stencilFail) || !isStencilWord(e.depthFail) ||
            !isStencilWord(e.depthPass))
            abort();
    }
}

struct World {
    TQHandle textures[TEXTURES];
    TQHandle entities[ENTITIES];

    // Made once: every input leaves the world as it found it (no material,
    // no entity but the root, each texture with this harness's reference).
    World()
    {
        TQHandle::init();
        TQ3DTexture::init();
        TQEntity::init();
        TQMaterial::init();
        for (int i = 0; i < TEXTURES; ++i) {
            textures[i] = TQ3DTexture::create2D(1000 + i, GL_TEXTURE_2D, 1, 1);
            TQ3DTexture(textures[i]).ref();
        }
    }

    TQHandle entity(int pick)
    {
        TQHandle& e = entities[pick % ENTITIES];
        if (!e.isValid()) e = TQEntity::create(TQEntity::getRoot());
        return e;
    }
    // A live material, made on demand.
    TQMaterial material(int pick)
    {
        if (TQMaterial::s_count == 0) TQMaterial::create(entity(pick));
        return TQMaterial(TQMaterial::s_entries[pick % TQMaterial::s_count].link.self);
    }
    void update()
    {
        int a, b, c;
        TQEntity::update(&a, &b, &c);
        TQMaterial::update();
    }
};

void step(World& w, Input& in)
{
    int op = in.next() % 12;
    TQMaterial m = w.material(in.next());
    int name = in.next() % 4;
    int start = in.next() % 3;
    int end = in.next() % 3;
    float v = (float)(in.next() - 128);
    (void)m.getTexture(name, start, end);
    (void)m.getVec4Uniform(name, start, end);
    switch (op) {
    case 0: {
        int pick = in.next() % (TEXTURES + 1);
        m.setTexture(name, pick == TEXTURES ? TQHandle::null : w.textures[pick], start, end);
        break;
    }
    case 1: m.setFloatUniform(name, v, start, end); break;
    case 2: m.setVec2Uniform(name, vec2(v, 1), start, end); break;
    case 3: m.setVec3Uniform(name, vec3(v, 1, 2), start, end); break;
    case 4: m.setVec4Uniform(name, vec4(v, 1, 2, 3), start, end); break;
    case 5: m.setMat4Uniform(name, mat4a(vec3(v, 0, 0), vec3(0, 1, 0), vec3(0, 0, 1), vec3(1, 2, 3)), start, end); break;
    case 6: m.clearRangedParameters(); break;
    case 7: m.removeParameter(name); break;
    case 8: {
        // A copy into another material, or a new one on an entity, the
        // source itself or the particle system stand-in.
        TQMaterial target = w.material(in.next());
        if (in.next() & 1) {
            target.clone(m);
        } else {
            int owner = in.next() % 3;
            TQHandle o = owner == 0 ? w.entity(name) : owner == 1 ? m.getHandle() : TQHandle::null;
            TQMaterial::clone(o, m.getHandle());
        }
        break;
    }
    case 9: TQMaterial::create(w.entity(name)); break;
    case 10:
        // Owner or material deletion, carried out by the next updates.
        if (name & 1) m.getHandle().setStateSafe(TQHandle::DE1);
        else w.entity(start).setStateSafe(TQHandle::DE1);
        break;
    case 11: w.update(); break; // moves records: m is not used after it
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World w;
    for (TQHandle& e : w.entities) e = TQEntity::create(TQEntity::getRoot());
    const uint8_t* newline = (const uint8_t*)memchr(data, '\n', size);
    size_t textLength = newline ? (size_t)(newline - data) : size;
    std::string text((const char*)data, textLength);
    w.material(0).setStencil2(text.c_str());
    checkStep();

    Input in{data + textLength, size - textLength};
    in.next(); // the newline
    while (in.more()) {
        try {
            step(w, in);
        } catch (const tqvm::NativeError&) {
            // Refused misuse changes nothing the checks see.
        }
        checkStep();
    }
    // Everything goes: each texture keeps only this harness's reference.
    for (TQHandle& e : w.entities)
        if (e.isValid()) e.setStateSafe(TQHandle::DE1);
    for (int i = 0; i < TQMaterial::s_count; ++i) TQMaterial::s_entries[i].link.self.setStateSafe(TQHandle::DE1);
    for (int i = 0; i < 3; ++i) w.update();
    if (TQMaterial::s_count != 0) abort();
    for (TQHandle t : w.textures)
        if (TQ3DTexture::s_entries[*t].refCount != 1) abort();
    return 0;
}
