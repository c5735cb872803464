// The registration table against the script class files, and the argument
// layer every native shares, through VM::call.

#include "TQScriptBindings.h"

#include "TQCamera.h"
#include "TQEntity.h"
#include "TQInput.h"
#include "TQJobQueue.h"
#include "TQScript.h"
#include "support/TQTestSupport.h"
#include "support/TQBindingsTestSupport.h"
#include "support/TQScriptTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// What a class file says about one native. The defaults describe a non-static function with no
// numbers on an ".args" line, so a table row can be compared even if the file leaves that line
// out.
struct Declaration {
    int boxes = 0;
    bool isStatic = false;
};

// Every ".native" function of every class file under the folder, by
// "class::method"; the box count is the upper bound of ".args".
void readNatives(const std::string& folder, std::map<std::string, Declaration>& natives)
{
    DIR* dir = opendir(folder.c_str());
    // ASSERT_NE returns from this call only. The failure is recorded, and the caller goes on with
    // the natives gathered so far.
    ASSERT_NE(dir, nullptr) << folder;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string path = folder + "/" + name;
        // The size check comes first, so the subtraction cannot wrap on a short name, and a file
        // called just ".tqs" is not read as a class.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tqs") == 0) {
            std::ifstream in(path);
            std::string line, cls, method;
            Declaration d;
            bool isNative = false;
            while (std::getline(in, line)) {
                std::istringstream words(line);
                std::string word;
                words >> word;
                if (word == ".class") words >> cls;
                if (word == ".function") {
                    std::string kind;
                    words >> kind >> method;
                    // Each function starts from fresh defaults, otherwise the box count of the
                    // function before it would leak into one without ".args".
                    d = Declaration();
                    d.isStatic = kind == "static";
                    isNative = false;
                }
                // Each number overwrites the last, so a line with the numbers 1 and 3 leaves 3. At
                // the end of the line the extraction fails before it writes, which keeps that
                // value.
                if (word == ".args")
                    while (words >> d.boxes) {}
                if (word == ".native") isNative = true;
                // A function is stored only at its ".end", when ".args" and ".native" have both
                // been seen in whatever order they came. The key needs the class name, so ".class"
                // has to come before it.
                if (word == ".end" && isNative) natives[cls + "::" + method] = d;
            }
        } else if (name.find('.') == std::string::npos) {
            // A name without a dot is taken to be a subfolder; other files, such as "notes.txt",
            // are skipped.
            readNatives(path, natives);
        }
    }
    closedir(dir);
}

// The check goes both ways: each row needs a declaration with the same box count and static flag,
// and each declaration needs a row.
TEST(TQScriptBindings, EveryRowMatchesItsDeclarationAndEveryNativeHasARow)
{
    std::map<std::string, Declaration> natives;
    readNatives(std::string(TQ_SOURCE_DIR) + "/assets/scripts/tqeng", natives);
    readNatives(std::string(TQ_SOURCE_DIR) + "/assets/scripts/wexly", natives);
    int count = 0;
    const tqvm::NativeBinding* rows = tqvm::tqvm_wrapper_bindings(&count);
    std::map<std::string, int> seen;
    for (int i = 0; i < count; i++) {
        std::string key = std::string(rows[i].className) + "::" + rows[i].method;
        // The increment gives 0 the first time a key is met and 1 the second, so a duplicate row
        // fails here. It also records the key for the reverse check below.
        EXPECT_EQ(seen[key]++, 0) << key << " bound twice";
        auto it = natives.find(key);
        if (it == natives.end()) {
            ADD_FAILURE() << key << " has no native declaration";
            continue;
        }
        EXPECT_EQ(rows[i].boxes, it->second.boxes) << key;
        EXPECT_EQ(rows[i].isStatic, it->second.isStatic) << key;
    }
    // count() is used rather than operator[], which would insert the missing key.
    for (const auto& n : natives) EXPECT_EQ(seen.count(n.first), 1u) << n.first << " has no row";
}

using TQScriptBindingsWorld = TQScriptWorldTest;

