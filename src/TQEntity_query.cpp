// Read-only questions about entities: components and script objects under
// an entity, named descendants, editor picking and selection, and the two
// debug printers. The records are TQEntity.cpp's.
//
// These run on the main thread and, from the worker script, on its job
// thread while the main thread renders: they only read. Lists are walked
// through their nodes, not with a TQChunkListIterator, whose count of live
// iterators lives in the list and would be written from both threads.

#include "TQEntity.h"

#include "TQMesh.h"
#include "TQScript.h"
#include "TQShader.h"
#include "TQStringMap.h"
#include "tqvm/TQNativeError.h"
#include "tqvm/TQVM.h"

#include <cfloat>
#include <cstdio>
#include <vector>

TQEntityLookups TQEntity::s_lookups = {nullptr, nullptr, nullptr, nullptr};

namespace {

typedef TQEntityList::Node Node;

enum Step { NEXT, DESCEND, STOP };

// Walks the members of the entity in `slot` depth first in list order:
// `visit(member, level)` (level 0 for the entity's own members) answers
// NEXT, DESCEND (into that member entity's members, before the member's
// next sibling) or STOP. The walk keeps its own stack rather than
// recursing: scenes can nest deeper than a thread's stack holds frames.
template <typename Visit>
void walkMembers(int slot, Visit visit)
{
    Node* shallow[32];
    std::vector<Node*> deep; // levels past the first 32
    int levels = 0;
    auto at = [&](int level) -> Node*& { return level < 32 ? shallow[level] : deep[(size_t)(level - 32)]; };
    auto push = [&](Node* node) {
        if (levels >= 32) deep.push_back(node);
        else shallow[levels] = node;
        ++levels;
    };
    push(TQEntity::s_components[slot].first);
    while (levels > 0) {
        Node*& next = at(levels - 1);
        Node* node = next;
        if (!node) {
            if (--levels >= 32) deep.pop_back();
            continue;
        }
        next = node->next;
        TQHandle member = node->value;
        Step step = visit(member, levels - 1);
        if (step == STOP) return;
        if (step == DESCEND) push(TQEntity::s_components[*member].first);
    }
}

bool beingDeleted(TQHandle h)
{
    return h.getState() >= TQHandle::DE1;
}

// The script objects of `className` under the entity, each handed to
// `found`; `activeOnly` passes over members not in state A.
template <typename Found>
void walkScriptObjects(int slot, const char* className, bool recursive, bool activeOnly, Found found)
{
    walkMembers(slot, [&](TQHandle member, int) {
        member.refresh();
        if (beingDeleted(member) || (activeOnly && member.getState() != TQHandle::A)) return NEXT;
        if (member.getType() == TQHandle::TYPE_SCRIPT) {
            TQScript script(member);
            if (script.isObjectInstanceOf(className)) return found(script.getObjectHandle()) ? STOP : NEXT;
            return NEXT;
        }
        return member.getType() == TQHandle::TYPE_ENTITY && recursive ? DESCEND : NEXT;
    });
}

void pushScriptObject(const tqvm::Box& vector, const tqvm::Box& object)
{
    tqvm::Box args[2] = {vector, object};
    if (tqvm::VM::call("tqlang.Vector<tqlang.Object>", "push", args, 2)) TQ_RAISE("Failed to add script");
}

void tabs(int n)
{
    for (int i = 0; i < n; ++i) putchar('\t');
}

const char* nameText(int id)
{
    return id == 0 ? "" : TQStringMap::keyToString(id);
}

// The slot line and the transform line of one entity.
void printEntity(int slot, int depth)
{
    TQHandle h = TQEntity::s_handles[slot];
    printf("slot: %d h: %08x %s %s n: '%s'  \n", slot, (unsigned)h.raw_handle(), h.getTypeAsString(),
           h.getStateAsString(), nameText(TQEntity::s_names[slot]));
    tabs(depth + 2);
    const TQEntityTRS& trs = TQEntity::s_trs[slot];
    printf("T: %f %f %f R: %f %f %f %f S: %f %f %f\n", trs.translation.x, trs.translation.y, trs.translation.z,
           trs.rotation.x, trs.rotation.y, trs.rotation.z, trs.rotation.w, trs.scale.x, trs.scale.y, trs.scale.z);
}

} // namespace

// ---------------------------------------------------------------- list queries

TQHandle TQEntity::getFirstComponent(int type, bool recursive) const
{
    TQHandle found;
    walkMembers(m_index, [&](TQHandle member, int) {
        member.refresh();
        if (beingDeleted(member)) return NEXT;
        if (member.getType() == type) {
            found = member;
            return STOP;
        }
        return member.getType() == TQHandle::TYPE_ENTITY && recursive ? DESCEND : NEXT;
    });
    return found;
}

int TQEntity::getAllComponents(int type, TQHandle* out, int max, bool recursive) const
{
    // Tested before anything is stored: no room means nothing is written.
    if (max < 1) return 0;
    int count = 0;
    walkMembers(m_index, [&](TQHandle member, int) {
        member.refresh();
        if (beingDeleted(member)) return NEXT;
        if (member.getType() == type) {
            out[count++] = member;
            return count == max ? STOP : NEXT;
        }
        return member.getType() == TQHandle::TYPE_ENTITY && recursive ? DESCEND : NEXT;
    });
    return count;
}

tqvm::Box TQEntity::getFirstScriptObject(const char* className, bool recursive) const
{
    tqvm::Box result = tqvm::VM::nullBox();
    walkScriptObjects(m_index, className, recursive, false, [&](const tqvm::Box& object) {
        result = object;
        return true;
    });
    return result;
}

