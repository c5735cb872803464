/*
 * Runs the table of loaded binary files against real files in a temporary folder, and looks into
 * its slots, records and the free list of handles as well as its public results. The three
 * fixtures stack: the first sets up handles, string map and table, the second adds a VM so that
 * records can hold roots, the third loads the built-in classes so that real byte arrays can be
 * made. The teardown checks table and handles after each test.
 */
#include "TQBinaryData.h"

#include "TQResourceFile.h"
#include "TQStringMap.h"
#include "support/TQTestSupport.h"
#include "tqvm/TQVMTestHost.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using tqvm::Box;
using tqvm::VM;

namespace {

// Handles, the string map and the binary data table as new, over an asset
// folder of its own.
class TQBinaryDataTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/tqbinary-XXXXXX";
        // mkdtemp writes the unique suffix over the X's in place, so the template has to be a
        // writable array. The path has no slash at its end, so file names in the tests start with
        // one.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_folder = tmpl;
        TQResourceFile::setAssetFolder(m_folder.c_str());
        TQHandle::init();
        TQStringMap::init();
        TQBinaryData::init();
    }
    void TearDown() override
    {
        EXPECT_EQ(TQBinaryData::check(), nullptr);
        EXPECT_EQ(TQHandle::check(), nullptr);
        TQResourceFile::setAssetFolder(nullptr);
        std::filesystem::remove_all(m_folder);
    }
    void write(const std::string& name, const std::string& bytes)
    {
        // The temporary stream closes at the end of the statement, so the bytes are in the file
        // before the next line loads it. Opening truncates, so a second write replaces the file.
        std::ofstream(m_folder + name, std::ios::binary) << bytes;
    }
    void remove(const std::string& name) { std::filesystem::remove(m_folder + name); }
    static int used() { return TQBinaryData::s_slots.used; }
    // Goes through the handle's current index. A reload moves the asset to another record, so a
    // reference taken before it still points at the old one.
    static const TQBinaryDataImp& record(TQHandle h) { return TQBinaryData::s_entries[*h]; }

    std::string m_folder;
};

} // namespace

TEST_F(TQBinaryDataTest, LoadIsCachedByPath)
{
    write("/a.bin", "hello");
    write("/b.bin", "");
    EXPECT_EQ(TQBinaryData::load(""), TQHandle::null);
    EXPECT_EQ(TQBinaryData::load("none"), TQHandle::null);
    EXPECT_EQ(used(), 1) << "only the reserved record";

    TQHandle a = TQBinaryData::load("/a.bin");
    ASSERT_NE(a, TQHandle::null);
    EXPECT_EQ(a.getType(), 26);
    EXPECT_EQ(TQBinaryData::load("/a.bin"), a);
    EXPECT_EQ(TQHandle::load(26, "/a.bin"), a) << "registered as the load callback of type 26";
    EXPECT_EQ(used(), 2);
    EXPECT_EQ(TQStringMap::fetch("/a.bin", false)->handle, a);
    EXPECT_EQ(TQBinaryData(a).getLength(), 5u);
    EXPECT_STREQ(record(a).path, "/a.bin");
    EXPECT_FALSE(record(a).rooted);

    TQHandle b = TQBinaryData::load("/b.bin");
    EXPECT_NE(b, a);
    EXPECT_EQ(TQBinaryData(b).getLength(), 0u);
    EXPECT_EQ(used(), 3);
}

TEST_F(TQBinaryDataTest, AnOverriddenNameLoadsWithoutAFile)
{
    char data[] = "override";
    TQResourceFile::override("/ghost.bin", data, 8);
    TQHandle h = TQBinaryData::load("/ghost.bin");
    EXPECT_EQ(TQBinaryData(h).getLength(), 8u);
    TQResourceFile::override("/ghost.bin", nullptr, -1);
}

TEST_F(TQBinaryDataTest, AMissingFileRaisesAndTakesNothing)
{
    // The head of the free list moves when a handle is taken, so the same value afterwards shows
    // that the failed load left the handles alone.
    int32_t handles = TQHandle::s_free_list;
    std::string error = TQ_NATIVE_ERROR_TEXT(TQBinaryData::load("/missing.bin"));
    EXPECT_EQ(error, "TQResourceFile File not found: '" + m_folder + "//missing.bin'");
    EXPECT_EQ(used(), 1);
    EXPECT_EQ(TQHandle::s_free_list, handles) << "no handle taken";
    TQStringMap::Entry* entry = TQStringMap::fetch("/missing.bin", false);
    EXPECT_TRUE(entry == nullptr || entry->handle == TQHandle::null);
}