TEST_F(TQScriptBindingsWorld, LookAtWritesTheQuaternionAndRefusesNullVectors)
{
    // The quaternion to fill is box 0, followed by the two vectors that the native only reads.
    tqvm::Box args[3] = {tqNewObject("tqeng.math.TQQuat"), tqNewObject("tqeng.math.TQVec3"),
                         tqNewObject("tqeng.math.TQVec3")};
    // The nines cannot be mistaken for a result: a component that the native failed to write would
    // still read 9 below.
    tqSetDoubles(args[0], tqvm::s_mvo1, {9, 9, 9, 9});
    tqSetDoubles(args[1], tqvm::s_mvo0, {0, 0, 1});
    tqSetDoubles(args[2], tqvm::s_mvo0, {0, 1, 0});
    tqvm::Box result;
    // This native returns nothing, so the pattern in the result box has to come back unchanged.
    result.u64 = 0x1234567812345678ull;
    ASSERT_EQ(0, tqNativeOf("tqeng.math.TQQuat", "__createLookAt")(args, result));
    double q[4];
    ASSERT_EQ(0, tqvm::VM::getMemberData(args[0], tqvm::s_mvo1, (int)sizeof(q), q));
    // Direction (0, 0, 1) with up (0, 1, 0) needs no turn, so the exact identity quaternion 0, 0,
    // 0, 1 is expected.
    EXPECT_EQ(q[0], 0.0);
    EXPECT_EQ(q[1], 0.0);
    EXPECT_EQ(q[2], 0.0);
    EXPECT_EQ(q[3], 1.0);
    EXPECT_EQ(result.u64, 0x1234567812345678ull);

    // A null vector argument is refused before anything is written.
    tqSetDoubles(args[0], tqvm::s_mvo1, {9, 9, 9, 9});
    args[2].u64 = 0;
    testing::internal::CaptureStdout();
    // The refusal is tested through VM::call, whose error text is read back from stdout, and not
    // by calling the native directly as above.
    EXPECT_NE(0, tqvm::VM::call("tqeng.math.TQQuat", "__createLookAt", args, 3, result));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Null or dead tqeng.math.TQVec3 argument"), std::string::npos) << out;
    ASSERT_EQ(0, tqvm::VM::getMemberData(args[0], tqvm::s_mvo1, (int)sizeof(q), q));
    EXPECT_EQ(q[3], 9.0);
}

// Int results touch only the low half.
TEST_F(TQScriptBindingsWorld, InputGettersWriteTheLowHalf)
{
    // Key 65 is down while the table asks for key 66 and button 77, so both getters have to answer
    // with the idle value -1024.
    TQInput::keyEvent(65, 1);
    TQInput::setMousePosition(12, 34);
    struct Case {
        const char* method;
        int arg;
        int expected;
    } cases[] = {
        {"getKeyState", 66, -1024},
        {"getButtonState", 77, -1024},
        {"getMouseX", 0, 12},
        {"getMouseY", 0, 34},
    };
    for (const Case& c : cases) {
        tqvm::Box arg, result;
        arg.u64 = (uint32_t)c.arg;
        // The upper half carries a marker. Writing -1024 as a sign-extended 64-bit value would
        // turn it into 0xffffffff, but a 32-bit write leaves 0xabcdef00.
        result.u64 = 0xabcdef0000000000ull;
        ASSERT_EQ(0, tqNativeOf("tqeng.TQInput", c.method)(&arg, result)) << c.method;
        EXPECT_EQ(result.i32, c.expected) << c.method;
        EXPECT_EQ(result.u64 >> 32, 0xabcdef00ull) << c.method;
    }
}

// A class name that would be cut could name another class: refused.
TEST_F(TQScriptBindingsWorld, InstantiateRefusesAClassNameOver255Bytes)
{
    tqvm::Box name, result;
    result.u64 = 0;
    // The name is 17 + 300 = 317 bytes long and begins with the name of a real class, so it is
    // well over the limit of 255.
    std::string longName = "tqeng.math.TQVec3" + std::string(300, 'x');
    ASSERT_EQ(0, tqvm::VM::stringFromUTF8Bytes(longName.c_str(), name, false));
    testing::internal::CaptureStdout();
    EXPECT_NE(0, tqvm::VM::call("tqeng.TQEngine", "instantiate", &name, 1, result));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Text longer than 255 bytes"), std::string::npos) << out;
}

