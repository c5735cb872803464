// Feeds scene files of any content to the loader, the interpreter and the
// preload scan: the input is the whole file, size word included. Types that
// need the script VM, the audio device or GL, which this harness does not
// start, are left out: an input naming one is skipped. Every table is made new for each input, and after
// each run the tables keep their invariants.

#include "TQFuzzSceneWorld.h"

#include "TQResourceFile.h"
#include "tqvm/TQNativeError.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const char* const kLeftOut[] = {"Script", "AudioSource", "Light", "Decal", "Gizmo", "Particle", "Graphics"};

bool namesALeftOutType(const uint8_t* data, size_t size)
{
    for (const char* word : kLeftOut)
        if (memmem(data, size, word, strlen(word))) return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (namesALeftOutType(data, size)) return 0;
    tqFuzzSceneWorld();
    std::vector<char> file(data, data + size);
    TQResourceFile::override("/fuzz.scene", file.data(), (int)file.size());
    for (int pass = 0; pass < 2; pass++) {
        try {
            if (pass == 0) TQScene::load("/fuzz.scene", TQEntity::getRoot());
            else TQScene::preload("/fuzz.scene");
        } catch (const tqvm::NativeError&) {
        } catch (const char*) {
        }
    }
    if (!tqFuzzSceneWorldSound()) abort();
    if (TQScene::getPreloadProgress() < 0) abort();
    return 0;
}