TEST_F(TQBinaryDataTest, LongPathsAreCutAndStayTerminated)
{
    std::string name = "/" + std::string(2100, 'x');
    char data[] = "z";
    TQResourceFile::override(name.c_str(), data, 1);
    TQHandle h = TQBinaryData::load(name.c_str());
    // The name has 2101 characters, the slash and 2100 letters. The record keeps 2047, and strlen
    // finding exactly that many shows that the zero follows them.
    EXPECT_EQ(strlen(record(h).path), 2047u);
    TQResourceFile::override(name.c_str(), nullptr, -1);
}

TEST_F(TQBinaryDataTest, TheTableHolds8191AssetsThenRaises)
{
    write("/a.bin", "a");
    write("/b.bin", "b");
    TQBinaryData::load("/a.bin");
    // Slot 0 is reserved and a.bin has slot 1, so starting at 2 takes exactly the slots that are
    // left.
    for (int i = 2; i < TQBinaryData::CAPACITY; i++) TQBinaryData::allocSlot();
    int32_t handles = TQHandle::s_free_list;
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQBinaryData::load("/b.bin")), "Exceeded TQBinaryData count");
    EXPECT_EQ(TQHandle::s_free_list, handles) << "no handle taken";
    EXPECT_EQ(TQStringMap::fetch("/b.bin", true)->handle, TQHandle::null);
    // The slots taken by hand have no handles: give them back before the
    // table check at the end.
    for (int i = 2; i < TQBinaryData::CAPACITY; i++) TQBinaryData::deallocSlot(i);
    EXPECT_NE(TQBinaryData::load("/b.bin"), TQHandle::null);
}

TEST_F(TQBinaryDataTest, FreeingAnIndexNotInUseRaises)
{
    // Index 0 is the reserved record, 5 is a slot nobody has taken, and -1 and CAPACITY lie just
    // outside the table at either end.
    for (int index : {0, 5, -1, TQBinaryData::CAPACITY})
        EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQBinaryData::deallocSlot(index)), "Can't dealloc unoccupied slot.") << index;
    int i = TQBinaryData::allocSlot();
    TQBinaryData::deallocSlot(i);
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQBinaryData::deallocSlot(i)), "Can't dealloc unoccupied slot.");
}

TEST_F(TQBinaryDataTest, TheFacadeRefusesStaleAndForeignHandles)
{
    write("/a.bin", "abc");
    TQHandle a = TQBinaryData::load("/a.bin");
    TQHandle entity = TQHandle::alloc(2, 1);
    // The handle is live but of type 2, not 26. The braces keep this an expression: as a
    // statement, the same with round brackets would declare a variable named entity.
    EXPECT_NE(TQ_NATIVE_ERROR_TEXT(TQBinaryData{entity}), "<no error>");
    TQHandle stale = TQHandle::alloc(26, 1);
    // The copy keeps the old value whatever dealloc does to the object it is called on, so the
    // constructor meets a freed handle of the right type.
    TQHandle copy = stale;
    stale.dealloc();
    EXPECT_NE(TQ_NATIVE_ERROR_TEXT(TQBinaryData{copy}), "<no error>");
    EXPECT_EQ(TQBinaryData(TQHandle::null).getIndex(), 0);
    EXPECT_EQ(TQBinaryData(a).getLength(), 3u);
    entity.dealloc();
}

TEST_F(TQBinaryDataTest, TheNullFacadeHasNoBytes)
{
    TQBinaryData none(TQHandle::null);
    // The null handle leads to record 0. Asking for a fresh array yields a zero box, asking for
    // the cached one raises, and the reserved record stays without a root.
    EXPECT_EQ(none.getByteArray().u64, 0u);
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(none.getCachedByteArray()), "TQBinaryData::getCachedByteArray failure");
    EXPECT_FALSE(TQBinaryData::s_entries[0].rooted);
}

TEST_F(TQBinaryDataTest, ReloadKeepsTheHandleAndReplacesTheRecord)
{
    write("/a.bin", "four");
    TQHandle a = TQBinaryData::load("/a.bin");
    int before = *a;
    write("/a.bin", "now longer");
    TQHandle::reload("/a.bin");
    EXPECT_TRUE(a.isValid());
    // The new record is filled while the old one still has its slot, so the index has to differ.
    // Holders of the handle need no update, because it now leads to the new index.
    EXPECT_NE(*a, before);
    EXPECT_EQ(TQBinaryData(a).getLength(), 10u);
    EXPECT_EQ(TQBinaryData::load("/a.bin"), a);
    EXPECT_EQ(used(), 2) << "the old record is freed";
    EXPECT_EQ(TQBinaryData::s_entries[before].handle, TQHandle::null);
}

