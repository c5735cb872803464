// Feeds arbitrary bytes to the script class loader as the class file of the
// name the bytes declare (or of "fuzz.Target" when they declare none), then
// re-initialises the VM. Any fatal stop, crash or sanitizer report is a
// finding: a class file must be refused with a code, whatever it holds.
// Seeds are the assembled test scripts and base library.

#include "TQByteReader.h"
#include "TQFuzzVMHost.h"

#include <string>

namespace {
const uint8_t* s_data;
size_t s_size;
std::string s_name;

bool serve(const char* name, const uint8_t** data, size_t* size)
{
    if (s_name != name) return false;
    *data = s_data;
    *size = s_size;
    return true;
}

// The class name the bytes declare, so mutations of real files get past the
// name check and into layout and registration.
std::string declaredName(const uint8_t* data, size_t size)
{
    try {
        TQByteReader r(data, size, "fuzz");
        r.seek(8);
        uint32_t nameIndex = r.u32();
        r.seek(92);
        int64_t counts[4];
        for (int64_t& c : counts) c = r.i32();
        r.seek(112);
        uint32_t strings = r.u32();
        if (nameIndex >= strings) return "fuzz.Target";
        r.seek((size_t)(124 + 16 * (counts[0] + counts[1]) + 44 * (counts[2] + counts[3])));
        r.require(strings, 4);
        uint64_t skip = 0;
        for (uint32_t i = 0; i < strings; i++) {
            uint32_t length = r.u32();
            if (i < nameIndex) skip += length;
            if (i == nameIndex) {
                for (uint32_t j = i + 1; j < strings; j++) r.u32();
                r.skip(skip);
                std::string name((const char*)r.view(length), length);
                return name.empty() || name.find('\0') != std::string::npos ? "fuzz.Target" : name;
            }
        }
    } catch (const tqvm::NativeError&) {
    }
    return "fuzz.Target";
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tqfuzz::startVM(serve);
    s_data = data;
    s_size = size;
    s_name = declaredName(data, size);
    tqvm::VM::loadModule(s_name.c_str());
    tqvm::VM::reinit(0);
    return 0;
}
