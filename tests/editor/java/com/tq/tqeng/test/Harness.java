package com.tq.tqeng.test;

import com.tq.tqeng.TQColliderResult;
import com.tq.tqeng.TQEngineJNI;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

// Drives the engine library the way the editor does, one scenario per run:
//   Harness SCENARIO ASSET_FOLDER
// Prints each failed check and exits 1 if any failed, 0 otherwise.
public class Harness {
    static final int WIDTH = 64;
    static final int HEIGHT = 48;
    static final String NAME = "Java_com_tq_tqeng_TQEngineJNI_";

    static final List<String> failures = new ArrayList<>();

    static void check(boolean ok, String what) {
        if (!ok) failures.add(what);
    }

    static void checkEquals(Object expected, Object actual, String what) {
        if (expected == null ? actual != null : !expected.equals(actual))
            failures.add(what + ": expected <" + expected + "> but was <" + actual + ">");
    }

    // The text a captured engine error leaves: the lines before the raising
    // location, and the message after "file:line ".
    static void checkCaptured(String head, String message, String what) {
        String text = TQEngineJNI.dequeueMessage();
        if (text == null) {
            failures.add(what + ": nothing queued");
            return;
        }
        int at = text.indexOf(head);
        boolean ok = at == 0 && text.endsWith("\n");
        if (ok) {
            String rest = text.substring(head.length(), text.length() - 1);
            int blank = rest.indexOf(' ');
            ok = blank > 0 && rest.substring(0, blank).matches("src/[A-Za-z0-9_/]+\\.cpp:[0-9]+")
                && rest.substring(blank + 1).equals(message);
        }
        if (!ok) failures.add(what + ": queued <" + text + ">, expected <" + head + "file:line " + message + "\\n>");
        checkEquals(null, TQEngineJNI.dequeueMessage(), what + ": one message only");
    }

    static void checkNothingQueued(String what) {
        checkEquals(null, TQEngineJNI.dequeueMessage(), what + ": nothing queued");
    }

    static void start(String assets) {
        String why = TestGL.open(WIDTH, HEIGHT);
        if (why != null) throw new IllegalStateException("no GL window: " + why);
        TQEngineJNI.preInit();
        TQEngineJNI.init(WIDTH, HEIGHT, assets, "ignored");
        // The start's own reports (a missing optional asset) are not the
        // scenario's business.
        while (TQEngineJNI.dequeueMessage() != null) {
        }
    }

    static void frame() {
        TQEngineJNI.update(1.0 / 60);
        TQEngineJNI.render();
    }

    // ---------------------------------------------------------------- scenarios

    // Start on the harness's context, frames, resizes, a refused second
    // start, and a quit after which the JVM exits normally.
    static void lifecycle(String assets) {
        start(assets);
        for (int i = 0; i < 5; ++i) frame();
        TQEngineJNI.resize(0, 600);
        TQEngineJNI.resize(WIDTH, HEIGHT);
        TQEngineJNI.resize(WIDTH + 16, HEIGHT + 12);
        frame();
        checkNothingQueued("frames and resizes");

        TQEngineJNI.init(WIDTH, HEIGHT, assets, null);
        checkCaptured(NAME + "init\n", "The engine is already initialised", "second init");
        frame();
        TQEngineJNI.quit();
        checkNothingQueued("quit");
    }

    // Stale and wrong handles queue the exact captured forms.
    static void handles(String assets) {
        start(assets);
        int entity = TQEngineJNI.create("Entity", 0);
        check(entity != 0, "create(\"Entity\", 0) gives an entity");
        checkEquals(0, TQEngineJNI.create("NoSuchComponent", 0), "unknown type");
        checkNothingQueued("unknown type");

        int camera = TQEngineJNI.create("Camera", entity);
        check(camera != 0, "a camera on the entity");
        TQEngineJNI.setState(camera, 3);
        TQEngineJNI.setState(camera, 0);
        checkNothingQueued("valid states");

        int stale = TQEngineJNI.create("Entity", 0);
        TQEngineJNI.setState(stale, 6); // deletion asked: the updates free its slot
        frame();
        frame();
        while (TQEngineJNI.dequeueMessage() != null) {
        }
        String staleHex = String.format("%08x", stale);
        String text;

        TQEngineJNI.setProperty(stale, "name", "x");
        checkCaptured("(name,x) " + NAME + "setProperty\n",
                      "attempting to dereference invalid handle (a) (" + Integer.toHexString(stale) + ")",
                      "setProperty on a stale handle");
        TQEngineJNI.setState(stale, 0);
        text = TQEngineJNI.dequeueMessage();
        check(text != null && text.startsWith(NAME + "setState\n")
                  && text.contains(" setState on invalid handle. Type: 2 Handle: " + staleHex + " Found-Handle-In-Slot: ")
                  && text.endsWith("\n"),
              "setState on a stale handle: <" + text + ">");
        checkNothingQueued("setState on a stale handle: then null");

        checkEquals(0, TQEngineJNI.reparent(camera, entity), "reparent of a camera");
        checkCaptured(NAME + "reparent\n", "Both parent and child must be entities", "reparent of a camera");

        TQEngineJNI.setState(entity, 9);
        checkCaptured(NAME + "setState\n", "setState with invalid state 9", "state 9");

        checkEquals(false, TQEngineJNI.setFeatureEnabled(entity, "FEATURE", true), "feature of a non-material");
        checkNothingQueued("feature of a non-material");
        checkEquals(null, TQEngineJNI.getProperties(entity), "getProperties");
        checkEquals(null, TQEngineJNI.invokeFunctionOnHandle("noSuchFunction", entity), "unknown function");
        checkNothingQueued("unknown function");
        TQEngineJNI.quit();
    }

