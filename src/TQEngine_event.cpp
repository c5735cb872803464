// The input event queue and its dispatch: the front ends queue four-integer
// events at any time; the next update takes them in order. Keys reach the
// polled input state and every script; the pointer reaches the scripts of
// whatever lies under it (a 2D graphic that accepts the point, else the
// nearest collider the camera's ray hits) as enter, move, leave, press and
// release, a press capturing its target so the release goes to the same
// object; the wheel reaches what lies under the last pointer position.

#include "TQEngine.h"

#include "TQCamera.h"
#include "TQCollider.h"
#include "TQEntity.h"
#include "TQGraphics.h"
#include "TQInput.h"
#include "TQScript.h"
#include "collections/TQChunkQueue.h"

#include <cstdio>

namespace {

// Pending input events, oldest first. No lock: the front ends queue from the
// thread that drives the engine.
TQQueue<TQEngineEvent> s_events;

// The dispatch state lives across updates. Its handles are forgotten by
// TQEngine_eventUpdate once they reach DE2, one update before their records
// are released, so they never go stale here.
constexpr int kOffScreen = -1000;
int s_mouse_x = kOffScreen;
int s_mouse_y = kOffScreen;
int s_mouse_last_state = 0;
TQHandle s_mouse_last_over;
TQHandle s_mouse_button_consumer[3];
bool s_mouse_button_has_consumer[3] = {false, false, false};

enum : int {
    EVENT_KEY_UP = 1024,
    EVENT_KEY_DOWN = 1025,
    EVENT_MOVE = 352,
    EVENT_ENTER = 368,
    EVENT_LEAVE = 384,
    EVENT_PRESS = 256,   // + button
    EVENT_RELEASE = 272, // + button
    EVENT_WHEEL = 512,
};

bool debugging() { return TQEngine_getFlag(TQENGINE_DEBUG_COLLIDERS); }

// The owner of a hover or press target, found by the target's type.
void targetOf(TQHandle target, int* mode, TQHandle* entity)
{
    switch (target.getType()) {
    case TQHandle::TYPE_GRAPHICS:
        *mode = 'g';
        *entity = TQGraphics(target).getDependency();
        break;
    case TQHandle::TYPE_COLLIDER:
        *mode = 'c';
        *entity = TQCollider(target).getDependency();
        break;
    default:
        *mode = 'g';
        *entity = TQHandle::null;
        break;
    }
}

// An event to the hover's own target at the hover's point.
void sendTo(TQEnginePointerHover& hover, int type, int state)
{
    TQEngine_sendEvent(hover.mode, hover.entity, type, hover.x, hover.y, state, &hover.result);
}

void printHover(const TQEnginePointerHover& hover)
{
    if (hover.handle == TQHandle::null) {
        puts("current hover: NONE");
        return;
    }
    printf("current hover: %d type: %d, last-hover: %d\n", hover.handle.raw_handle(), hover.handle.getType(),
           s_mouse_last_over.raw_handle());
    printf("\tcount: %d [", hover.result.m_count);
    for (int i = 0; i < hover.result.m_count; ++i)
        printf(" %d type: %d,", hover.result.m_handles[i].raw_handle(), hover.result.m_handles[i].getType());
    puts("]");
}

void processPointer(int x, int y, int mask)
{
    s_mouse_x = x;
    s_mouse_y = y;
    TQInput::setMousePosition(x, y);
    // Mouse buttons are keys 1, 2 and 3 of the polled state.
    int change[3] = {0, 0, 0};
    for (int button = 0; button < 3; ++button) {
        int pressed = 0;
        if (!TQEngine_mouseButtonStateChanged(mask, s_mouse_last_state, 1 << button, &pressed)) continue;
        TQInput::keyEvent(button + 1, pressed);
        change[button] = pressed ? 1 : -1;
    }
    s_mouse_last_state = mask;

    TQEnginePointerHover hover;
    TQEngine_findPointerHover(x, y, &hover);
    if (debugging()) printHover(hover);

    // The new target hears of the move before the old one hears it left.
    if (hover.handle != TQHandle::null) {
        if (hover.handle != s_mouse_last_over) sendTo(hover, EVENT_ENTER, mask);
        if (debugging()) puts("\t!!!!!!!! dispatched mouse move A");
        sendTo(hover, EVENT_MOVE, mask);
    }
    if (s_mouse_last_over != TQHandle::null && s_mouse_last_over != hover.handle) {
        int mode;
        TQHandle entity;
        targetOf(s_mouse_last_over, &mode, &entity);
        TQEngine_sendEvent(mode, entity, EVENT_LEAVE, kOffScreen, kOffScreen, mask, &hover.result);
        if (debugging()) puts("\t!!!!!!!! dispatched mouse move B");
        TQEngine_sendEvent(mode, entity, EVENT_MOVE, kOffScreen, kOffScreen, mask, &hover.result);
    }

    for (int button = 0; button < 3; ++button) {
        if (change[button] > 0) {
            s_mouse_button_consumer[button] = hover.handle;
            s_mouse_button_has_consumer[button] = true;
            if (hover.handle != TQHandle::null) sendTo(hover, EVENT_PRESS + button, mask);
        } else if (change[button] < 0) {
            // The release goes to what the press went to, wherever the
            // pointer is now.
            TQHandle target = s_mouse_button_consumer[button];
            if (target != TQHandle::null) {
                if (target == hover.handle) {
                    sendTo(hover, EVENT_RELEASE + button, mask);
                } else {
                    int mode;
                    TQHandle entity;
                    targetOf(target, &mode, &entity);
                    TQEngine_sendEvent(mode, entity, EVENT_RELEASE + button, kOffScreen, kOffScreen, mask,
                                       &hover.result);
                }
            }
            s_mouse_button_has_consumer[button] = false;
            s_mouse_button_consumer[button] = TQHandle::null;
        }
    }
    s_mouse_last_over = hover.handle;
}

// Forgets a target whose handle reached DE2.
void forgetIfDeleted(TQHandle& target)
{
    if (target == TQHandle::null) return;
    target.refresh();
    if (target.inStateDE2()) target = TQHandle::null;
}

} // namespace

