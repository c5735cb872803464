#pragma once

// The tables the scene and property fuzz targets build into, made new: the
// component types that need neither GL, the script VM nor the audio device.

#include "TQCamera.h"
#include "TQCollider.h"
#include "TQEntity.h"
#include "TQHandle.h"
#include "TQMaterial.h"
#include "TQMesh.h"
#include "TQMeshAnimator.h"
#include "TQMeshRenderer.h"
#include "TQScene.h"
#include "TQStringMap.h"
#include "lpv/TQLPVAsset.h"
#include "lpv/TQLightingVolume.h"

// The string map is made once: its entries are never freed, so making it
// new for each input would drop them. What it caches is forgotten instead.
inline void tqFuzzSceneWorld()
{
    static bool s_strings = false;
    if (!s_strings) TQStringMap::init();
    s_strings = true;
    for (TQStringMap::Entry* bucket : TQStringMap::s_table)
        for (TQStringMap::Entry* e = bucket; e; e = e->next) e->handle = TQHandle::null;
    TQHandle::init();
    TQEntity::init();
    TQCamera::init(TQEntity::getRoot());
    TQMesh::init();
    TQMesh::setUploadEnabled(false);
    TQMaterial::init();
    TQCollider::init();
    TQMeshAnimator::init();
    TQMeshRenderer::init();
    // The volume table alone: its init makes GL surfaces.
    TQLightingVolume::s_count = 0;
    TQLPVAsset::init();
    TQScene::init();
}

// The invariants both targets check after every input.
inline bool tqFuzzSceneWorldSound()
{
    return !TQEntity::check() && !TQMaterial::check() && !TQCollider::check() && !TQLightingVolume::check() &&
           !TQHandle::check();
}