    // Arrays and counts the editor passes are checked before anything is
    // read or written.
    static void arrays(String assets) {
        start(assets);
        int entity = TQEngineJNI.create("Entity", 0);

        float[] bounds = {7, 7, 7, 7};
        TQEngineJNI.getWorldBounds(entity, bounds);
        check(Arrays.equals(new float[] {0, 0, 0, 1}, bounds), "bounds without a gizmo: " + Arrays.toString(bounds));
        float[] shortBounds = {7, 7, 7};
        TQEngineJNI.getWorldBounds(entity, shortBounds);
        checkCaptured(NAME + "getWorldBounds\n", "getWorldBounds needs an array of at least 4 floats", "short bounds");
        check(Arrays.equals(new float[] {7, 7, 7}, shortBounds), "short bounds untouched");
        TQEngineJNI.getWorldBounds(entity, null);
        checkCaptured(NAME + "getWorldBounds\n", "getWorldBounds needs an array of at least 4 floats", "null bounds");

        TQEngineJNI.overrideAsset("/none.txt", new byte[2], 5);
        checkCaptured(NAME + "overrideAsset\n", "overrideAsset: 5 bytes asked of an array of 2", "override past the array");
        TQEngineJNI.overrideAsset("/none.txt", null, 1);
        checkCaptured(NAME + "overrideAsset\n", "overrideAsset: 1 bytes asked of an array of 0", "override of null");
        TQEngineJNI.overrideAssetRange("/none.txt", new byte[4], 2, 3);
        checkCaptured(NAME + "overrideAssetRange\n", "overrideAssetRange: range 2+3 outside an array of 4", "range past the array");
        TQEngineJNI.overrideAssetRange("/none.txt", new byte[4], -1, 1);
        checkCaptured(NAME + "overrideAssetRange\n", "overrideAssetRange: range -1+1 outside an array of 4", "negative offset");

        String fields = "a_pos,0,f,2,a_uv,8,f,2,a_mult,16,f,4";
        for (int count : new int[] {-1, 257}) {
            checkEquals(0, TQEngineJNI.createMutableMesh(6, 4, 32, count, fields, 0), "field count " + count);
            checkCaptured(NAME + "createMutableMesh\n", "createMutableMesh: field count " + count + " outside 0..256",
                          "field count " + count);
        }
        checkEquals(0, TQEngineJNI.createMutableMesh(6, 4, 32, 7, fields, 0), "field count 7");
        checkCaptured(NAME + "createMutableMesh\n", "Exceeded maximum number of mesh fields: 6\n", "field count 7");
        int mesh = TQEngineJNI.createMutableMesh(6, 4, 32, 3, fields, 0);
        check(mesh != 0 && (mesh >>> 26) == 11, "a mutable mesh of three fields");
        checkNothingQueued("a mutable mesh of three fields");
        checkEquals(0, TQEngineJNI.addPolygonsToMutableMesh(mesh, null, 3, 1), "polygons of null");
        checkCaptured(NAME + "addPolygonsToMutableMesh\n", "addPolygonsToMutableMesh: no data", "polygons of null");

        // With a camera in the world, ray casts answer; a result object
        // with no room for the hits is refused.
        TQEngineJNI.create("Camera", entity);
        frame();
        TQColliderResult result = new TQColliderResult();
        result.m_count = 99;
        result.m_position = new float[3];
        checkEquals(0, TQEngineJNI.rayCast(255, 0f, 0f, 0f, 0f, 0f, -1f, result), "ray into a short result");
        checkCaptured(NAME + "rayCast__IFFFFFFLcom_tq_tqeng_TQColliderResult_2\n",
                      "TQColliderResult.m_position must hold at least 8 elements", "ray into a short result");
        checkEquals(99, result.m_count, "short result untouched");
        TQEngineJNI.rayCast(255, 1, 1, null);
        checkCaptured(NAME + "rayCast__IIILcom_tq_tqeng_TQColliderResult_2\n", "Expecting a TQColliderResult object",
                      "ray into no result");

        TQColliderResult empty = new TQColliderResult();
        Arrays.fill(empty.m_position, -5f);
        empty.m_count = 99;
        TQEngineJNI.rayCast(255, 0f, 0f, 0f, 0f, 0f, -2f, empty);
        checkNothingQueued("ray over nothing");
        checkEquals(0, empty.m_count, "ray over nothing: no hits");
        checkEquals(-1f, empty.m_ray_z, "ray over nothing: the direction normalised");
        checkEquals(-5f, empty.m_position[0], "ray over nothing: entries left alone");
        checkEquals(0, TQEngineJNI.rayCast(WIDTH / 2, HEIGHT / 2), "pixel ray over nothing");
        checkEquals(0, TQEngineJNI.editorRayCast(WIDTH / 2, HEIGHT / 2), "editor ray over nothing");
        TQEngineJNI.quit();
    }

