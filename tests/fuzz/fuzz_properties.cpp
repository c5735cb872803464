// Feeds key and value text to the property setter, as scene files and the
// editor do: the first byte picks the object (an entity, camera, material,
// collider, mesh renderer, mesh animator or lighting volume), the key runs to the first
// newline and the value is the rest. The objects persist across inputs; after each
// call their tables keep their invariants.

#include "TQFuzzSceneWorld.h"

#include "TQEngineJNI.h"
#include "tqvm/TQNativeError.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int OBJECTS = 7;

struct World {
    TQHandle entity;
    TQHandle objects[OBJECTS];

    World()
    {
        tqFuzzSceneWorld();
        entity = TQEntity::create(TQEntity::getRoot());
        objects[0] = entity;
        objects[1] = TQCamera::create(entity);
        objects[2] = TQMaterial::create(entity);
        objects[3] = TQCollider::create(entity);
        objects[4] = TQMeshRenderer::create(entity);
        objects[5] = TQMeshAnimator::create(entity);
        objects[6] = TQLightingVolume::create(entity);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World world;
    if (size < 1) return 0;
    TQHandle target = world.objects[data[0] % OBJECTS];
    std::string rest((const char*)data + 1, size - 1);
    std::string key = rest.substr(0, rest.find('\n'));
    std::string value = key.size() < rest.size() ? rest.substr(key.size() + 1) : std::string();
    // Deletion would leave the next inputs without their objects.
    if (key == "state") return 0;
    try {
        TQEngineJNI_setProperty(target, key.c_str(), value.c_str(), nullptr);
    } catch (const tqvm::NativeError&) {
    } catch (const char*) {
    }
    if (!tqFuzzSceneWorldSound()) abort();
    return 0;
}
