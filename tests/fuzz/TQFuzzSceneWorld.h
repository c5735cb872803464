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

inline void tqFuzzSceneWorld()
{
    TQHandle::init();
    TQStringMap::init();
    TQEntity::init();
    TQCamera::init(TQEntity::getRoot());
    TQMesh::init();
    TQMesh::setUploadEnabled(false);
    TQMaterial::init();
    TQCollider::init();
    TQMeshAnimator::init();
    TQMeshRenderer::init();
    TQScene::init();
}

// The invariants both targets check after every input.
inline bool tqFuzzSceneWorldSound()
{
    return !TQEntity::check() && !TQMaterial::check() && !TQCollider::check() && !TQHandle::check();
}