    // Texts cross as UTF-16 both ways: a character beyond the BMP survives,
    // and a message cut inside a character comes back with U+FFFD.
    static void texts(String assets) {
        start(assets);
        int stale = TQEngineJNI.create("Entity", 0);
        TQEngineJNI.setState(stale, 6);
        frame();
        frame();
        while (TQEngineJNI.dequeueMessage() != null) {
        }

        String wide = "k\uD83D\uDE00\u0000z";
        TQEngineJNI.setProperty(stale, wide, "v");
        String text = TQEngineJNI.dequeueMessage();
        check(text != null && text.startsWith("(k\uD83D\uDE00"), "a key beyond the BMP comes back: <" + text + ">");

        // "(ab" then three-byte characters: the 2,047-byte limit falls
        // inside one of them.
        String key = "ab" + "\u20AC".repeat(1000);
        TQEngineJNI.setProperty(stale, key, "v");
        text = TQEngineJNI.dequeueMessage();
        check(text != null && text.startsWith("(ab\u20AC") && text.endsWith("\u20AC\uFFFD"),
              "a message cut inside a character ends in U+FFFD: <"
                  + (text == null ? null : text.substring(Math.max(0, text.length() - 4))) + ">");
        checkNothingQueued("texts");
        TQEngineJNI.quit();
    }

    // The camera a pixel ray starts from, told by the ray's origin.
    static float pixelRayOriginX() {
        TQColliderResult r = new TQColliderResult();
        TQEngineJNI.rayCast(255, WIDTH / 2, HEIGHT / 2, r);
        return r.m_origin_x;
    }

    // The editor's switches: each key of the table is taken, an unknown key
    // changes nothing, and "is_editor" hands the choice of camera from
    // "is_active" to "editor_camera".
    static void global(String assets) {
        start(assets);
        String[][] keys = {
            {"fog.height.miny", "-3.5"}, {"fog.height.maxy", "2"}, {"fog.height.enabled", "1"},
            {"fog.height.color", "0.5,0.25,1"}, {"ambient_color", "0.1,0.2,0.3"}, {"debug_colliders", "1"},
            {"debug_colliders", "0"}, {"hack_call_oninit", "whatever"}, {"no_such_key", "1"}, {"", ""},
        };
        for (String[] kv : keys) {
            TQEngineJNI.setGlobalProperty(kv[0], kv[1]);
            checkNothingQueued("setGlobalProperty " + kv[0]);
        }
        frame();

        int left = TQEngineJNI.create("Entity", 0);
        int right = TQEngineJNI.create("Entity", 0);
        TQEngineJNI.setProperty(left, "translation", "-5,0,0");
        TQEngineJNI.setProperty(right, "translation", "5,0,0");
        int leftCamera = TQEngineJNI.create("Camera", left);
        int rightCamera = TQEngineJNI.create("Camera", right);
        TQEngineJNI.setProperty(rightCamera, "is_active", "1");
        frame();
        check(pixelRayOriginX() > 4, "outside the editor, is_active picks the camera: x " + pixelRayOriginX());

        TQEngineJNI.setGlobalProperty("is_editor", "1");
        TQEngineJNI.setProperty(leftCamera, "is_active", "1");
        frame();
        check(pixelRayOriginX() > 4, "in the editor, is_active is ignored: x " + pixelRayOriginX());
        TQEngineJNI.setProperty(leftCamera, "editor_camera", "1");
        frame();
        check(pixelRayOriginX() < -4, "in the editor, editor_camera picks the camera: x " + pixelRayOriginX());
        checkNothingQueued("cameras");
        TQEngineJNI.quit();
    }