TEST_F(TQBinaryDataTest, AReloadWhoseFileHasGoneChangesNothing)
{
    write("/a.bin", "four");
    TQHandle a = TQBinaryData::load("/a.bin");
    int index = *a;
    int32_t handles = TQHandle::s_free_list;
    remove("/a.bin");
    EXPECT_NE(TQ_NATIVE_ERROR_TEXT(TQHandle::reload("/a.bin")).find("File not found"), std::string::npos);
    EXPECT_TRUE(a.isValid());
    EXPECT_EQ(*a, index);
    EXPECT_EQ(TQBinaryData(a).getLength(), 4u);
    EXPECT_EQ(used(), 2);
    EXPECT_EQ(TQHandle::s_free_list, handles) << "no handle taken or lost";
}

TEST_F(TQBinaryDataTest, AReloadIntoAFullTableChangesNothing)
{
    write("/a.bin", "four");
    TQHandle a = TQBinaryData::load("/a.bin");
    int index = *a;
    for (int i = 2; i < TQBinaryData::CAPACITY; i++) TQBinaryData::allocSlot();
    int32_t handles = TQHandle::s_free_list;
    // A reload needs a second slot for a moment, so a full table refuses it although the number of
    // assets would stay the same.
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQHandle::reload("/a.bin")), "Exceeded TQBinaryData count");
    EXPECT_EQ(*a, index);
    EXPECT_EQ(TQHandle::s_free_list, handles);
    for (int i = 2; i < TQBinaryData::CAPACITY; i++) TQBinaryData::deallocSlot(i);
}

// ---------------------------------------------------------------------------
// Roots of cached byte arrays, with a VM to hand them out.

class TQBinaryDataRoots : public TQBinaryDataTest {
protected:
    void SetUp() override
    {
        TQBinaryDataTest::SetUp();
        tqvm::Config config = host.config();
        ASSERT_EQ(VM::init(&config, 0), 0);
    }
    // Roots a record as a cached byte array does.
    static uint32_t giveRoot(TQHandle h)
    {
        TQBinaryDataImp& e = TQBinaryData::s_entries[*h];
        // Sets the root and the flag without building an array, so root bookkeeping can be tested
        // with no classes loaded. The index is returned because freeing the root clears it in the
        // record.
        e.root = VM::allocRoot();
        e.rooted = true;
        return e.root.index;
    }

    TQVMTestHost host;
};

TEST_F(TQBinaryDataRoots, ReinitFreesEveryRoot)
{
    write("/a.bin", "a");
    write("/b.bin", "b");
    TQHandle a = TQBinaryData::load("/a.bin");
    TQHandle b = TQBinaryData::load("/b.bin");
    uint32_t ra = giveRoot(a);
    uint32_t rb = giveRoot(b);
    TQBinaryData::reinit();
    EXPECT_FALSE(record(a).rooted);
    EXPECT_FALSE(record(b).rooted);
    EXPECT_EQ(record(a).root.index, 0u);
    // Both indexes went back to the VM (last freed, first reused).
    EXPECT_EQ(VM::allocRoot().index, rb);
    EXPECT_EQ(VM::allocRoot().index, ra);
}

TEST_F(TQBinaryDataRoots, ReloadFreesTheOldRecordsRoot)
{
    write("/a.bin", "a");
    TQHandle a = TQBinaryData::load("/a.bin");
    // Kept for comparison with the next allocRoot: getting the same index again shows that the
    // reload returned it to the VM.
    uint32_t root = giveRoot(a);
    TQHandle::reload("/a.bin");
    EXPECT_FALSE(record(a).rooted) << "the new record has no cached array yet";
    EXPECT_EQ(VM::allocRoot().index, root);
}
// ---------------------------------------------------------------------------
// Byte arrays through the VM and the base library.

class TQBinaryDataScripts : public TQBinaryDataRoots {
protected:
    void SetUp() override
    {
        TQBinaryDataRoots::SetUp();
        ASSERT_EQ(VM::loadBuiltins(), 0);
    }
    static int field(const Box& bytes, const char* name)
    {
        Box value;
        EXPECT_EQ(VM::getField("tqlang.ByteArray", name, bytes, &value), 0);
        return value.i32;
    }
    static std::string contents(const Box& bytes)
    {
        tqvm::ByteArray view;
        EXPECT_EQ(VM::getByteArray(bytes, &view, 0), 0);
        // Built from pointer and length, so that zero bytes inside the data survive.
        return std::string((const char*)view.data, (size_t)view.length);
    }
};