// Camera natives: each row's boxes and the state it leaves. Handles that are
// null, stale or of another type never reach the camera.
TEST_F(TQScriptBindingsWorld, CameraNativesSetTheCameraAndRefuseBadHandles)
{
    TQHandle entity = TQEntity::create(TQEntity::getRoot());
    tqvm::Box created, arg;
    arg.u64 = (uint32_t)entity.raw_handle();
    ASSERT_EQ(0, tqNativeOf("tqeng.TQCamera", "create")(&arg, created));
    TQHandle camera(created.i32);
    ASSERT_EQ(camera.getType(), TQHandle::TYPE_CAMERA);
    // The tests read the camera's own fields through this pointer, so a setter is not checked by
    // means of its matching getter.
    TQCameraImp* imp = TQCamera(camera).imp();

    // The expected values are exact floats. A field of view of 90 is stored as 1.57, which is 90 *
    // 3.14 / 180, and not as pi / 2 = 1.5707964, so a change of that constant shows up here.
    struct Case {
        const char* method;
        double value;
        float TQCameraImp::*field;
        float expected;
    } cases[] = {
        {"fov__set", 90, &TQCameraImp::autoFov, 1.5700000524520874f},
        {"ortho_size__set", 7, &TQCameraImp::autoOrthoSize, 7.0f},
        {"near__set", 0.5, &TQCameraImp::requestedNear, 0.5f},
        {"far__set", 900, &TQCameraImp::requestedFar, 900.0f},
        {"exposure__set", 1.25, &TQCameraImp::exposure, 1.25f},
    };
    for (const Case& c : cases) {
        tqvm::Box args[2], result;
        args[0].u64 = (uint32_t)camera.raw_handle();
        args[1].f64 = c.value;
        // Setters return nothing, so this value has to survive the call.
        result.u64 = 0x55;
        testing::internal::CaptureStdout();
        ASSERT_EQ(0, tqNativeOf("tqeng.TQCamera", c.method)(args, result)) << c.method;
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(imp->*c.field, c.expected) << c.method;
        EXPECT_EQ(result.u64, 0x55u) << c.method;
    }

    tqvm::Box self, parent;
    self.u64 = (uint32_t)camera.raw_handle();
    ASSERT_EQ(0, tqNativeOf("tqeng.TQCamera", "getParent")(&self, parent));
    EXPECT_EQ(parent.i32, entity.raw_handle());

    // The second case keeps the camera's slot but moves its generation on by one step, as for a
    // handle whose slot has been reused. The third is a live handle of the wrong type.
    struct Bad {
        int raw;
        const char* error;
    } bad[] = {
        {0, "Null handle"},
        {camera.raw_handle() + (int)TQHandle::GENERATION_STEP, "Invalid handle"},
        {entity.raw_handle(), "Expecting a camera handle"},
    };
    for (const Bad& b : bad) {
        tqvm::Box args[2], result;
        args[0].u64 = (uint32_t)b.raw;
        args[1].f64 = 10;
        std::string error = tqErrorOf(tqNativeOf("tqeng.TQCamera", "fov__set"), args, result);
        EXPECT_NE(error.find(b.error), std::string::npos) << error;
    }
    // The refused calls all asked for 10, so the value set by the first table still standing shows
    // that none got through.
    EXPECT_EQ(imp->autoFov, 1.5700000524520874f);
}

