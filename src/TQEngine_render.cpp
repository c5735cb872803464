// The frame render. At most one render follows each completed update, and
// none while a scene switch is pending (the gate is TQEngine_takeRender).

#include "TQEngine.h"

#include "TQ3DSurface.h"
#include "TQJobQueue.h"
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
    // The frame's jobs are done: the worker script has the VM until the next
    // update stops it.
    TQJobQueue::waitTillAllCompleted();
    TQScript::startWorkerThread();
    TQFLS_addRender(timer.end());
}