TEST_F(TQBinaryDataScripts, EveryByteArrayReadsTheFileAsItIsNow)
{
    write("/a.bin", std::string("ab\0c", 4));
    TQBinaryData a(TQBinaryData::load("/a.bin"));
    Box first = a.getByteArray();
    EXPECT_EQ(contents(first), std::string("ab\0c", 4));
    EXPECT_EQ(field(first, "m_length"), 4);
    EXPECT_EQ(field(first, "m_position"), 0);

    // The length is measured again at each request.
    write("/a.bin", "longer text");
    // No reload takes place. The request itself reads the file again, makes a separate array and
    // updates the length, here from 4 to 11.
    Box second = a.getByteArray();
    EXPECT_NE(second.u32, first.u32);
    EXPECT_EQ(contents(second), "longer text");
    EXPECT_EQ(a.getLength(), 11u);

    write("/empty.bin", "");
    Box empty = TQBinaryData(TQBinaryData::load("/empty.bin")).getByteArray();
    EXPECT_FALSE(VM::isNull(empty));
    EXPECT_EQ(contents(empty), "");
}

TEST_F(TQBinaryDataScripts, TheCachedByteArrayIsSharedAndRewound)
{
    write("/a.bin", "0123456789");
    TQHandle h = TQBinaryData::load("/a.bin");
    Box first = TQBinaryData(h).getCachedByteArray();
    EXPECT_TRUE(record(h).rooted);
    EXPECT_EQ(contents(first), "0123456789");
    ASSERT_EQ(VM::setField("tqlang.ByteArray", "m_position", first, VM::i32Box(7)), 0);
    Box again = TQBinaryData(h).getCachedByteArray();
    EXPECT_EQ(again.u32, first.u32);
    // The array is shared, so a position of 7 left by one user would make the next start in the
    // middle. The request sets it back to 0, also for whoever still holds the first box.
    EXPECT_EQ(field(again, "m_position"), 0);

    // The root keeps it through whole collections.
    VM::forceGC(true);
    VM::forceGC(true);
    EXPECT_EQ(TQBinaryData(h).getCachedByteArray().u32, first.u32);
    EXPECT_EQ(contents(first), "0123456789");
}

TEST_F(TQBinaryDataScripts, AReloadGivesANewCachedArrayUnderTheSameHandle)
{
    write("/a.bin", "old");
    TQHandle h = TQBinaryData::load("/a.bin");
    Box before = TQBinaryData(h).getCachedByteArray();
    write("/a.bin", "brand new");
    TQHandle::reload("/a.bin");
    EXPECT_TRUE(h.isValid());
    EXPECT_EQ(TQBinaryData(h).getLength(), 9u);
    Box after = TQBinaryData(h).getCachedByteArray();
    EXPECT_EQ(contents(after), "brand new");
    // Only the value of before is compared. Its root went with the old record, so the old array
    // may be gone and must not be read.
    EXPECT_NE(after.u32, before.u32);
}

TEST_F(TQBinaryDataScripts, AfterAVMRestartTheCachedArrayIsBuiltAgain)
{
    write("/a.bin", "bytes");
    TQHandle h = TQBinaryData::load("/a.bin");
    TQBinaryData(h).getCachedByteArray();
    // The roots go back before the VM that issued them restarts. With the flag cleared, the next
    // request builds an array instead of returning one from before the restart.
    TQBinaryData::reinit();
    ASSERT_EQ(VM::reinit(tqvm::LOAD_BUILTINS), 0);
    Box rebuilt = TQBinaryData(h).getCachedByteArray();
    EXPECT_TRUE(record(h).rooted);
    EXPECT_EQ(contents(rebuilt), "bytes");
}

TEST_F(TQBinaryDataScripts, AByteArrayClassThatCannotBuildOneRaises)
{
    write("/a.bin", "bytes");
    TQBinaryData a(TQBinaryData::load("/a.bin"));
    host.addClass("tqlang.ByteArray", {});
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(a.getByteArray()), "TQBinaryData::getByteArray failure");
    // The cached variant builds its array through getByteArray, so the inner error is the one that
    // comes out.
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(a.getCachedByteArray()), "TQBinaryData::getByteArray failure");
}