// Matrices go out as 16 doubles from "m00"; the affine view matrix ends
// each column with 0, 0, 0, 1.
TEST_F(TQScriptBindingsWorld, CameraMatricesFillATQMat4)
{
    TQHandle camera = TQCamera::create(TQEntity::create(TQEntity::getRoot()));
    TQCamera(camera).setPerspectiveFrustum(1.5f, 0.1f, 100.0f, 1.0f);
    tqvm::Box args[2], result;
    args[0].u64 = (uint32_t)camera.raw_handle();
    args[1] = tqNewObject("tqeng.math.TQMat4");
    int m00 = 0;
    // The offset is looked up by name, then all 16 doubles are read in one go, which relies on the
    // matrix fields lying next to each other from "m00" on.
    ASSERT_EQ(0, tqvm::VM::getMemberVariableOffset("tqeng.math.TQMat4", "m00", &m00));
    double m[16];
    ASSERT_EQ(0, tqNativeOf("tqeng.TQCamera", "getViewMatrix")(args, result));
    ASSERT_EQ(0, tqvm::VM::getMemberData(args[1], m00, (int)sizeof(m), m));
    mat4a view = TQCamera(camera).getCurrentViewMatrix();
    // Every float converts to double without loss, so exact equality is right here.
    for (int i = 0; i < 16; i++) EXPECT_EQ(m[i], (double)view[i]) << i;
    EXPECT_EQ(m[3], 0.0);
    EXPECT_EQ(m[15], 1.0);
    ASSERT_EQ(0, tqNativeOf("tqeng.TQCamera", "getProjectionMatrix")(args, result));
    ASSERT_EQ(0, tqvm::VM::getMemberData(args[1], m00, (int)sizeof(m), m));
    mat4 projection = TQCamera(camera).getProjectionMatrix();
    for (int i = 0; i < 16; i++) EXPECT_EQ(m[i], (double)projection[i]) << i;

    // A null out-object is left alone and does not fail.
    args[1].u64 = 0;
    EXPECT_EQ(0, tqNativeOf("tqeng.TQCamera", "getViewMatrix")(args, result));
}

// On the worker script's thread, natives that read nothing the render
// changes run; any other is refused with its name, and its operation is not
// reached.
std::atomic<bool> s_worker_done{false};
std::string s_allowed_error, s_forbidden_error;
int s_mouse_x = 0;

// Stands in for the worker script's slice and runs on a job thread. It only stores what it sees in
// the globals; the test checks them on the main thread.
int workerSlice(const tqvm::Box*, tqvm::Box& more)
{
    tqvm::Box args[2], result;
    args[0].u64 = 65;
    args[1].u64 = 7;
    result.u64 = 0;
    s_allowed_error = tqErrorOf(tqNativeOf("tqeng.TQInput", "getMouseX"), args, result);
    s_mouse_x = result.i32;
    s_forbidden_error = tqErrorOf(tqNativeOf("tqeng.TQInput", "mapKeyToButton"), args, result);
    // Set after the other globals are written: the atomic store makes them visible to the main
    // thread once it reads true.
    s_worker_done = true;
    // 0 says that no further slice is wanted, so the worker script ends after this one.
    more.i32 = 0;
    return 0;
}

TEST_F(TQScriptBindingsWorld, WorkerThreadRunsOnlyTheNativesMarkedForIt)
{
    TQJobQueue::init(2);
    TQInput::setMousePosition(5, 6);
    ASSERT_EQ(0, tqvm::VM::setNativeFunction("tqeng.TQEngine", "invokeWorker", workerSlice));
    // A null script object will do, because the native set above ignores its arguments.
    TQScript::addWorkerScript(tqvm::VM::nullBox());
    TQScript::startWorkerThread();
    while (!s_worker_done) std::this_thread::yield();
    // The worker has to be stopped before the job queue it runs on is terminated.
    TQScript::stopWorkerThread();
    TQJobQueue::terminate();

    EXPECT_EQ(s_allowed_error, "");
    EXPECT_EQ(s_mouse_x, 5);
    EXPECT_NE(s_forbidden_error.find(" tqeng.TQInput.mapKeyToButton may not run on the worker thread"),
              std::string::npos)
        << s_forbidden_error;
    // Refused before the mapping was made.
    TQInput::keyEvent(65, 1);
    // If the refused call had mapped key 65 to button 7, pressing the key would have changed this
    // state from -1024.
    EXPECT_EQ(TQInput::getButtonState(7), -1024);

    // The same native runs on the main thread.
    tqvm::Box args[2], result;
    args[0].u64 = 65;
    args[1].u64 = 7;
    EXPECT_EQ(tqErrorOf(tqNativeOf("tqeng.TQInput", "mapKeyToButton"), args, result), "");
}

} // namespace
