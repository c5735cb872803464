#pragma once

// The component updates of one engine update that the input dispatch lives
// among, in the frame driver's order, ending with the dispatch's own
// bookkeeping; without audio, video or the other stages. Shared by the
// dispatch tests and fuzz_events (no gtest here).

#include "TQCamera.h"
#include "TQCollider.h"
#include "TQEngine.h"
#include "TQEntity.h"
#include "TQGraphics.h"
#include "TQInput.h"
#include "TQMaterial.h"
#include "TQMeshRenderer.h"
#include "TQScript.h"

inline void tqDispatchFrame()
{
    int rebuilt, concatenated, active;
    TQScript::update();
    TQEntity::update(&rebuilt, &concatenated, &active);
    TQCamera::update();
    TQGraphics::update();
    TQMaterial::update();
    TQCollider::update();
    TQMeshRenderer::update();
    TQInput::update();
    TQEngine_eventUpdate();
}