void TQEntity::getAllScriptObjects(const char* className, bool recursive, tqvm::Box vector) const
{
    walkScriptObjects(m_index, className, recursive, false, [&](const tqvm::Box& object) {
        pushScriptObject(vector, object);
        return false;
    });
}

void TQEntity::getAllActiveScriptObjects(const char* className, bool recursive, tqvm::Box vector) const
{
    walkScriptObjects(m_index, className, recursive, true, [&](const tqvm::Box& object) {
        pushScriptObject(vector, object);
        return false;
    });
}

TQHandle TQEntity::findFirstNamed(int nameId) const
{
    if (s_names[m_index] == nameId) return s_handles[m_index];
    TQHandle found;
    walkMembers(m_index, [&](TQHandle member, int) {
        if (member.getType() != TQHandle::TYPE_ENTITY) return NEXT;
        member.refresh();
        if (beingDeleted(member)) return NEXT;
        if (s_names[*member] == nameId) {
            found = member;
            return STOP;
        }
        return DESCEND;
    });
    return found;
}

// ---------------------------------------------------------------- editor

bool TQEntity::isEditorSelected() const
{
    TQHandle gizmo = getFirstComponent(TQHandle::TYPE_GIZMO, false);
    if (gizmo == TQHandle::null || !s_lookups.gizmoSelected) return false;
    return s_lookups.gizmoSelected(gizmo);
}

bool TQEntity::isEditorHeirarchySelected() const
{
    for (TQHandle h = s_handles[m_index]; h != TQHandle::null; h = s_dependency[*h])
        if (TQEntity(h).isEditorSelected()) return true;
    return false;
}

// Both tests take the limit as a ray parameter along the given direction
// and accept only nearer hits, and the ray is mapped into local space by an
// affine matrix, so local and world distances compare directly.
TQHandle TQEntity::editorRayCast(const vec3& origin, const vec3& direction)
{
    int best = -1;
    float bestDistance = FLT_MAX;
    int bestPriority = 0;
    for (int i = 1; i < s_counts[0]; ++i) {
        TQHandle h = s_handles[i];
        h.refresh();
        if (h == TQHandle::null || h.getState() != TQHandle::A || (s_flags[i] & FLAG_EDITOR_IGNORE)) continue;
        int priority = (s_flags[i] & FLAG_EDITOR_PRIORITY_MASK) >> FLAG_EDITOR_PRIORITY_SHIFT;
        if (priority < bestPriority) continue;

        mat4a inverse = invert(s_matrix_acc[i]);
        vec3 localOrigin = inverse * origin;
        vec3 localDirection = inverse * (origin + direction) - localOrigin;
        for (Node* node = s_components[i].first; node; node = node->next) {
            TQHandle member = node->value;
            float t = priority > bestPriority ? FLT_MAX : bestDistance;
            bool hit = false;
            if (member.getType() == TQHandle::TYPE_MESH_RENDERER && s_lookups.rendererMesh) {
                TQHandle mesh = s_lookups.rendererMesh(member);
                vec3 normal(0.0f);
                hit = mesh != TQHandle::null && TQMesh(mesh).collide(localOrigin, localDirection, &t, &normal);
            } else if (member.getType() == TQHandle::TYPE_GIZMO && s_lookups.gizmoIcon) {
                const vec3* corners = s_lookups.gizmoIcon(member);
                hit = corners && TQMesh::polyCollide(corners, 4, origin, direction, &t);
            }
            if (!hit) continue;
            best = i;
            bestPriority = priority;
            bestDistance = t;
        }
    }
    if (best < 0) return TQHandle::null;
    if (s_flags[best] & FLAG_EDITOR_DEFER_TO_PARENT) return s_dependency[best];
    return s_handles[best];
}

// ---------------------------------------------------------------- debug output

void TQEntity::printHeirarchy(int slot, int depth)
{
    printEntity(slot, depth);
    walkMembers(slot, [&](TQHandle member, int level) {
        member.refresh();
        int at = depth + level; // the depth of the member's entity
        tabs(at + 1);
        if (member.getType() == TQHandle::TYPE_ENTITY) {
            printEntity(*member, at + 1);
            return DESCEND;
        }
        printf("h: %08x %s %s\n", (unsigned)member.raw_handle(), member.getTypeAsString(), member.getStateAsString());
        // The asset a member draws with, named by its path.
        const char* label = nullptr;
        int path = 0;
        if (member.getType() == TQHandle::TYPE_MESH_RENDERER && s_lookups.rendererMesh) {
            TQHandle mesh = s_lookups.rendererMesh(member);
            if (mesh != TQHandle::null) {
                label = "mesh";
                path = TQMesh(mesh).getPath();
            }
        } else if (member.getType() == TQHandle::TYPE_MATERIAL && s_lookups.materialShader) {
            TQHandle shader = s_lookups.materialShader(member);
            if (shader != TQHandle::null) {
                label = "shader";
                path = TQShader(shader).getPath();
            }
        }
        if (label) {
            tabs(at + 2);
            printf("\t%s: '%s'\n", label, nameText(path));
        }
        return NEXT;
    });
}

void TQEntity::debugTRS(TQHandle handle)
{
    puts("TQEntity::debugTRS");
    for (TQHandle h = handle; h != TQHandle::null; h = s_dependency[TQEntity(h).getSlot()]) {
        const TQEntityTRS& trs = s_trs[*h];
        putchar('\t');
        trs.translation.debug();
        putchar('\t');
        trs.rotation.debug();
        putchar('\t');
        trs.scale.debug();
        putchar('\t');
        s_matrix[*h].debug();
        printf("---");
    }
}
