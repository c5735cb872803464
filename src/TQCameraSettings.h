#pragma once

#include "TQHandle.h"
#include "math/matrix.h"

#include <cstdint>

// The per-view record handed to every render pass: the matrices and viewport
// of the view being drawn, its planes, and the textures the frame produces
// for later passes. Rebuilt for every view of every frame; its texture
// handles are borrowed for the frame and hold no references.
//
// Every maker follows the constructor with init, which zeroes the whole
// record: a zeroed record has a zero viewport and planes, every texture null
// (the null handle is 0) and every flag off.
struct TQCameraSettings {
    mat4a view;        // world to eye
    mat4 projection;
    vec2 viewportOrigin; // lower-left corner, pixels
    vec2 viewportSize;   // width and height, pixels
    float nearPlane;
    float farPlane;
    TQHandle depthTexture;           // the view's g-buffer depth, after its g-buffer pass
    TQHandle halfLinearDepthTexture; // main view only
    TQHandle sceneCopyTexture;       // the lit scene before the forward pass; main view only
    TQHandle spareTexture;           // null; no pass sets or reads it
    uint8_t skipShadowJobs;          // 1: a capture render leaves the shadow maps alone
    uint8_t frustumCull;             // 1: leave out tags outside the active camera's frustum
    uint32_t cullMask;               // leave out tags whose shadow-frustum bits share a bit with it

    TQCameraSettings() {}
    void init();
};
