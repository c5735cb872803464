package com.tq.tqeng.test;

// The harness's window: an OpenGL context on the test display, current on
// the calling thread, standing in for the editor's canvas. The engine knows
// nothing of it.
public class TestGL {
    static {
        System.loadLibrary("tqjnitestgl");
    }

    // Null on success, else why the window could not be opened.
    public static native String open(int width, int height);
    public static native void swap();
    // The back buffer's pixel at (x, y) from the top left, as 0xRRGGBB.
    public static native int readPixel(int x, int y);
    public static native void close();
}
