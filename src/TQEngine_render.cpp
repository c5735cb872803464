// The frame render. At most one render follows each completed update, and
// none while a scene switch is pending (the gate is TQEngine_takeRender).

#include "TQEngine.h"

#include "TQJobQueue.h"
#include "TQScript.h"
#include "TQTimer.h"

#include "TQGL.h"

void TQEngine_render()
{
    if (!TQEngine_takeRender()) return;
    TQTimer timer;
    timer.track("clear");
    // The window surface's clear colour: what shows until the frame pipeline
    // draws the active camera over it.
    TQ_GL(glClearColor(0.25f, 0.0f, 0.0f, 1.0f));
    TQ_GL(glClear(GL_COLOR_BUFFER_BIT));
    // The frame's jobs are done: the worker script has the VM until the next
    // update stops it.
    TQJobQueue::waitTillAllCompleted();
    TQScript::startWorkerThread();
    TQFLS_addRender(timer.end());
}
