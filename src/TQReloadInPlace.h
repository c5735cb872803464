#pragma once

#include "TQHandle.h"

// The reload-in-place pattern of every asset that reloads while running
// (binary data, textures, shaders, fonts). Holders keep the asset's handle for
// ever, so a reload builds a new record and moves the handle onto it:
//
//   1. Everything that can fail happens first: `build()` reads the asset
//      again into a new record and returns its index, then a second,
//      temporary handle of the same type is taken for the old record. If
//      `build` raises, nothing has changed; if the handle table is full,
//      `discard(fresh)` frees the new record, and nothing has changed
//      either: the asset keeps its old contents under its handle, and the
//      handle table is as it was (no handle taken and given back).
//   2. `adopt(old, fresh, temporary)` moves what holders rely on into the new
//      record (its handle field becomes `handle`; counts, marks and keys as
//      the component keeps them) and gives the old record the temporary
//      handle. It must not raise.
//   3. The handle is re-pointed to the new record.
//   4. `destroy(temporary)` frees the old record through the temporary
//      handle, which releases it.
//
// `build` must leave nothing behind when it raises: no record, no GL object.
template <typename Build, typename Discard, typename Adopt, typename Destroy>
void TQHandle_reloadInPlace(TQHandle handle, Build&& build, Discard&& discard, Adopt&& adopt, Destroy&& destroy)
{
    int old = *handle;
    int fresh = build();
    TQHandle temporary;
    try {
        temporary = TQHandle::alloc(handle.getType(), old);
    } catch (...) {
        discard(fresh);
        throw;
    }
    adopt(old, fresh, temporary);
    handle.update(fresh);
    destroy(temporary);
}