    // ------------------------------------------------------------ pixels

    static int red(int c) { return (c >> 16) & 255; }
    static int green(int c) { return (c >> 8) & 255; }
    static int blue(int c) { return c & 255; }

    // A colour in which one channel clearly outweighs the other two.
    static boolean mostly(int channel, int c) {
        int[] v = {red(c), green(c), blue(c)};
        for (int i = 0; i < 3; ++i)
            if (i != channel && v[channel] < v[i] + 60) return false;
        return true;
    }

    static final int R = 0, G = 1, B = 2;

    static String hex(int c) { return String.format("#%06x", c); }

    static void checkPixel(int channel, int x, int y, String what) {
        int c = TestGL.readPixel(x, y);
        check(mostly(channel, c), what + ": pixel (" + x + "," + y + ") is " + hex(c));
    }

    static byte[] read(String assets, String path) {
        try {
            return Files.readAllBytes(Paths.get(assets, path));
        } catch (IOException e) {
            throw new IllegalStateException(e);
        }
    }

    // Where the scene's parts show in the 64 x 48 view: the unlit red box
    // in the middle, the box lit through the g-buffer below left, the
    // editable mesh above right.
    static final int BOX_X = WIDTH / 2, BOX_Y = HEIGHT / 2;
    static final int LIT_X = 11, LIT_Y = 37;
    static final int QUAD_X = 52, QUAD_Y = 10;

