// The editor's entry points: the native side of com.tq.tqeng.TQEngineJNI.
// Both deliverables export them; the editor loads only the shared library.
//
// No C++ exception may leave a JNI frame: one that unwinds into the virtual
// machine aborts the editor. Every export therefore runs its work through
// `guarded`, which turns what the engine raises into a text on the queue
// that the editor polls with dequeueMessage, and returns the export's error
// result.

#include "TQBuilder.h"
#include "TQCamera.h"
#include "TQCollider.h"
#include "TQColliderResult.h"
#include "TQEngine.h"
#include "TQEngineJNI.h"
#include "TQEngineState.h"
#include "TQEntity.h"
#include "TQGizmo.h"
#include "TQHandle.h"
#include "TQLightProbe.h"
#include "TQLightingGrid.h"
#include "TQMaterial.h"
#include "TQMesh.h"
#include "TQMeshRenderer.h"
#include "TQMessageQueue.h"
#include "TQResourceFile.h"
#include "TQStringMap.h"
#include "math/matrix.h"
#include "tqvm/TQNativeError.h"

#include <jni.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#define TQ_JNI_EXPORT(ret, name) extern "C" JNIEXPORT ret JNICALL Java_com_tq_tqeng_TQEngineJNI_##name
#define TQ_JNI_NAME(name) "Java_com_tq_tqeng_TQEngineJNI_" #name

namespace {

// ---------------------------------------------------------------------------
// Error capture

// How a captured error is worded: the export's name, and for the property
// setter its key and value, for the feature switch its feature.
struct Capture {
    const char* name;
    const char* key = nullptr;     // setProperty
    const char* value = nullptr;   // setProperty
    const char* feature = nullptr; // setFeatureEnabled
    bool printPlainText = false;   // create prints a thrown text instead of queueing it
};

void queuePlainText(const Capture& c, const char* text)
{
    char buffer[2048];
    if (c.key)
        snprintf(buffer, sizeof buffer, "%s (%s,%s) Uncaught exception: %s\n", c.name, c.key, c.value, text);
    else if (c.feature)
        snprintf(buffer, sizeof buffer, "%s (%s) Uncaught exception: %s\n", c.name, c.feature, text);
    else
        snprintf(buffer, sizeof buffer, "%s Uncaught exception: %s\n", c.name, text);
    if (c.printPlainText) {
        fputs(buffer, stdout);
        fflush(stdout);
        return;
    }
    TQEngineJNI_addError(buffer);
}

void queueNativeError(const Capture& c, const char* message)
{
    char buffer[2048];
    if (c.key)
        snprintf(buffer, sizeof buffer, "(%s,%s) %s\n%s\n", c.key, c.value, c.name, message);
    else if (c.feature)
        snprintf(buffer, sizeof buffer, "(%s) %s\n%s\n", c.feature, c.name, message);
    else
        snprintf(buffer, sizeof buffer, "%s\n%s\n", c.name, message);
    TQEngineJNI_addError(buffer);
}

// Runs work; true when it finished, false when it raised (the error is then
// queued). Anything other than the engine's two kinds is queued in the
// plain-text form, so nothing unwinds into the virtual machine.
template <class Work>
bool guarded(const Capture& c, Work&& work)
{
    try {
        work();
        return true;
    } catch (const tqvm::NativeError& e) {
        queueNativeError(c, e.message);
    } catch (const char* text) {
        queuePlainText(c, text ? text : "(null)");
    } catch (const std::exception& e) {
        queuePlainText(c, e.what());
    } catch (...) {
        queuePlainText(c, "unknown exception");
    }
    return false;
}

// ---------------------------------------------------------------------------
// Texts

// A Java string as standard UTF-8, read from its UTF-16 form: the modified
// UTF-8 that the virtual machine hands out writes U+0000 and characters
// beyond the BMP differently, and such paths would miss their files. A
// lone surrogate becomes U+FFFD. A null string reads as null.
class JavaText {
public:
    JavaText(JNIEnv* env, jstring s) : m_null(s == nullptr)
    {
        if (m_null) return;
        jsize n = env->GetStringLength(s);
        std::vector<jchar> units((size_t)n);
        if (n > 0) env->GetStringRegion(s, 0, n, units.data());
        for (jsize i = 0; i < n; ++i) {
            uint32_t cp = units[(size_t)i];
            if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && units[(size_t)i + 1] >= 0xDC00 &&
                units[(size_t)i + 1] <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (units[(size_t)i + 1] - 0xDC00);
                ++i;
            } else if (cp >= 0xD800 && cp <= 0xDFFF) {
                cp = 0xFFFD;
            }
            append(cp);
        }
    }

