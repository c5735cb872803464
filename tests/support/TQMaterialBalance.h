#pragma once

// The reference balance of materials and textures: every texture's engine
// count equals the number of material parameters holding it, plus what the
// caller holds itself. Shared by the material tests and the fuzz target, so
// it uses no test framework.

#include "TQ3DTexture.h"
#include "TQMaterial.h"

// How many parameters of all materials hold `texture`.
inline int tqMaterialHolders(TQHandle texture)
{
    int n = 0;
    for (int m = 0; m < TQMaterial::s_count; ++m) {
        const TQMaterialImp& e = TQMaterial::s_entries[m];
        for (int p = 0; p < e.parameterCount; ++p)
            if (e.parameters[p].texture() == texture) ++n;
    }
    return n;
}

// Null when every live texture's count is its holders plus `extra`, else the
// broken rule.
inline const char* tqMaterialBalance(int extra = 0)
{
    for (int i = 1; i < TQ3DTexture::CAPACITY; ++i) {
        const TQ3DTextureImp& t = TQ3DTexture::s_entries[i];
        if (t.handle == TQHandle::null) continue;
        if (t.refCount != tqMaterialHolders(t.handle) + extra) return "texture count differs from its holders";
    }
    for (int m = 0; m < TQMaterial::s_count; ++m) {
        const TQMaterialImp& e = TQMaterial::s_entries[m];
        for (int p = 0; p < e.parameterCount; ++p)
            if (!e.parameters[p].texture().isValid()) return "parameter holds a dead texture";
    }
    return nullptr;
}
