#pragma once

// The world the targets that call natives start once: handles, the string
// map, entities with the root camera, the asset folder, and the VM started
// by TQScript::init with the engine's own host hooks. Standard output goes
// to /dev/null: the VM and the loaders print every refusal, and the run
// needs only the fuzzer's own report.

#include "TQCamera.h"
#include "TQEntity.h"
#include "TQHandle.h"
#include "TQResourceFile.h"
#include "TQScript.h"
#include "TQStringMap.h"

#include <cstdio>
#include <cstdlib>

inline void tqFuzzStartScripts(const char* assetFolder)
{
    if (!freopen("/dev/null", "w", stdout)) abort();
    TQHandle::init();
    TQStringMap::init();
    TQEntity::init();
    TQCamera::init(TQEntity::getRoot());
    TQResourceFile::setAssetFolder(assetFolder);
    TQScript::init();
}