    const char* c_str() const { return m_null ? nullptr : m_text.c_str(); }
    // For message texts: "(null)" instead of a null pointer.
    const char* shown() const { return m_null ? "(null)" : m_text.c_str(); }

private:
    void append(uint32_t cp)
    {
        if (cp < 0x80) {
            m_text += (char)cp;
        } else if (cp < 0x800) {
            m_text += (char)(0xC0 | (cp >> 6));
            m_text += (char)(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            m_text += (char)(0xE0 | (cp >> 12));
            m_text += (char)(0x80 | ((cp >> 6) & 0x3F));
            m_text += (char)(0x80 | (cp & 0x3F));
        } else {
            m_text += (char)(0xF0 | (cp >> 18));
            m_text += (char)(0x80 | ((cp >> 12) & 0x3F));
            m_text += (char)(0x80 | ((cp >> 6) & 0x3F));
            m_text += (char)(0x80 | (cp & 0x3F));
        }
    }

    bool m_null;
    std::string m_text;
};

// UTF-8 bytes as UTF-16 units. The queue's length limit can cut a message
// inside a character; every invalid or cut sequence becomes U+FFFD.
std::vector<jchar> utf16FromUtf8(const char* text)
{
    std::vector<jchar> out;
    const unsigned char* p = (const unsigned char*)text;
    while (*p) {
        unsigned char b = *p;
        int extra;
        uint32_t cp;
        uint32_t min;
        if (b < 0x80) {
            out.push_back(b);
            ++p;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            extra = 1, cp = b & 0x1F, min = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2, cp = b & 0x0F, min = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3, cp = b & 0x07, min = 0x10000;
        } else {
            out.push_back(0xFFFD);
            ++p;
            continue;
        }
        int taken = 1;
        while (taken <= extra && (p[taken] & 0xC0) == 0x80) cp = (cp << 6) | (p[taken++] & 0x3F);
        if (taken <= extra || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(0xFFFD);
            p += taken; // a cut sequence is one replacement; the next lead byte starts afresh
            continue;
        }
        p += taken;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back((jchar)(0xD800 + (cp >> 10)));
            out.push_back((jchar)(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back((jchar)cp);
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// Arrays

// A byte array's elements in place where the virtual machine allows it,
// released without writing back.
class JavaBytes {
public:
    JavaBytes(JNIEnv* env, jbyteArray array) : m_env(env), m_array(array)
    {
        if (!array) return;
        m_length = env->GetArrayLength(array);
        m_data = env->GetByteArrayElements(array, &m_isCopy);
    }
    ~JavaBytes()
    {
        if (m_data) m_env->ReleaseByteArrayElements(m_array, m_data, JNI_ABORT);
    }
    JavaBytes(const JavaBytes&) = delete;
    JavaBytes& operator=(const JavaBytes&) = delete;

    char* data() const { return (char*)m_data; }
    int length() const { return m_length; }
    bool isCopy() const { return m_isCopy == JNI_TRUE; }

private:
    JNIEnv* m_env;
    jbyteArray m_array;
    jbyte* m_data = nullptr;
    int m_length = 0;
    jboolean m_isCopy = JNI_FALSE;
};

// ---------------------------------------------------------------------------
// Ray casts

// The world ray under window pixel (x, y) of the active camera; false when
// no camera is active.
bool pixelRay(int x, int y, vec3* origin, vec3* direction)
{
    return TQCamera::screenToRay(x, y, origin, direction);
}

// A field of the result class by name; null (and no exception left
// pending) when the class lacks it.
jfieldID fieldOf(JNIEnv* env, jclass cls, const char* name, const char* signature)
{
    jfieldID id = env->GetFieldID(cls, name, signature);
    if (!id) env->ExceptionClear();
    return id;
}

const char* const kHitArrays[] = {"m_position", "m_handles", "m_normal_x", "m_normal_y", "m_normal_z"};

// The five per-hit arrays of the result object, each checked to hold the
// most hits a result can have; raises before anything is written.
void hitArrays(JNIEnv* env, jobject out, jclass cls, jarray arrays[5])
{
    if (!out) TQ_RAISE("Expecting a TQColliderResult object");
    for (int i = 0; i < 5; ++i) {
        jfieldID id = fieldOf(env, cls, kHitArrays[i], i == 1 ? "[I" : "[F");
        arrays[i] = id ? (jarray)env->GetObjectField(out, id) : nullptr;
        if (!arrays[i] || env->GetArrayLength(arrays[i]) < TQColliderResult::MAX_HITS)
            TQ_RAISE("TQColliderResult.%s must hold at least %d elements", kHitArrays[i], TQColliderResult::MAX_HITS);
    }
}

void setScalar(JNIEnv* env, jobject out, jclass cls, const char* name, float v)
{
    if (jfieldID id = fieldOf(env, cls, name, "F")) env->SetFloatField(out, id, v);
}

// Casts with the mask and writes the ray, the hit count and the hits below
// it into the result object; entries from the count on are left as they were.
void castIntoResult(JNIEnv* env, int mask, const vec3& origin, const vec3& direction, jobject out)
{
    jclass cls = out ? env->GetObjectClass(out) : nullptr;
    jarray arrays[5];
    hitArrays(env, out, cls, arrays);

    TQColliderResult result;
    TQCollider::rayCast(mask, origin, direction, &result, nullptr, nullptr);

    setScalar(env, out, cls, "m_ray_x", result.m_ray.x);
    setScalar(env, out, cls, "m_ray_y", result.m_ray.y);
    setScalar(env, out, cls, "m_ray_z", result.m_ray.z);
    setScalar(env, out, cls, "m_origin_x", result.m_origin.x);
    setScalar(env, out, cls, "m_origin_y", result.m_origin.y);
    setScalar(env, out, cls, "m_origin_z", result.m_origin.z);
    if (jfieldID id = fieldOf(env, cls, "m_count", "I")) env->SetIntField(out, id, result.m_count);

    int n = result.m_count;
    if (n <= 0) return;
    float positions[TQColliderResult::MAX_HITS], nx[TQColliderResult::MAX_HITS], ny[TQColliderResult::MAX_HITS],
        nz[TQColliderResult::MAX_HITS];
    jint handles[TQColliderResult::MAX_HITS];
    for (int i = 0; i < n; ++i) {
        positions[i] = result.m_positions[i];
        handles[i] = result.m_handles[i].raw_handle();
        nx[i] = result.m_normals[i].x;
        ny[i] = result.m_normals[i].y;
        nz[i] = result.m_normals[i].z;
    }
    env->SetFloatArrayRegion((jfloatArray)arrays[0], 0, n, positions);
    env->SetIntArrayRegion((jintArray)arrays[1], 0, n, handles);
    env->SetFloatArrayRegion((jfloatArray)arrays[2], 0, n, nx);
    env->SetFloatArrayRegion((jfloatArray)arrays[3], 0, n, ny);
    env->SetFloatArrayRegion((jfloatArray)arrays[4], 0, n, nz);
}

// ---------------------------------------------------------------------------
// The probe-placement bake

// Bakes the probe set of the scene as it stands and hands its text back with
// the text's NUL; null when the virtual machine has no room for the array.
// The grid and the text are freed however the bake ends.
jbyteArray probeSet(JNIEnv* env)
{
    struct Bake {
        TQLightingGrid grid;
        TQStringBuilder text;
        Bake() { text.initWithCapacity(256); }
        ~Bake()
        {
            text.destroy();
            grid.destroy();
        }
    } bake;
    bake.grid.init(32, 16, 32, 0, vec3(2, 2, 2));
    bake.grid.gather();
    bake.grid.extractResults(&bake.text);
    jsize n = bake.text.getLength();
    jbyteArray bytes = env->NewByteArray(n);
    if (!bytes) {
        // The editor is told by the null result, not by an exception.
        env->ExceptionClear();
        return nullptr;
    }
    env->SetByteArrayRegion(bytes, 0, n, (const jbyte*)bake.text.rawPointer());
    return bytes;
}

} // namespace

// ---------------------------------------------------------------------------
// Lifecycle

TQ_JNI_EXPORT(void, preInit)(JNIEnv*, jclass) {}

TQ_JNI_EXPORT(void, init)(JNIEnv* env, jclass, jint width, jint height, jstring assetPath, jstring second)
{
    JavaText path(env, assetPath);
    JavaText ignored(env, second);
    guarded({TQ_JNI_NAME(init)}, [&] {
        // A second start is a broken invariant inside the engine and would
        // end the editor's process.
        if (TQEngine_isInitialised()) TQ_RAISE("The engine is already initialised");
        if (!path.c_str()) TQ_RAISE("init: no asset path");
        TQEngine_init(width, height, 0, path.c_str());
    });
}

TQ_JNI_EXPORT(void, reinit)(JNIEnv*, jclass)
{
    guarded({TQ_JNI_NAME(reinit)}, [] { TQEngine_reinit(); });
}

TQ_JNI_EXPORT(void, resize)(JNIEnv*, jclass, jint width, jint height)
{
    guarded({TQ_JNI_NAME(resize)}, [&] {
        if (width < 1 || height < 1) return;
        if (width == TQEngine_getWidth() && height == TQEngine_getHeight()) return;
        TQEngine_resize(width, height);
    });
}

TQ_JNI_EXPORT(void, quit)(JNIEnv*, jclass)
{
    guarded({TQ_JNI_NAME(quit)}, [] { TQEngine_quit(); });
}

// ---------------------------------------------------------------------------
// Frame

TQ_JNI_EXPORT(void, update)(JNIEnv*, jclass, jdouble dt)
{
    guarded({TQ_JNI_NAME(update)}, [&] { TQEngine_update(dt); });
}

TQ_JNI_EXPORT(void, render)(JNIEnv*, jclass)
{
    guarded({TQ_JNI_NAME(render)}, [] { TQEngine_render(); });
}

TQ_JNI_EXPORT(void, event)(JNIEnv*, jclass, jint kind, jint a, jint b, jint c)
{
    guarded({TQ_JNI_NAME(event)}, [&] { TQEngine_event(kind, a, b, c); });
}

// ---------------------------------------------------------------------------
// Scene editing

TQ_JNI_EXPORT(jint, create)(JNIEnv* env, jclass, jstring type, jint parent)
{
    JavaText name(env, type);
    jint made = 0;
    Capture c{TQ_JNI_NAME(create)};
    c.printPlainText = true;
    guarded(c, [&] {
        TQHandle under = parent == 0 ? TQEntity::getRoot() : TQHandle::raw_handle(parent);
        made = TQEngineJNI_create(name.c_str(), under).raw_handle();
    });
    return made;
}

TQ_JNI_EXPORT(jint, reparent)(JNIEnv*, jclass, jint child, jint parent)
{
    guarded({TQ_JNI_NAME(reparent)},
            [&] { TQEntity::reparent(TQHandle::raw_handle(child), TQHandle::raw_handle(parent)); });
    return 0;
}

TQ_JNI_EXPORT(void, setProperty)(JNIEnv* env, jclass, jint handle, jstring key, jstring value)
{
    JavaText k(env, key);
    JavaText v(env, value);
    Capture c{TQ_JNI_NAME(setProperty)};
    c.key = k.shown();
    c.value = v.shown();
    guarded(c, [&] { TQEngineJNI_setProperty(TQHandle::raw_handle(handle), k.c_str(), v.c_str(), nullptr); });
}

TQ_JNI_EXPORT(void, setGlobalProperty)(JNIEnv* env, jclass, jstring key, jstring value)
{
    JavaText k(env, key);
    JavaText v(env, value);
    guarded({TQ_JNI_NAME(setGlobalProperty)}, [&] { TQEngineJNI_setGlobalProperty(k.c_str(), v.c_str()); });
}

TQ_JNI_EXPORT(jboolean, setFeatureEnabled)(JNIEnv* env, jclass, jint handle, jstring feature, jboolean enabled)
{
    JavaText f(env, feature);
    Capture c{TQ_JNI_NAME(setFeatureEnabled)};
    c.feature = f.shown();
    bool has = false;
    guarded(c, [&] {
        TQHandle h = TQHandle::raw_handle(handle);
        if (h.getType() != TQHandle::TYPE_MATERIAL) return;
        has = TQMaterial(h).setFeatureEnabled(TQStringMap::fetchId(f.shown()), enabled == JNI_TRUE) == 1;
    });
    return has ? JNI_TRUE : JNI_FALSE;
}

TQ_JNI_EXPORT(void, setState)(JNIEnv*, jclass, jint handle, jint state)
{
    guarded({TQ_JNI_NAME(setState)}, [&] { TQHandle::raw_handle(handle).setState(state); });
}

TQ_JNI_EXPORT(void, setMesh)(JNIEnv*, jclass, jint target, jint mesh, jboolean flag)
{
    guarded({TQ_JNI_NAME(setMesh)}, [&] {
        TQHandle t = TQHandle::raw_handle(target);
        TQHandle m = TQHandle::raw_handle(mesh);
        if (t.getType() == TQHandle::TYPE_MESH_RENDERER)
            TQMeshRenderer(t).setMesh(m, flag == JNI_TRUE);
        else if (t.getType() == TQHandle::TYPE_COLLIDER)
            TQCollider(t).setMesh(m, false);
    });
}

TQ_JNI_EXPORT(jobject, getProperties)(JNIEnv*, jclass, jint) { return nullptr; }

TQ_JNI_EXPORT(void, getWorldBounds)(JNIEnv* env, jclass, jint handle, jfloatArray out)
{
    guarded({TQ_JNI_NAME(getWorldBounds)}, [&] {
        if (!out || env->GetArrayLength(out) < 4) TQ_RAISE("getWorldBounds needs an array of at least 4 floats");
        jfloat bounds[4] = {0, 0, 0, 1};
        TQHandle h = TQHandle::raw_handle(handle);
        if (h != TQHandle::null && h.getType() == TQHandle::TYPE_ENTITY) {
            TQHandle gizmo = TQEntity(h).getFirstComponent(TQHandle::TYPE_GIZMO, false);
            vec3 position;
            float radius;
            if (gizmo != TQHandle::null && TQGizmo(gizmo).getWorldPositionAndRadius(&position, &radius)) {
                bounds[0] = position.x;
                bounds[1] = position.y;
                bounds[2] = position.z;
                bounds[3] = radius;
            }
        }
        env->SetFloatArrayRegion(out, 0, 4, bounds);
    });
}

TQ_JNI_EXPORT(jbyteArray, invokeFunctionOnHandle)(JNIEnv* env, jclass, jstring name, jint handle)
{
    JavaText function(env, name);
    jbyteArray result = nullptr;
    guarded({TQ_JNI_NAME(invokeFunctionOnHandle)}, [&] {
        if (!function.c_str()) return;
        if (strcmp(function.c_str(), "generate") == 0) TQLightProbe(TQHandle::raw_handle(handle)).generate();
        else if (strcmp(function.c_str(), "calculateProbeSet") == 0) result = probeSet(env);
    });
    return result;
}

// ---------------------------------------------------------------------------
// Assets

TQ_JNI_EXPORT(void, reloadAsset)(JNIEnv* env, jclass, jstring path)
{
    JavaText p(env, path);
    guarded({TQ_JNI_NAME(reloadAsset)}, [&] { TQEngine_reloadAsset(p.c_str()); });
}

TQ_JNI_EXPORT(void, overrideAsset)(JNIEnv* env, jclass, jstring path, jbyteArray data, jint length)
{
    JavaText p(env, path);
    guarded({TQ_JNI_NAME(overrideAsset)}, [&] {
        // -1 removes the override and needs no data; any other length must
        // lie within the array.
        JavaBytes bytes(env, length == -1 ? nullptr : data);
        if (length != -1 && (length < 0 || !data || length > bytes.length()))
            TQ_RAISE("overrideAsset: %d bytes asked of an array of %d", length, bytes.length());
        TQResourceFile::override(p.c_str(), bytes.data(), length);
        TQEngine_reloadAsset(p.c_str());
    });
}

TQ_JNI_EXPORT(void, overrideAssetRange)(JNIEnv* env, jclass, jstring path, jbyteArray data, jint offset, jint length)
{
    JavaText p(env, path);
    guarded({TQ_JNI_NAME(overrideAssetRange)}, [&] {
        JavaBytes bytes(env, data);
        if (!data || offset < 0 || length < 0 || (int64_t)offset + length > bytes.length())
            TQ_RAISE("overrideAssetRange: range %d+%d outside an array of %d", offset, length, bytes.length());
        if (bytes.isCopy()) printf("is-copy: Java_com_tq_tqeng_TQEngineJNI_overrideAssetRange %d\n", 1);
        TQResourceFile::overrideRange(p.c_str(), bytes.data(), offset, length);
        TQEngine_reloadAssetRange(p.c_str(), offset, length);
    });
}

// ---------------------------------------------------------------------------
// Editable meshes

TQ_JNI_EXPORT(jint, createMutableMesh)
(JNIEnv* env, jclass, jint indexCapacity, jint vertexCapacity, jint vertexSize, jint fieldCount, jstring fields,
 jint flags)
{
    JavaText text(env, fields);
    jint made = 0;
    guarded({TQ_JNI_NAME(createMutableMesh)}, [&] {
        made = TQEngineJNI_createMutableMesh(indexCapacity, vertexCapacity, vertexSize, fieldCount, text.c_str(), flags)
                   .raw_handle();
    });
    return made;
}

TQ_JNI_EXPORT(void, clearMutableMesh)(JNIEnv*, jclass, jint mesh)
{
    guarded({TQ_JNI_NAME(clearMutableMesh)}, [&] { TQMesh(TQHandle::raw_handle(mesh)).clear(); });
}

TQ_JNI_EXPORT(jint, addPolygonsToMutableMesh)
(JNIEnv* env, jclass, jint mesh, jbyteArray data, jint verticesPerPolygon, jint polygonCount)
{
    guarded({TQ_JNI_NAME(addPolygonsToMutableMesh)}, [&] {
        if (!data) TQ_RAISE("addPolygonsToMutableMesh: no data");
        JavaBytes bytes(env, data);
        TQMesh(TQHandle::raw_handle(mesh)).addPolygons(bytes.data(), bytes.length(), verticesPerPolygon, polygonCount,
                                                      true);
    });
    return 0;
}

// ---------------------------------------------------------------------------
// Queries and messages

TQ_JNI_EXPORT(jint, rayCast__II)(JNIEnv*, jclass, jint x, jint y)
{
    jint entity = 0;
    // Named without the overload's suffix, as the editor knows it.
    guarded({"Java_com_tq_tqeng_TQEngineJNI_rayCast"}, [&] {
        vec3 origin, direction;
        if (!pixelRay(x, y, &origin, &direction)) return;
        TQColliderResult result;
        TQCollider::rayCast(255, origin, direction, &result, nullptr, nullptr);
        if (result.m_count > 0) entity = TQCollider(result.m_handles[0]).getDependencyHandle().raw_handle();
    });
    return entity;
}

TQ_JNI_EXPORT(jint, editorRayCast)(JNIEnv*, jclass, jint x, jint y)
{
    jint entity = 0;
    guarded({TQ_JNI_NAME(editorRayCast)}, [&] {
        vec3 origin, direction;
        if (!pixelRay(x, y, &origin, &direction)) return;
        entity = TQEntity::editorRayCast(origin, direction).raw_handle();
    });
    return entity;
}

TQ_JNI_EXPORT(jint, rayCast__IFFFFFFLcom_tq_tqeng_TQColliderResult_2)
(JNIEnv* env, jclass, jint mask, jfloat ox, jfloat oy, jfloat oz, jfloat dx, jfloat dy, jfloat dz, jobject out)
{
    guarded({TQ_JNI_NAME(rayCast__IFFFFFFLcom_tq_tqeng_TQColliderResult_2)}, [&] {
        if (TQCamera::getActive() == TQHandle::null) return;
        vec3 direction(dx, dy, dz);
        if (length(direction) > 0) direction = normalize(direction);
        castIntoResult(env, mask, vec3(ox, oy, oz), direction, out);
    });
    return 0;
}

TQ_JNI_EXPORT(jint, rayCast__IIILcom_tq_tqeng_TQColliderResult_2)
(JNIEnv* env, jclass, jint mask, jint x, jint y, jobject out)
{
    guarded({TQ_JNI_NAME(rayCast__IIILcom_tq_tqeng_TQColliderResult_2)}, [&] {
        vec3 origin, direction;
        if (!pixelRay(x, y, &origin, &direction)) return;
        castIntoResult(env, mask, origin, direction, out);
    });
    return 0;
}

TQ_JNI_EXPORT(jstring, dequeueMessage)(JNIEnv* env, jclass)
{
    const char* text = TQMessageQueue_getMessage();
    if (!text) return nullptr;
    std::vector<jchar> units = utf16FromUtf8(text);
    return env->NewString(units.data(), (jsize)units.size());
}
