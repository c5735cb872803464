package com.tq.tqeng;

// The editor's view of the engine library: its 29 native methods, declared
// as the editor declares them.
public class TQEngineJNI {
    static {
        System.loadLibrary("tqeng-x86_64");
    }

    public static native void preInit();
    public static native void init(int width, int height, String assetPath, String second);
    public static native void reinit();
    public static native void resize(int width, int height);
    public static native void quit();

    public static native void update(double dt);
    public static native void render();
    public static native void event(int kind, int a, int b, int c);

    public static native int create(String type, int parent);
    public static native int reparent(int child, int parent);
    public static native void setProperty(int handle, String key, String value);
    public static native void setGlobalProperty(String key, String value);
    public static native boolean setFeatureEnabled(int handle, String feature, boolean enabled);
    public static native void setState(int handle, int state);
    public static native void setMesh(int target, int mesh, boolean flag);
    public static native Object getProperties(int handle);
    public static native void getWorldBounds(int handle, float[] out);
    public static native byte[] invokeFunctionOnHandle(String name, int handle);

    public static native void reloadAsset(String path);
    public static native void overrideAsset(String path, byte[] data, int length);
    public static native void overrideAssetRange(String path, byte[] data, int offset, int length);

    public static native int createMutableMesh(int indexCapacity, int vertexCapacity, int vertexSize,
                                               int fieldCount, String fields, int flags);
    public static native void clearMutableMesh(int mesh);
    public static native int addPolygonsToMutableMesh(int mesh, byte[] data, int verticesPerPolygon,
                                                      int polygonCount);

    public static native int rayCast(int x, int y);
    public static native int editorRayCast(int x, int y);
    public static native int rayCast(int mask, float ox, float oy, float oz, float dx, float dy, float dz,
                                     TQColliderResult out);
    public static native int rayCast(int mask, int x, int y, TQColliderResult out);
    public static native String dequeueMessage();
}