    // A written scene drawn on the harness's context: its pixels, resizes
    // seen in them, texture overrides and their removal, a patched range,
    // an editable mesh, a material feature and the ambient light and fog.
    static void scene(String assets) {
        start(assets);
        int box = TQEngineJNI.create("/harness/box.scene", 0);
        check(box != 0 && (box >>> 26) == 2, "a scene path gives its first object, an entity: " + box);
        checkNothingQueued("the scene");
        frame();
        frame();
        checkPixel(R, BOX_X, BOX_Y, "the box in red");
        checkEquals(box, TQEngineJNI.editorRayCast(BOX_X, BOX_Y), "the editor picks the box");

        // Half the size: the view fills the window's lower left quarter.
        TQEngineJNI.resize(WIDTH / 2, HEIGHT / 2);
        frame();
        checkPixel(R, WIDTH / 4, HEIGHT - 1 - HEIGHT / 4, "resized: the box in the smaller view");
        checkEquals(box, TQEngineJNI.editorRayCast(WIDTH / 4, HEIGHT / 4), "resized: pixels map to the smaller view");
        TQEngineJNI.resize(WIDTH, HEIGHT);
        frame();
        checkPixel(R, BOX_X, BOX_Y, "full size again");
        checkNothingQueued("resizes");

        // The texture replaced in memory, the disk copy back, a range patched.
        String texture = "/tqengine/red.png";
        byte[] redBytes = read(assets, "tqengine/red.png");
        byte[] blueBytes = read(assets, "tqengine/blue.png");
        TQEngineJNI.overrideAsset(texture, blueBytes, blueBytes.length);
        frame();
        checkPixel(B, BOX_X, BOX_Y, "overridden with the blue texture");
        TQEngineJNI.overrideAsset(texture, null, -1);
        frame();
        checkPixel(R, BOX_X, BOX_Y, "override removed: the disk copy");
        TQEngineJNI.overrideAsset(texture, redBytes, redBytes.length);
        frame();
        checkPixel(R, BOX_X, BOX_Y, "overridden with the same texture");
        int first = 0, last = redBytes.length - 1;
        while (redBytes[first] == blueBytes[first]) ++first;
        while (redBytes[last] == blueBytes[last]) --last;
        TQEngineJNI.overrideAssetRange(texture, blueBytes, first, last - first + 1);
        frame();
        checkPixel(B, BOX_X, BOX_Y, "the differing range patched");
        checkNothingQueued("overrides");

        // An editable mesh of the 2D vertex layout: one green quad.
        int quad = TQEngineJNI.create("Entity", 0);
        TQEngineJNI.setProperty(quad, "translation", "1.65,1.15,1");
        int renderer = TQEngineJNI.create("MeshRenderer", quad);
        int material = TQEngineJNI.create("Material", quad);
        TQEngineJNI.setProperty(material, "shader", "/tqengine/pipeline/forward.graphics2d.shader");
        TQEngineJNI.setProperty(material, "layer", "SCREENSPACE");
        TQEngineJNI.setProperty(material, "depth_mode", "NONE");
        TQEngineJNI.setProperty(material, "t_texture", "/tqengine/white.png");
        int mesh = TQEngineJNI.createMutableMesh(6, 4, 32, 3, "a_pos,0,f,2,a_uv,8,f,2,a_mult,16,f,4", 0);
        ByteBuffer vertices = ByteBuffer.allocate(4 * 32).order(ByteOrder.LITTLE_ENDIAN);
        float[][] corners = {{-0.4f, -0.4f}, {0.4f, -0.4f}, {0.4f, 0.4f}, {-0.4f, 0.4f}};
        for (float[] xy : corners)
            vertices.putFloat(xy[0]).putFloat(xy[1]).putFloat(0).putFloat(0).putFloat(0).putFloat(1).putFloat(0).putFloat(1);
        checkEquals(0, TQEngineJNI.addPolygonsToMutableMesh(mesh, vertices.array(), 4, 1), "a quad added");
        TQEngineJNI.setMesh(renderer, mesh, false);
        frame();
        checkPixel(G, QUAD_X, QUAD_Y, "the editable mesh drawn");
        TQEngineJNI.clearMutableMesh(mesh);
        frame();
        check(!mostly(G, TestGL.readPixel(QUAD_X, QUAD_Y)), "the cleared mesh draws nothing");
        checkNothingQueued("the editable mesh");

        // A feature of the material's shader switched off and on, one it
        // lacks refused: a white box without its texture map.
        int featured = TQEngineJNI.create("Entity", quad);
        TQEngineJNI.setProperty(featured, "translation", "0,-3,-1");
        TQEngineJNI.setProperty(TQEngineJNI.create("MeshRenderer", featured), "mesh", "/tqengine/pipeline/boundingbox.obj");
        int featuredMaterial = TQEngineJNI.create("Material", featured);
        String[][] materialKeys = {
            {"shader", "/tqengine/pipeline/standard.shader"}, {"layer", "SCREENSPACE"}, {"depth_mode", "NONE"}, {"f_deferred", "0"}, {"f_albedo_map", "1"},
            {"t_albedo", "/tqengine/blue.png"}, {"u_albedo_color", "1,1,1,1"}};
        for (String[] kv : materialKeys) TQEngineJNI.setProperty(featuredMaterial, kv[0], kv[1]);
        frame();
        final int FX = QUAD_X, FY = HEIGHT - 1 - 8;
        checkPixel(B, FX, FY, "the textured box");
        checkEquals(true, TQEngineJNI.setFeatureEnabled(featuredMaterial, "f_albedo_map", false), "feature off");
        frame();
        int c = TestGL.readPixel(FX, FY);
        check(red(c) > 200 && green(c) > 200 && blue(c) > 200, "without its map the box is white: " + hex(c));
        checkEquals(false, TQEngineJNI.setFeatureEnabled(featuredMaterial, "f_no_such_feature", true), "a feature the shader lacks");
        checkEquals(true, TQEngineJNI.setFeatureEnabled(featuredMaterial, "f_albedo_map", true), "feature on");
        frame();
        checkPixel(B, FX, FY, "the map again");
        checkNothingQueued("features");

        // The box drawn through the g-buffer takes the ambient colour, and
        // the height fog below 2 tints it.
        TQEngineJNI.setGlobalProperty("ambient_color", "1,0,0");
        frame();
        checkPixel(R, LIT_X, LIT_Y, "the lit box in a red ambient light");
        TQEngineJNI.setGlobalProperty("ambient_color", "0,0,1");
        frame();
        checkPixel(B, LIT_X, LIT_Y, "the lit box in a blue ambient light");
        TQEngineJNI.setGlobalProperty("fog.height.color", "0,1,0");
        TQEngineJNI.setGlobalProperty("fog.height.miny", "-3.5");
        TQEngineJNI.setGlobalProperty("fog.height.maxy", "2");
        TQEngineJNI.setGlobalProperty("fog.height.enabled", "1");
        frame();
        checkPixel(G, LIT_X, LIT_Y, "the lit box in the fog");
        TQEngineJNI.setGlobalProperty("fog.height.miny", "-4");
        TQEngineJNI.setGlobalProperty("fog.height.maxy", "-3");
        frame();
        checkPixel(B, LIT_X, LIT_Y, "the fog lowered below the box");
        checkPixel(B, BOX_X, BOX_Y, "the interface pass is not fogged");
        checkNothingQueued("ambient and fog");

        // A fresh world: the scene gone, then loaded again.
        TQEngineJNI.reinit();
        frame();
        frame();
        checkEquals(0, TQEngineJNI.editorRayCast(BOX_X, BOX_Y), "reinit: nothing to pick");
        checkEquals(0, TestGL.readPixel(BOX_X, BOX_Y), "reinit: nothing drawn");
        while (TQEngineJNI.dequeueMessage() != null) {
        }
        int again = TQEngineJNI.create("/harness/box.scene", 0);
        check(again != 0 && again != box, "the scene again, a new entity");
        frame();
        checkPixel(B, BOX_X, BOX_Y, "the scene again, with the texture still overridden");
        checkNothingQueued("the scene again");
        TQEngineJNI.quit();
    }

