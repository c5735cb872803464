// The shader file checked whole before any GL call (the layout is above
// TQShaderFile in TQShader.h). Every read goes through the bounds-checked
// reader; every count is bounded by what the data holds before anything is
// allocated for it.

#include "TQShader.h"

#include "TQByteReader.h"
#include "TQMemory.h"
#include "tqvm/TQNativeError.h"

#include <cstdio>
#include <cstring>

TQShaderFile::~TQShaderFile()
{
    TQ_FREE(variants);
}

namespace {

bool terminated(const uint8_t* field, size_t size)
{
    return memchr(field, 0, size) != nullptr;
}

void failf(TQByteReader& r, const char* fmt, int a, int b = 0)
{
    char reason[160];
    snprintf(reason, sizeof reason, fmt, a, b);
    r.fail(reason);
}

} // namespace

void TQShaderFile::parse(const void* data, size_t size, const char* name)
{
    TQByteReader r(data, size, name);
    r.skip(8);
    version = r.i32();
    featureCount = r.u16();
    variantCount = r.u16();
    if (version != 0 && version != 1) TQ_RAISE("Unsupported shader version: %d", version);
    variantMask = version == 1 ? r.i32() : -1;

    // Masks are 32-bit signed: feature 31 and up would shift into the sign or
    // past the word.
    if (featureCount > MAX_FEATURES) failf(r, "feature count %d (at most 31)", featureCount);
    if (version == 0 && variantCount != (1LL << featureCount)) TQ_RAISE("Invalid feature count to block count");
    // A mask at or above the variant count would send bind past the variants.
    if (version == 1 && (variantMask < 0 || variantMask >= variantCount))
        failf(r, "variant mask %d outside the %d variants", variantMask, variantCount);

    r.require(featureCount, FEATURE_NAME_BYTES);
    for (int i = 0; i < featureCount; ++i) {
        const uint8_t* field = r.view(FEATURE_NAME_BYTES);
        if (!terminated(field, FEATURE_NAME_BYTES)) failf(r, "feature %d: name not terminated in its field", i);
        featureNames[i] = (const char*)field;
    }

    // Each variant takes at least its header, so the count is bounded by the
    // bytes left before the array is allocated.
    r.require(variantCount, VARIANT_HEADER_BYTES);
    TQ_FREE(variants);
    variants = (Variant*)TQ_MALLOC(sizeof(Variant) * (uint64_t)variantCount);
    if (!variants) TQ_RAISE("%s: out of memory for %d variants", name, variantCount);

    for (int v = 0; v < variantCount; ++v) {
        r.skip(2);
        uint32_t params = r.u16();
        uint32_t dataSize = r.u32();
        uint32_t tableOffset = r.u32();
        uint32_t vertexOffset = r.u32();
        uint32_t fragmentOffset = r.u32();
        if (dataSize == 0) failf(r, "variant %d: empty data block", v);
        const uint8_t* block = r.view(dataSize);

        if (tableOffset > dataSize || params > (dataSize - tableOffset) / PARAM_BYTES)
            failf(r, "variant %d: parameter table outside its data block", v);
        if (vertexOffset >= dataSize) failf(r, "variant %d: vertex source outside its data block", v);
        // Offset 0 has no byte before it to hold the vertex source's end.
        if (fragmentOffset == 0 || fragmentOffset >= dataSize)
            failf(r, "variant %d: fragment source outside its data block", v);
        // With the last byte 0, every source that starts inside the block
        // ends inside it.
        if (block[fragmentOffset - 1] != 0 || block[dataSize - 1] != 0)
            TQ_RAISE("Didn't find appropriate terminator 0");

        const uint8_t* table = block + tableOffset;
        for (uint32_t p = 0; p < params; ++p) {
            const uint8_t* entry = table + p * PARAM_BYTES;
            int k = kind(entry[0]);
            if (k == 0 || k > TQSHADER_SAMPLER_2D_ARRAY)
                TQ_RAISE("Unkown shader uniform/attribyte type %d\n", entry[0]);
            if (!terminated(entry + 1, PARAM_BYTES - 1))
                failf(r, "variant %d: parameter %d name not terminated in its field", v, (int)p);
        }
        variants[v] = Variant{(int32_t)params, table, (const char*)block + vertexOffset,
                              (const char*)block + fragmentOffset};
    }
}
