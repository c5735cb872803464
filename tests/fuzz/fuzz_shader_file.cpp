// Feeds arbitrary bytes to the shader file's parse, the whole check made
// before the loader's first GL call. Every input must either parse or raise a
// native error; nothing may read outside the data. What parse accepts is then
// walked the way the loader walks it.

#include "TQShader.h"
#include "tqvm/TQNativeError.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A copy of exactly the input, so a read past it is caught.
    std::vector<uint8_t> bytes(data, data + size);
    TQShaderFile f;
    try {
        f.parse(bytes.data(), bytes.size(), "fuzz.shader");
    } catch (const tqvm::NativeError&) {
        return 0;
    }
    size_t sum = 0;
    for (int i = 0; i < f.featureCount; ++i) sum += strlen(f.featureNames[i]);
    for (int v = 0; v < f.variantCount; ++v) {
        const TQShaderFile::Variant& var = f.variants[v];
        sum += strlen(var.vertex) + strlen(var.fragment);
        for (int p = 0; p < var.paramCount; ++p)
            sum += strlen(TQShaderFile::paramName(var.params + p * TQShaderFile::PARAM_BYTES));
    }
    return sum == (size_t)-1;
}