    // ------------------------------------------------------------ scripts and bakes

    static String trace(String what) {
        return "[TRACE]" + what;
    }

    // Script components: a pending initialisation run on the editor's word,
    // an input event reaching "_onEvent", a failing worker script's error;
    // the probe bake's text and a probe call on a stale handle.
    static void scripts(String assets) {
        start(assets);
        int entity = TQEngineJNI.create("Entity", 0);
        int tracer = TQEngineJNI.create("Script", entity);
        TQEngineJNI.setProperty(tracer, "script", "harness.Tracer");
        checkNothingQueued("a script made");
        TQEngineJNI.setGlobalProperty("hack_call_oninit", "");
        checkEquals(trace("onInit"), TQEngineJNI.dequeueMessage(), "hack_call_oninit runs the pending onInit");
        frame();
        checkNothingQueued("onInit runs once");

        TQEngineJNI.event(1, 65, 0, 1);
        checkNothingQueued("events wait for the update");
        frame();
        checkEquals(trace("key 65 down"), TQEngineJNI.dequeueMessage(), "a key reaches _onEvent");
        checkNothingQueued("one event");

        int starter = TQEngineJNI.create("Script", entity);
        TQEngineJNI.setProperty(starter, "script", "harness.StartsWorker");
        String failure = null;
        for (int i = 0; i < 50 && failure == null; ++i) {
            frame();
            for (String m; (m = TQEngineJNI.dequeueMessage()) != null;)
                if (failure == null && !m.startsWith("[TRACE]")) failure = m;
        }
        check(failure != null && failure.contains("worker broke")
                  && failure.endsWith("\nTQEngine_worker_jobCallback job failed."),
              "the worker's error reaches the editor: <" + failure + ">");

        byte[] text = TQEngineJNI.invokeFunctionOnHandle("calculateProbeSet", 0);
        check(text != null && text.length > 0 && text[text.length - 1] == 0, "the probe set ends in its NUL");
        if (text != null)
            checkEquals("END", new String(text, 0, text.length - 1, StandardCharsets.UTF_8),
                        "an empty level's probe set");
        checkNothingQueued("the bake");

        // A block of level geometry: probes proposed around it.
        int block = TQEngineJNI.create("Entity", 0);
        TQEngineJNI.setProperty(block, "translation", "14,1,14");
        TQEngineJNI.setProperty(TQEngineJNI.create("MeshRenderer", block), "mesh", "/tqengine/pipeline/boundingbox.obj");
        TQEngineJNI.setProperty(TQEngineJNI.create("Material", block), "layer", "STATIC_MESH");
        frame();
        text = TQEngineJNI.invokeFunctionOnHandle("calculateProbeSet", 0);
        String set = text == null ? null : new String(text, 0, text.length - 1, StandardCharsets.UTF_8);
        check(set != null && set.matches("((-?[0-9]+\\.[0-9]{6},){3}[123]\\.000000\\|){3,}END") && text[text.length - 1] == 0,
              "probes around the level geometry: <" + set + ">");
        checkNothingQueued("the bake around the block");

        int probeEntity = TQEngineJNI.create("Entity", 0);
        int probe = TQEngineJNI.create("LightProbe", probeEntity);
        TQEngineJNI.setState(probeEntity, 6);
        frame();
        frame();
        while (TQEngineJNI.dequeueMessage() != null) {
        }
        checkEquals(null, TQEngineJNI.invokeFunctionOnHandle("generate", probe), "generate on a stale probe");
        String refused = TQEngineJNI.dequeueMessage();
        check(refused != null && refused.startsWith(NAME + "invokeFunctionOnHandle\n"),
              "generate on a stale probe is captured: <" + refused + ">");
        checkNothingQueued("generate on a stale probe");
        TQEngineJNI.quit();
    }

