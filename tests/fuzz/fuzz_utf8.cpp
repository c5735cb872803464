// Feeds arbitrary bytes, as NUL-terminated text, to the VM's conversion from
// UTF-8 to a script string and back into buffers of several sizes. Whatever
// the text holds it must become a string, and what comes back must be valid
// UTF-8 that fits its buffer and converts to itself again. Objects live in
// host blocks of their exact size (no nursery) so every overrun is reported.

#include "TQFuzzVMHost.h"
#include "tqasm/TQAsm.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {
std::map<std::string, std::vector<uint8_t>> s_classes;

bool serve(const char* name, const uint8_t** data, size_t* size)
{
    auto it = s_classes.find(name);
    if (it == s_classes.end()) return false;
    *data = it->second.data();
    *size = it->second.size();
    return true;
}

// The string factory, native here so no interpreter is needed.
int shortArrayToString(const tqvm::Box* args, tqvm::Box& result)
{
    uint32_t id;
    if (!tqvm::s_imp->findString("tqlang.String", 13, &id)) abort();
    result.u64 = tqvm::createModuleInstance(tqvm::s_imp->findModule(id));
    return tqvm::VM::setField("tqlang.String", "m_data", result, args[0]);
}

void addClass(const char* name, const char* source)
{
    tqasm::AssemblyResult r = tqasm::assemble(source, name);
    if (!r.ok) abort();
    s_classes[name] = r.bytes;
}

// Strict UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool validUTF8(const uint8_t* p)
{
    while (*p) {
        uint32_t b = *p, cp, min;
        int n;
        if (b < 0x80) n = 1, cp = b, min = 0;
        else if ((b & 0xE0) == 0xC0) n = 2, cp = b & 0x1F, min = 0x80;
        else if ((b & 0xF0) == 0xE0) n = 3, cp = b & 0x0F, min = 0x800;
        else if ((b & 0xF8) == 0xF0) n = 4, cp = b & 0x07, min = 0x10000;
        else return false;
        for (int i = 1; i < n; i++) {
            if ((p[i] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        p += n;
    }
    return true;
}

// The text of a string, through a host block of exactly `size` bytes.
std::string toUTF8(const tqvm::Box& string, int size)
{
    char* buffer = (char*)malloc((size_t)size);
    if (tqvm::VM::UTF8BytesFromString(string, buffer, size) != 0) abort();
    size_t length = strnlen(buffer, (size_t)size);
    if (length >= (size_t)size) abort();
    if (!validUTF8((const uint8_t*)buffer)) abort();
    std::string text(buffer, length);
    free(buffer);
    return text;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool started = false;
    if (!started) {
        if (!freopen("/dev/null", "w", stdout)) abort();
        addClass("tqlang.Object", ".class tqlang.Object\n");
        addClass("tqlang.Array<tqlang.Short>", ".class tqlang.Array<tqlang.Short>\n.extends tqlang.Object\n");
        addClass("tqlang.String", ".class tqlang.String\n.extends tqlang.Object\n"
                                  ".member m_data tqlang.Array<tqlang.Short> obj\n"
                                  ".function static __tq_shortArrayToStringNoCopy\n"
                                  "  .args 1\n  .returns\n  .native\n.end\n");
        tqvm::s_nursery_capacity = 0;
        if (tqvm::VM::init(tqfuzz::hostConfig(serve), 0) != 0 || tqvm::VM::loadModule("tqlang.String") != 0 ||
            tqvm::VM::setNativeFunction("tqlang.String", "__tq_shortArrayToStringNoCopy", shortArrayToString) != 0)
            abort();
        started = true;
    }
    std::string text((const char*)data, size);
    tqvm::Box string;
    if (tqvm::VM::stringFromUTF8Bytes(text.c_str(), string, false) != 0) abort();
    tqvm::Box units;
    tqvm::Array view;
    if (tqvm::VM::getField("tqlang.String", "m_data", string, &units) || tqvm::VM::getArray(units, &view)) abort();
    // Each byte gives at most one code unit.
    if ((size_t)view.length > strlen(text.c_str())) abort();

    std::string whole = toUTF8(string, 4 * view.length + 1);
    for (int small : {1, 2, 3, 4, 5, 8}) {
        std::string cut = toUTF8(string, small);
        if (whole.compare(0, cut.size(), cut) != 0) abort(); // a prefix of whole characters
    }
    // What came back is valid, so it converts to itself.
    tqvm::Box again;
    if (tqvm::VM::stringFromUTF8Bytes(whole.c_str(), again, false) != 0) abort();
    if (toUTF8(again, (int)whole.size() + 1) != whole) abort();
    tqvm::VM::forceGC(true);
    return 0;
}
