// Feeds arbitrary bytes to the LPV asset loader, as a first load and as a
// reload of a loaded asset. Every input must either be refused with a native
// error that leaves the table as it was, or give a record the table's check
// accepts (every entry facing one of the six directions); nothing may read
// or write out of bounds.

#include "TQResourceFile.h"
#include "TQStringMap.h"
#include "lpv/TQLPVAsset.h"
#include "tqvm/TQNativeError.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

void checkTable(int used)
{
    const char* broken = TQLPVAsset::check();
    if (!broken && TQLPVAsset::s_slots.used != used) broken = "slot count changed";
    if (broken) {
        fprintf(stderr, "fuzz_lpvasset: %s\n", broken);
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TQHandle base;
    static char good[28] = {'t', 'q', 'V', 'L'};
    if (base == TQHandle::null) {
        TQHandle::init();
        TQStringMap::init();
        TQLPVAsset::init();
        TQResourceFile::override("/base.lpv", good, sizeof(good));
        base = TQLPVAsset::load("/base.lpv");
    }
    if (size > (1 << 20)) return 0;
    std::vector<char> bytes(data, data + size);
    TQResourceFile::override("/fuzz.lpv", bytes.data(), (int)size);

    TQHandle loaded;
    try {
        loaded = TQLPVAsset::load("/fuzz.lpv");
    } catch (const tqvm::NativeError&) {
    }
    checkTable(loaded == TQHandle::null ? 2 : 3);
    if (loaded != TQHandle::null) {
        TQStringMap::fetch("/fuzz.lpv", false)->handle = TQHandle::null;
        TQLPVAsset(loaded).unsafeDelete();
    }

    // The same bytes as a reload: a refusal keeps the base asset's contents.
    try {
        TQLPVAsset::reloadCallback(base, "/fuzz.lpv");
    } catch (const tqvm::NativeError&) {
    }
    checkTable(2);
    TQLPVAsset::reloadCallback(base, "/base.lpv");
    if (TQLPVAsset(base).getCount() != 0) abort();
    return 0;
}
