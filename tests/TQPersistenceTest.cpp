// Save files in a scratch asset folder, through the natives as scripts call
// them and through the engine operations.

#include "TQJobQueue.h"
#include "TQPersistence.h"
#include "TQScript.h"
#include "support/TQAudioTestSupport.h"
#include "support/TQBindingsTestSupport.h"
#include "support/TQGLTestSupport.h"
#include "support/TQScriptTestSupport.h"
#include "support/TQTestSupport.h"
#include "TQEngine.h"
#include "TQEngineState.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

const char* const kClass = "tqeng.TQPersistence";

// The script world, with the engine's asset folder a scratch folder.
class TQPersistenceTest : public TQScriptWorldTest {
protected:
    void SetUp() override
    {
        TQScriptWorldTest::SetUp();
        char tmpl[] = "/tmp/tqsave-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_folder = tmpl;
        TQEngineState_setAssetPath(m_folder.c_str());
    }
    void TearDown() override
    {
        TQPersistence::setFailHook(nullptr);
        std::filesystem::remove_all(m_folder);
        TQScriptWorldTest::TearDown();
    }

    // Every file of the folder with its bytes.
    std::map<std::string, std::string> files() const
    {
        std::map<std::string, std::string> out;
        for (const auto& f : std::filesystem::directory_iterator(m_folder)) {
            std::ifstream in(f.path(), std::ios::binary);
            out[f.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
        }
        return out;
    }
    void write(const std::string& name, const std::string& bytes) const
    {
        std::ofstream(m_folder + "/" + name, std::ios::binary) << bytes;
    }

    // A byte array of that capacity holding `bytes` at its start, with
    // m_length `length` (the bytes' own length when negative is not asked).
    static tqvm::Box byteArray(int capacity, const std::string& bytes, int length)
    {
        tqvm::Box n = tqI32(capacity), array, data;
        EXPECT_EQ("", tqCall("tqlang.ByteArray", "__tq_createWithCapacity", &n, 1, array));
        tqvm::Array view;
        EXPECT_EQ(0, tqvm::VM::getField("tqlang.ByteArray", "m_data", array, &data));
        EXPECT_EQ(0, tqvm::VM::getArray(data, &view));
        memcpy(view.data, bytes.data(), bytes.size());
        EXPECT_EQ(0, tqvm::VM::setField("tqlang.ByteArray", "m_length", array, tqI32(length)));
        return array;
    }
    static std::string contents(tqvm::Box array, int* capacity = nullptr)
    {
        tqvm::Box data;
        tqvm::Array view;
        EXPECT_EQ(0, tqvm::VM::getField("tqlang.ByteArray", "m_data", array, &data));
        EXPECT_EQ(0, tqvm::VM::getArray(data, &view));
        if (capacity) *capacity = view.length;
        return std::string((const char*)view.data, (size_t)view.length);
    }

    std::string m_folder;
};

TEST_F(TQPersistenceTest, ASaveRoundTripsInItsOwnFile)
{
    std::string bytes("sl\0t\xff", 5);
    tqvm::Box args[2] = {tqString("slot_1"), byteArray(5, bytes, 5)}, result;
    ASSERT_EQ("", tqCall(kClass, "save", args, 2, result));
    EXPECT_EQ(result.i32, 1);
    EXPECT_EQ(files(), (std::map<std::string, std::string>{{"slot_1.save", bytes}})) << "no temporary file stays";
    ASSERT_EQ("", tqCall(kClass, "exists", args, 1, result));
    EXPECT_EQ(result.i32, 1);
    ASSERT_EQ("", tqCall(kClass, "load", args, 1, result));
    EXPECT_EQ(contents(result), bytes);

    // Only the bytes in use are kept; an empty file loads with capacity 0;
    // the empty key names ".save".
    args[0] = tqString("");
    args[1] = byteArray(100, "0123456789abcdef", 10);
    ASSERT_EQ("", tqCall(kClass, "save", args, 2, result));
    EXPECT_EQ(files()[".save"], "0123456789");
    write("empty.save", "");
    args[0] = tqString("empty");
    ASSERT_EQ("", tqCall(kClass, "load", args, 1, result));
    int capacity = -1;
    EXPECT_EQ(contents(result, &capacity), "");
    EXPECT_EQ(capacity, 0);

    // A missing key: load gives null, remove does nothing, exists is false.
    args[0] = tqString("missing");
    result.u64 = 0x55;
    ASSERT_EQ("", tqCall(kClass, "load", args, 1, result));
    EXPECT_EQ(result.u32, 0u);
    ASSERT_EQ("", tqCall(kClass, "remove", args, 1, result));
    ASSERT_EQ("", tqCall(kClass, "exists", args, 1, result));
    EXPECT_EQ(result.i32, 0);
    args[0] = tqString("slot_1");
    ASSERT_EQ("", tqCall(kClass, "remove", args, 1, result));
    EXPECT_EQ(files().count("slot_1.save"), 0u);
}

// A bad key raises in every operation and leaves the folder as it was; so
// does a key that would be cut.
TEST_F(TQPersistenceTest, BadKeysRaiseAndTouchNothing)
{
    write("a.save", "kept");
    write("a.b.save", "kept too");
    const auto before = files();
    const std::string keys[] = {"a/b", "a.b", "a b", "\xc3\xa9", std::string(256, 'k'), "../a", "a\\b"};
    for (const std::string& key : keys) {
        for (const char* op : {"save", "load", "exists", "remove"}) {
            tqvm::Box args[2] = {tqString(key), byteArray(4, "data", 4)}, result;
            int count = std::string(op) == "save" ? 2 : 1;
            std::string error = tqCall(kClass, op, args, count, result);
            EXPECT_NE(error.find("Invalid key '"), std::string::npos) << op << " " << key << ": " << error;
        }
    }
    EXPECT_EQ(files(), before);
    // The engine operation refuses a key past 255 bytes itself, and one whose
    // file name would not fit.
    EXPECT_NE(TQ_NATIVE_ERROR_TEXT(TQPersistence::exists(std::string(300, 'k').c_str())).find("Invalid key"),
              std::string::npos);
    std::string deep = m_folder + "/" + std::string(250, 'd');
    for (int i = 0; i < 8; i++) deep += "/" + std::string(250, 'd');
    TQEngineState_setAssetPath(deep.c_str());
    EXPECT_NE(TQ_NATIVE_ERROR_TEXT(TQPersistence::exists("k")).find("Invalid key 'k'"), std::string::npos);
    TQEngineState_setAssetPath(m_folder.c_str());
    EXPECT_TRUE(TQPersistence_validateKey(std::string(255, 'k').c_str()));
}

// The longest key whose file the file system takes saves (its temporary file
// has a short name of its own); one byte more is refused like a bad key.
TEST_F(TQPersistenceTest, TheLongestKeyThatFitsSavesAndOneMoreIsRefused)
{
    const std::string longest(NAME_MAX - 5, 'k');
    const uint8_t data[] = {1, 2, 3};
    EXPECT_TRUE(TQPersistence::saveBytes(longest.c_str(), data, 3));
    EXPECT_EQ(files(), (std::map<std::string, std::string>{{longest + ".save", std::string("\1\2\3", 3)}}));
    const std::string over = longest + "k";
    EXPECT_NE(TQ_NATIVE_ERROR_TEXT(TQPersistence::saveBytes(over.c_str(), data, 3)).find("Invalid key"),
              std::string::npos);
    EXPECT_EQ(files().size(), 1u);
}

// Objects that are not byte arrays, null ones and negative lengths never
// reach the file.
TEST_F(TQPersistenceTest, BadByteArraysAreRefusedBeforeTheFileIsOpened)
{
    write("k.save", "old");
    tqvm::Box nullArray;
    nullArray.u64 = 0;
    struct Case {
        tqvm::Box array;
        const char* error;
    } cases[] = {
        {nullArray, "TQPersistence::save null ByteArray passed"},
        {tqNewObject("tqeng.math.TQVec3"), "TQPersistence::load failure"},
        {tqNewObject("tqlang.ByteArray"), "TQPersistence::load failure"}, // no storage yet
        {byteArray(8, "12345678", -1), "negative length -1"},
    };
    for (const Case& c : cases) {
        tqvm::Box args[2] = {tqString("k"), c.array}, result;
        std::string error = tqCall(kClass, "save", args, 2, result);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    EXPECT_EQ(files(), (std::map<std::string, std::string>{{"k.save", "old"}}));
}

int s_failing_step = -1;
bool failAt(int step)
{
    return step == s_failing_step;
}

// Whichever step of a save fails, save returns false and the old save stays
// byte for byte, with no temporary file left.
TEST_F(TQPersistenceTest, AFailedStepKeepsTheOldSave)
{
    write("k.save", "the old save");
    TQPersistence::setFailHook(failAt);
    const int steps[] = {TQPersistence::STEP_CREATE, TQPersistence::STEP_WRITE, TQPersistence::STEP_SYNC,
                         TQPersistence::STEP_CLOSE, TQPersistence::STEP_RENAME};
    for (int step : steps) {
        s_failing_step = step;
        tqvm::Box args[2] = {tqString("k"), byteArray(3, "new", 3)}, result;
        ASSERT_EQ("", tqCall(kClass, "save", args, 2, result)) << step;
        EXPECT_EQ(result.i32, 0) << step;
        EXPECT_EQ(files(), (std::map<std::string, std::string>{{"k.save", "the old save"}})) << step;
    }
    s_failing_step = -1;
    EXPECT_TRUE(TQPersistence::saveBytes("k", (const uint8_t*)"new", 3));
    EXPECT_EQ(files(), (std::map<std::string, std::string>{{"k.save", "new"}}));

    // A temporary file left by a crash neither hides nor replaces the save.
    write("k.save.99999.7", "half a sa");
    tqvm::Box key = tqString("k"), result;
    ASSERT_EQ("", tqCall(kClass, "load", &key, 1, result));
    EXPECT_EQ(contents(result), "new");
}

std::string s_shortened;
bool shortenWhileLoading(int step)
{
    if (step == TQPersistence::STEP_LOAD_MEASURED) {
        EXPECT_EQ(0, truncate(s_shortened.c_str(), 3));
    }
    return false;
}

TEST_F(TQPersistenceTest, AFileShortenedWhileReadIsDamaged)
{
    write("k.save", "ten bytes!");
    s_shortened = m_folder + "/k.save";
    TQPersistence::setFailHook(shortenWhileLoading);
    tqvm::Box key = tqString("k"), result;
    std::string error = tqCall(kClass, "load", &key, 1, result);
    EXPECT_NE(error.find("damaged save file 'k': shorter than its length"), std::string::npos) << error;
    // A folder in the file's place cannot be read either.
    TQPersistence::setFailHook(nullptr);
    std::filesystem::create_directory(m_folder + "/dir.save");
    key = tqString("dir");
    error = tqCall(kClass, "load", &key, 1, result);
    EXPECT_NE(error.find("damaged save file 'dir': not a regular file"), std::string::npos) << error;
}

// A worker script saves while the main thread saves the same key: each save
// is whole, and so is what stays.
class TQPersistenceThreads : public TQPersistenceTest {
protected:
    void SetUp() override
    {
        TQPersistenceTest::SetUp();
        TQJobQueue::init(2);
    }
    void TearDown() override
    {
        TQScript::stopWorkerThread();
        TQJobQueue::terminate();
        TQPersistenceTest::TearDown();
    }
};

TEST_F(TQPersistenceThreads, SavesOfOneKeyFromBothThreadsLeaveOneWholeSave)
{
    tqvm::Box worker;
    ASSERT_EQ(0, tqvm::VM::newObject("test.script.SavingWorker", nullptr, 0, worker));
    TQScript::addWorkerScript(worker);
    const std::string mine(8192, 'm');
    const std::string theirs(4096, '\0');
    TQScript::startWorkerThread();
    int saves = 0;
    while (TQScript::hasWorkerScript() || saves < 20) {
        EXPECT_TRUE(TQPersistence::saveBytes("shared", (const uint8_t*)mine.data(), mine.size()));
        saves++;
        std::string now = files()["shared.save"];
        EXPECT_TRUE(now == mine || now == theirs) << now.size();
        if (saves > 100000) break;
    }
    TQScript::stopWorkerThread();
    EXPECT_TRUE(tqDrainMessages().empty());
    auto left = files();
    ASSERT_EQ(left.size(), 1u) << "no temporary file stays";
    EXPECT_TRUE(left["shared.save"] == mine || left["shared.save"] == theirs);
}

// The same saves in the frame they happen in: the render starts the worker
// script, which saves while the main thread goes on drawing and then saves
// too, until the next update stops the worker. Under ThreadSanitizer
// llvmpipe runs without threads of its own (LP_NUM_THREADS=0).
class TQPersistenceRenderThreads : public TQGLTest {
protected:
    void SetUp() override
    {
        setenv("LP_NUM_THREADS", "0", 1);
        TQGLTest::SetUp();
        m_folder = tqEngineScratchFolder("persistence-render");
        tqServeTestScripts();
        TQDriverLeakScope driver;
        tqAudioInit();
        TQEngine_init(TQGLWindow::kWidth, TQGLWindow::kHeight, 0, m_folder.c_str());
    }
    std::string m_folder;
};

TEST_F(TQPersistenceRenderThreads, AWorkerSavingDuringRendersLeavesOneWholeSave)
{
    tqvm::Box worker;
    ASSERT_EQ(0, tqvm::VM::newObject("test.script.SavingWorker", nullptr, 0, worker));
    TQScript::addWorkerScript(worker);
    const std::string mine(8192, 'm');
    int frames = 0;
    for (; TQScript::hasWorkerScript() && frames < 200; frames++) {
        TQEngine_update(1.0 / 60.0);
        TQEngine_render();
        EXPECT_TRUE(TQPersistence::saveBytes("shared", (const uint8_t*)mine.data(), mine.size()));
        m_window.swap();
    }
    TQScript::stopWorkerThread();
    EXPECT_FALSE(TQScript::hasWorkerScript()) << "the worker ran its 20 slices in " << frames << " frames";
    EXPECT_TRUE(tqDrainMessages().empty());
    std::vector<std::string> saves;
    for (const auto& f : std::filesystem::directory_iterator(m_folder))
        if (f.path().filename().string().find(".save") != std::string::npos) saves.push_back(f.path().filename());
    ASSERT_EQ(saves, std::vector<std::string>{"shared.save"}) << "no temporary file stays";
    std::ifstream in(m_folder + "/shared.save", std::ios::binary);
    std::string left((std::istreambuf_iterator<char>(in)), {});
    EXPECT_TRUE(left == mine || left == std::string(4096, '\0')) << left.size();
    std::filesystem::remove_all(m_folder);
}

} // namespace