void TQEngine_event(int kind, int a, int b, int c)
{
    s_events.enqueue(TQEngineEvent{kind, a, b, c});
}

bool TQEngine_dequeueEvent(TQEngineEvent* out)
{
    return s_events.dequeue(out);
}

void TQEngine_processEvent(int kind, int a, int b, int c)
{
    switch (kind) {
    case 0:
        processPointer(a, b, c);
        break;
    case 1:
        TQInput::keyEvent(a, c);
        TQScript::callAll_onEvent(c == 1 ? EVENT_KEY_DOWN : EVENT_KEY_UP, a, 0, c);
        break;
    case 2: {
        TQEnginePointerHover hover;
        TQEngine_findPointerHover(s_mouse_x, s_mouse_y, &hover);
        if (hover.handle != TQHandle::null)
            TQEngine_sendEvent(hover.mode, hover.entity, EVENT_WHEEL, a, b, s_mouse_last_state, &hover.result);
        break;
    }
    default:
        break;
    }
}

void TQEngine_findPointerHover(int x, int y, TQEnginePointerHover* out)
{
    out->handle = TQHandle::null;
    out->entity = TQHandle::null;
    out->x = (float)x;
    out->y = (float)y;

    float gx = 0, gy = 0;
    int verdict = -1;
    TQHandle graphic = TQGraphics::screenSpaceIntersect(TQHandle::null, (float)x, (float)y, &gx, &gy, &verdict);

    out->result.init(vec3(0.0f), vec3(0.0f));
    vec3 origin(0.0f), ray(0.0f, 0.0f, -1.0f);
    if (TQCamera::screenToRay(x, y, &origin, &ray))
        TQCollider::rayCast(TQCollider::CATEGORY_GUI, origin, ray, &out->result, nullptr, nullptr);

    // A graphic takes the pointer only when its script accepts the point;
    // without a script, or refused, the colliders behind it do.
    if (graphic != TQHandle::null && verdict == 0) {
        out->handle = graphic;
        out->x = gx;
        out->y = gy;
        out->entity = TQGraphics(graphic).getDependency();
        out->mode = 'g';
    } else if (out->result.m_count > 0) {
        out->handle = out->result.m_handles[0];
        out->entity = TQCollider(out->handle).getDependency();
        out->mode = 'c';
    }
}

void TQEngine_sendEvent(int mode, TQHandle entity, int type, double x, double y, int state,
                        TQColliderResult* result)
{
    if (type == EVENT_MOVE && debugging())
        printf("TQEngine_sendEvent mode: %c entity: %x type: %d x: %f y: %f state: %x\n", mode,
               (unsigned)entity.raw_handle(), type, x, y, (unsigned)state);
    const TQHandle root = TQEntity::getRoot();
    if (mode == 'c') {
        // A collider hit belongs to its top-level entity; a chain that ends
        // before the root delivers nothing.
        while (entity != TQHandle::null) {
            TQHandle parent = TQEntity(entity).getDependency();
            if (parent == root) break;
            entity = parent;
        }
    }
    // Bubble up to the first script that takes it; a missing script, one not
    // running yet or a failing method passes it on.
    while (entity != TQHandle::null) {
        TQHandle script = TQEntity(entity).getFirstComponent(TQHandle::TYPE_SCRIPT, false);
        if (script != TQHandle::null && TQScript(script).call_onEvent(type, x, y, state, result)) return;
        entity = TQEntity(entity).getDependency();
    }
}

bool TQEngine_mouseButtonStateChanged(int newMask, int oldMask, int bit, int* pressed)
{
    if (((newMask ^ oldMask) & bit) == 0) return false;
    *pressed = (newMask & bit) != 0;
    return true;
}

void TQEngine_eventUpdate()
{
    forgetIfDeleted(s_mouse_last_over);
    for (int button = 0; button < 3; ++button)
        if (s_mouse_button_has_consumer[button]) forgetIfDeleted(s_mouse_button_consumer[button]);
}

void TQEngine_eventInit()
{
    TQEngineEvent dropped;
    while (s_events.dequeue(&dropped)) {
    }
    s_mouse_x = s_mouse_y = kOffScreen;
    s_mouse_last_state = 0;
    s_mouse_last_over = TQHandle::null;
    for (int button = 0; button < 3; ++button) {
        s_mouse_button_consumer[button] = TQHandle::null;
        s_mouse_button_has_consumer[button] = false;
    }
}
