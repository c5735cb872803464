#pragma once

// The start of the drawing tests' world: the asset folder, handles, the
// string map, surfaces, textures, shaders and entities, in the order their
// inits expect. Tests add the components they draw after it.

#include "TQ3DSurface.h"
#include "TQ3DTexture.h"
#include "TQEntity.h"
#include "TQHandle.h"
#include "TQResourceFile.h"
#include "TQShader.h"
#include "TQStringMap.h"

#include <string>

inline void tqInitRenderWorld(const std::string& assets)
{
    TQResourceFile::setAssetFolder(assets.c_str());
    TQHandle::init();
    TQStringMap::init();
    TQ3DSurface::init();
    TQ3DTexture::init();
    TQShader::init();
    TQEntity::init();
}
