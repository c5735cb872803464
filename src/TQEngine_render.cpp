// The frame render. At most one render follows each completed update, and
// none while a scene switch is pending (the gate is TQEngine_takeRender).

#include "TQEngine.h"

#include "TQ3DSurface.h"
#include "TQCamera.h"
#include "TQCameraSettings.h"
#include "TQGL.h"
#include "TQJobQueue.h"
#include "TQMeshRenderer.h"
#include "TQScript.h"
#include "TQTimer.h"

TQHandle s_window;

void TQEngine_render()
{
    if (!TQEngine_takeRender()) return;
    TQTimer timer;
    timer.track("clear");
    // Bound with defaults, the window clears to its clear colour.
    TQ3DSurface(s_window).bind(true);

    // Culling against the active camera queues the skinning jobs; they run
    // beside the rest of the frame's preparation.
    timer.track("TQMeshRenderer::perframeUpdate");
    plane3 viewPlanes[6];
    TQCamera(TQCamera::getActive()).generateFrustumPlanes(viewPlanes);
    int jobs = 0, visited = 0, skipped = 0, culled = 0;
    TQMeshRenderer::perframeUpdate(&jobs, &visited, &skipped, &culled, viewPlanes, nullptr, 0);
    timer.meta("job", jobs);
    timer.meta(" vis", visited);
    timer.meta(" skip", skipped);
    timer.meta(" cull", culled);

    // The frame's jobs are done: the worker script has the VM until the next
    // update stops it.
    timer.track("wait");
    TQJobQueue::waitTillAllCompleted();
    TQScript::startWorkerThread();
    timer.track("TQMeshRenderer::commitVBOS");
    TQMeshRenderer::commitVBOS();
    TQFLS_addRender(timer.end());
}

void (*TQEngine_renderToSurfaceHook)(TQHandle target, int type, TQCameraSettings& settings) = nullptr;

void TQEngine_renderToSurface(TQHandle target, int type, TQCameraSettings& settings, TQTimer* timer)
{
    (void)timer;
    TQ3DSurface(target).bind(true);
    TQ_GL(glViewport((int)settings.viewportOrigin.x, (int)settings.viewportOrigin.y,
                     (int)settings.viewportSize.x, (int)settings.viewportSize.y));
    if (TQEngine_renderToSurfaceHook) TQEngine_renderToSurfaceHook(target, type, settings);
}