    // ------------------------------------------------------------ picking

    // An entity at (0, 0, z) with a collider of the unit box in the gui
    // category.
    static int[] boxCollider(float z) {
        int e = TQEngineJNI.create("Entity", 0);
        TQEngineJNI.setProperty(e, "translation", "0,0," + z);
        int c = TQEngineJNI.create("Collider", e);
        TQEngineJNI.setProperty(c, "mesh", "/tqengine/pipeline/boundingbox.obj");
        TQEngineJNI.setProperty(c, "flag_gui", "1");
        return new int[] {e, c};
    }

    // Ray casts through colliders and meshes: with no camera made active the
    // root camera (at the origin, looking along -z) answers; hits come
    // nearest first with the entries past the count untouched; the category
    // mask filters (127: every category, every collider tested; 255 may
    // skip colliders that cannot beat the nearest); the editor's pick goes
    // by meshes. Then the bounds of an entity that has a gizmo.
    static void picking(String assets) {
        start(assets);
        int light = TQEngineJNI.create("Light", 0);
        check(light != 0 && (light >>> 26) == 9, "create(\"Light\", 0) gives a light: " + light);
        checkNothingQueued("a light on the root");

        int[] far = boxCollider(-11), middle = boxCollider(-8), near = boxCollider(-5);
        TQEngineJNI.setProperty(middle[1], "flag_level_editor", "1");
        TQEngineJNI.setProperty(TQEngineJNI.create("MeshRenderer", near[0]), "mesh", "/tqengine/pipeline/boundingbox.obj");
        frame();
        checkNothingQueued("colliders");

        TQColliderResult r = new TQColliderResult();
        Arrays.fill(r.m_position, -7f);
        Arrays.fill(r.m_handles, -7);
        Arrays.fill(r.m_normal_z, -7f);
        checkEquals(0, TQEngineJNI.rayCast(127, 0f, 0f, 0f, 0f, 0f, -3f, r), "world ray");
        checkEquals(3, r.m_count, "three hits");
        checkEquals(Arrays.toString(new float[] {4, 7, 10, -7, -7, -7, -7, -7}), Arrays.toString(r.m_position),
                    "distances, nearest first");
        checkEquals(Arrays.toString(new int[] {near[1], middle[1], far[1], -7, -7, -7, -7, -7}),
                    Arrays.toString(r.m_handles), "colliders, nearest first");
        checkEquals(Arrays.toString(new float[] {1, 1, 1, -7, -7, -7, -7, -7}), Arrays.toString(r.m_normal_z),
                    "normals facing the ray");
        checkEquals(-1f, r.m_ray_z, "the direction used");

        TQEngineJNI.rayCast(4, 0f, 0f, 0f, 0f, 0f, -1f, r);
        checkEquals(1, r.m_count, "the level-editor category only");
        checkEquals(middle[1], r.m_handles[0], "the level-editor collider");

        TQColliderResult p = new TQColliderResult();
        TQEngineJNI.rayCast(127, WIDTH / 2, HEIGHT / 2, p);
        checkEquals(3, p.m_count, "pixel ray through the root camera");
        checkEquals(near[1], p.m_handles[0], "pixel ray: the nearest first");
        checkEquals(near[0], TQEngineJNI.rayCast(WIDTH / 2, HEIGHT / 2), "the entity of the nearest collider");
        checkEquals(near[0], TQEngineJNI.editorRayCast(WIDTH / 2, HEIGHT / 2), "the editor picks the mesh");
        checkEquals(0, TQEngineJNI.rayCast(0, 0), "a corner over empty space");
        checkEquals(0, TQEngineJNI.editorRayCast(0, 0), "the editor's pick over empty space");
        checkNothingQueued("ray casts");

        // Gizmos exist in the editor; a light's stands at its entity with
        // radius 10.
        TQEngineJNI.setGlobalProperty("is_editor", "1");
        int lamp = TQEngineJNI.create("Entity", 0);
        TQEngineJNI.setProperty(lamp, "translation", "3,4,5");
        TQEngineJNI.create("Light", lamp);
        int gizmo = TQEngineJNI.create("Gizmo", lamp);
        check(gizmo != 0, "a gizmo in the editor");
        TQEngineJNI.setProperty(gizmo, "selected", "1"); // its guide shape is kept while selected
        frame();
        frame();
        float[] bounds = {7, 7, 7, 7, 7};
        TQEngineJNI.getWorldBounds(lamp, bounds);
        checkEquals(Arrays.toString(new float[] {3, 4, 5, 10, 7}), Arrays.toString(bounds), "the gizmo's bounds");
        checkNothingQueued("gizmo bounds");
        TQEngineJNI.quit();
    }

    // Run with a result class that lacks "m_ray_y" and "m_count" first on
    // the class path: the scalars it has are filled, the hits too, and the
    // failed lookups leave no exception pending (CheckJNI would say so).
    static void partial(String assets) {
        start(assets);
        int[] box = boxCollider(-5);
        frame();
        TQColliderResult r = new TQColliderResult();
        TQEngineJNI.rayCast(255, 0f, 0f, 0f, 0f, 0f, -1f, r);
        checkNothingQueued("a result class without two scalars");
        try {
            Class<?> c = TQColliderResult.class;
            check(Arrays.stream(c.getFields()).noneMatch(f -> f.getName().equals("m_count")), "the partial class");
            checkEquals(-1f, c.getField("m_ray_z").getFloat(r), "m_ray_z filled");
            checkEquals(4f, ((float[]) c.getField("m_position").get(r))[0], "the hit filled");
            checkEquals(box[1], ((int[]) c.getField("m_handles").get(r))[0], "its collider");
        } catch (ReflectiveOperationException e) {
            failures.add("reflection: " + e);
        }
        TQEngineJNI.quit();
    }

    // Null strings where the engine reads text: ignored where a missing key
    // or value means nothing, refused with a captured error where a path
    // is needed; never read.
    static void nulls(String assets) {
        String why = TestGL.open(WIDTH, HEIGHT);
        if (why != null) throw new IllegalStateException("no GL window: " + why);
        TQEngineJNI.preInit();
        TQEngineJNI.init(WIDTH, HEIGHT, null, null);
        checkCaptured(NAME + "init\n", "init: no asset path", "init without a path");
        TQEngineJNI.init(WIDTH, HEIGHT, assets, null);
        while (TQEngineJNI.dequeueMessage() != null) {
        }
        int entity = TQEngineJNI.create("Entity", 0);
        checkEquals(0, TQEngineJNI.create(null, 0), "create of no type");
        TQEngineJNI.setProperty(entity, null, "x");
        TQEngineJNI.setProperty(entity, "name", null);
        TQEngineJNI.setGlobalProperty(null, "1");
        TQEngineJNI.setGlobalProperty("fog.height.miny", null);
        TQEngineJNI.reloadAsset(null);
        checkEquals(false, TQEngineJNI.setFeatureEnabled(entity, null, true), "a feature of no name");
        checkEquals(null, TQEngineJNI.invokeFunctionOnHandle(null, entity), "a function of no name");
        checkNothingQueued("null keys, values and names");
        TQEngineJNI.overrideAsset(null, new byte[1], 1);
        checkCaptured(NAME + "overrideAsset\n", "TQResourceFile::override Invalid Arguments", "override of no path");
        TQEngineJNI.overrideAssetRange(null, new byte[1], 0, 1);
        checkCaptured(NAME + "overrideAssetRange\n", "TQResourceFile::overrideRange Invalid Arguments",
                      "range of no path");
        frame();
        checkNothingQueued("a frame after");
        TQEngineJNI.quit();
    }

    public static void main(String[] args) {
        String scenario = args[0];
        String assets = args[1];
        switch (scenario) {
        case "lifecycle": lifecycle(assets); break;
        case "handles": handles(assets); break;
        case "arrays": arrays(assets); break;
        case "texts": texts(assets); break;
        case "global": global(assets); break;
        case "scene": scene(assets); break;
        case "scripts": scripts(assets); break;
        case "picking": picking(assets); break;
        case "partial": partial(assets); break;
        case "nulls": nulls(assets); break;
        default: throw new IllegalArgumentException("unknown scenario " + scenario);
        }
        for (String f : failures) System.out.println("FAIL: " + f);
        System.out.println(scenario + ": " + (failures.isEmpty() ? "passed" : failures.size() + " failed"));
        // On success main returns: the JVM must then end by itself, with no
        // thread of the engine's keeping it alive.
        if (!failures.isEmpty()) System.exit(1);
    }
}
