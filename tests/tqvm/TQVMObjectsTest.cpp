/*
 * Exercises script objects from creation to destruction: templates, arrays, fields, raw member
 * access, strings and byte arrays, along with what the collector does to them. Tests create
 * objects through the fixture's helpers and then look at the heap directly, using handles, colour
 * bits and byte offsets. The host records each engine handle it is told to swap, so tests can
 * check which ones were released or replaced, and in what order. Natives stand in for script
 * functions that the string and byte array calls depend on, and they must be bound before those
 * calls are used.
 */
#include "tqvm/TQVMHeapFixture.h"

#include <cstring>
#include <string>
#include <vector>

using namespace tqvm;

namespace {
// Finds a class that is already loaded and does not load one itself. The result is null if the
// name was never interned or no class is registered under it, so tests load what the natives below
// need beforehand.
Module* findClass(const char* name)
{
    uint32_t id;
    return s_imp->findString(name, (int)strlen(name), &id) ? s_imp->findModule(id) : nullptr;
}

// Stands in for the script body of the string factory until scripts run.
int shortArrayToString(const Box* args, Box& result)
{
    // The array passed in becomes the string's data as it is, without a copy, so string and caller
    // share the same units. The result is set before the field because setField needs the new
    // object.
    result.u64 = createModuleInstance(findClass("tqlang.String"));
    return VM::setField("tqlang.String", "m_data", result, args[0]);
}

// Stands in for the script "ensureCapacity" of "tqlang.ByteArray".
int ensureCapacity(const Box* args, Box&)
{
    Box data;
    if (VM::getField("tqlang.ByteArray", "m_data", args[0], &data)) return 1;
    // No memory means that no storage has been created yet, so a fresh array of the requested size
    // is made and stored in the field.
    uint8_t* memory = s_imp->m_heap.getObject(data.u32);
    if (!memory) {
        data.u64 = createModuleArrayInstance(findClass("tqlang.Array<tqlang.Byte>"), args[1].i32, STORAGE_I8);
        return VM::setField("tqlang.ByteArray", "m_data", args[0], data);
    }
    int32_t capacity;
    // An array holds its element count at byte 8 and its elements from byte 16.
    memcpy(&capacity, memory + 8, 4);
    // Grows but does not shrink. The array keeps its handle while its memory may move, so m_data
    // needs no update.
    if (capacity < args[1].i32) s_imp->reallocArrayInstance(data.u32, memory, args[1].i32, STORAGE_I8);
    return 0;
}

// Handles in the order their destructors ran. It outlives a test, which is why SetUp clears it.
std::vector<uint32_t> s_destroyed;
void recordDestroyed(Box object)
{
    s_destroyed.push_back(object.u32);
}
} // namespace

// Fixture with helpers that build strings and read arrays back without going through the
// conversions under test.
class TQVMObjects_ : public TQVMHeapTest {
protected:
    void SetUp() override
    {
        TQVMHeapTest::SetUp();
        s_destroyed.clear();
        // Creating a string from UTF-8 calls this factory, so it has to be bound before a test
        // makes one.
        ASSERT_EQ(VM::setNativeFunction("tqlang.String", "__tq_shortArrayToStringNoCopy", shortArrayToString), 0);
    }

    // Builds a string from raw 16-bit units, including sequences that UTF-8 input could not
    // produce, such as a lone surrogate. The empty case skips the copy because an empty vector may
    // have a null data pointer.
    Box makeString(const std::vector<uint16_t>& units)
    {
        uint32_t array = makeArray("tqlang.Array<tqlang.Short>", (int32_t)units.size(), STORAGE_I16);
        if (!units.empty()) memcpy(mem(array) + 16, units.data(), units.size() * 2);
        Box in = box(array), out;
        EXPECT_EQ(shortArrayToString(&in, out), 0);
        return out;
    }

    std::vector<uint16_t> unitsOf(const Box& string)
    {
        Box data;
        EXPECT_EQ(VM::getField("tqlang.String", "m_data", string, &data), 0);
        Array view;
        EXPECT_EQ(VM::getArray(data, &view), 0);
        const uint16_t* u = (const uint16_t*)view.data;
        return std::vector<uint16_t>(u, u + view.length);
    }

    // Converts into a buffer with one extra '#' behind the size it reports, so a write one byte
    // too far is caught. The text returned ends at the first zero byte.
    std::string utf8(const Box& string, int size = 256)
    {
        std::vector<char> buffer((size_t)size + 1, '#');
        EXPECT_EQ(VM::UTF8BytesFromString(string, buffer.data(), size), 0);
        EXPECT_EQ(buffer[(size_t)size], '#') << "wrote past the buffer";
        return buffer.data();
    }

    // Returns the raw bytes of the elements, count times size of them. With a size of 0 the result
    // is empty whatever the count.
    std::vector<uint8_t> elements(uint32_t array, int size)
    {
        int32_t count;
        memcpy(&count, mem(array) + 8, 4);
        return std::vector<uint8_t>(mem(array) + 16, mem(array) + 16 + (size_t)count * size);
    }
};
TQVM_HEAP_SUITE(TQVMObjects_);

// Creation copies the class's template: the table pointer in the first 8 bytes, zeros after it.
// test.Node has references to trace and is a KIND_INSTANCE, while test.Leaf has none and gets the
// leaf kind. test.Child adds 8 bytes to its parent's 40.
TEST_P(TQVMObjects_, InstancesAreCopiesOfTheirTemplate)
{
    Module* node = load("test.Node");
    uint32_t h = make("test.Node");
    void* vtable;
    memcpy(&vtable, mem(h), 8);
    EXPECT_EQ(vtable, (void*)node->vtable);
    EXPECT_EQ(objectClass(mem(h)), node);
    EXPECT_EQ(node->instanceSize, 40);
    for (int i = 8; i < 40; i++) EXPECT_EQ(mem(h)[i], 0) << i;
    EXPECT_EQ(handleKind(h), KIND_INSTANCE);
    EXPECT_EQ(handleKind(make("test.Leaf")), KIND_LEAF);
    EXPECT_EQ(load("test.Child")->instanceSize, 48);
    EXPECT_FALSE(s_handles_meta[h] & META_ARRAY);
}

// The kind tells the collector how to trace an array. Engine handles count as plain data here,
// since they refer to nothing in the script heap. Storage class 3 has no element size, so its
// array has a length of 3 but no element bytes.
TEST_P(TQVMObjects_, ArraysByStorageClass)
{
    const struct {
        int storageClass, size;
        HeapKind kind;
    } cases[] = {{STORAGE_I8, 1, KIND_LEAF},         {STORAGE_I16, 2, KIND_LEAF},
                 {STORAGE_I32, 4, KIND_LEAF},        {STORAGE_F64, 8, KIND_LEAF},
                 {STORAGE_OBJECT, 4, KIND_HANDLE_ARRAY}, {STORAGE_FUNCPTR, 8, KIND_FUNCPTR_ARRAY},
                 {STORAGE_ENGINE_REF, 4, KIND_LEAF}, {3, 0, KIND_LEAF}};
    Module* arrayClass = load("tqlang.Array<tqlang.Object>");
    for (const auto& c : cases) {
        EXPECT_EQ(elementSize(c.storageClass), c.size) << c.storageClass;
        uint32_t h = makeArray("tqlang.Array<tqlang.Object>", 3, c.storageClass);
        EXPECT_EQ(handleKind(h), c.kind) << c.storageClass;
        EXPECT_TRUE(s_handles_meta[h] & META_ARRAY);
        // The element storage class is also noted on the class record, so after each creation it
        // shows the array made last.
        EXPECT_EQ(arrayClass->getElementStorageClass(), c.storageClass);
        Array view;
        ASSERT_EQ(VM::getArray(box(h), &view), 0);
        EXPECT_EQ(view.length, 3);
        EXPECT_EQ(view.data, mem(h) + 16);
        EXPECT_EQ(elements(h, c.size), std::vector<uint8_t>((size_t)(3 * c.size), 0));
    }
    int offset = 0;
    EXPECT_EQ(VM::getArrayDataOffset(&offset), 0);
    EXPECT_EQ(offset, 16);
    // Not an array, null or dead: refused instead of reading past the object.
    Array view{};
    EXPECT_EQ(VM::getArray(box(make("test.Leaf")), &view), 1);
    EXPECT_EQ(VM::getArray(box(0), &view), 1);
    // A handle number that belongs to no live object must be refused like null.
    EXPECT_EQ(VM::getArray(box(99999), &view), 1);
}

// Sizes must be worked out without overflowing 32 bits. 2147483640 one-byte elements would fit by
// themselves, but the 16 bytes in front of them bring the total to 2147483656, past INT32_MAX.
TEST_P(TQVMObjects_, ArrayLengthsAreChecked)
{
    Module* arrayClass = load("tqlang.Array<tqlang.Object>");
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(createModuleArrayInstance(arrayClass, -1, STORAGE_I32)), "negative array length -1");
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(createModuleArrayInstance(arrayClass, INT32_MAX, STORAGE_F64)),
              "array of 2147483647 elements of 8 bytes is too large");
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(createModuleArrayInstance(arrayClass, INT32_MAX - 7, STORAGE_I8)),
              "array of 2147483640 elements of 1 bytes is too large");
    // Counted after the refused creations, so the + 1 below stands for refs alone.
    int live = s_handle_count;
    uint32_t refs = makeArray("tqlang.Array<tqlang.Object>", 2, STORAGE_ENGINE_REF);
    setU32(refs, 16, 5);
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(imp()->reallocArrayInstance(refs, mem(refs), -3, STORAGE_ENGINE_REF)),
              "negative array length -3");
    // The length has to be checked before any element is released; otherwise a refused resize
    // would leave the array holding handles the host has already taken back.
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(imp()->reallocArrayInstance(refs, mem(refs), INT32_MAX, STORAGE_ENGINE_REF)),
              "array of 2147483647 elements of 4 bytes is too large");
    EXPECT_TRUE(host.swaps().empty()) << "nothing was released by a refused resize";
    EXPECT_EQ(u32At(refs, 16), 5u);
    EXPECT_EQ(s_handle_count, live + 1);
    EXPECT_EQ(checkHeap(), "ok");
}

TEST_P(TQVMObjects_, ShrinkingEngineHandlesReleasesTheCutElements)
{
    uint32_t refs = makeArray("tqlang.Array<tqlang.Object>", 5, STORAGE_ENGINE_REF);
    for (int i = 0; i < 5; i++) setU32(refs, 16 + 4 * i, 11 + i);
    uint8_t* memory = imp()->reallocArrayInstance(refs, mem(refs), 2, STORAGE_ENGINE_REF);
    EXPECT_EQ(memory, mem(refs));
    // Elements 2, 3 and 4 are cut off, holding 13, 14 and 15, and each must go back to the host
    // before its place is given up.
    ASSERT_EQ(host.swaps().size(), 3u);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(host.swaps()[i].oldValue, 13 + i);
        EXPECT_EQ(host.swaps()[i].newValue, 0);
        EXPECT_FALSE(host.swaps()[i].stored);
    }
    imp()->reallocArrayInstance(refs, mem(refs), 4, STORAGE_ENGINE_REF);
    EXPECT_EQ(host.swaps().size(), 3u) << "growing releases nothing";
    EXPECT_EQ(u32At(refs, 16), 11u);
    EXPECT_EQ(u32At(refs, 20), 12u);
    // The regrown elements must read as zero and not as the 13 and 14 that stood there before the
    // cut. Otherwise released handles would come back into use.
    EXPECT_EQ(u32At(refs, 24), 0u);
    EXPECT_EQ(u32At(refs, 28), 0u);
}

// Values are cut to the element's width and stored low byte first: 0x12345 in a 16-bit element
// keeps 0x2345, stored as 45 23. The double 2.5 is 0x4004000000000000, so its last two bytes are
// 04 and 40. The function pointer case has handle 0 and pair 7.
TEST_P(TQVMObjects_, FillStoresTheLowBytesOfTheValue)
{
    Box d;
    d.f64 = 2.5;
    const struct {
        int storageClass;
        uint64_t value;
        std::vector<uint8_t> element;
    } cases[] = {
        {STORAGE_I8, 0, {0}},
        {STORAGE_I8, 0x1FF, {0xFF}},
        {STORAGE_I16, 0x12345, {0x45, 0x23}},
        {STORAGE_I32, 0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF}},
        {STORAGE_F64, d.u64, {0, 0, 0, 0, 0, 0, 4, 0x40}},
        {STORAGE_FUNCPTR, 0x0000000700000000ull, {0, 0, 0, 0, 7, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        int size = elementSize(c.storageClass);
        uint32_t h = makeArray("tqlang.Array<tqlang.Object>", 3, c.storageClass);
        // New arrays are zeroed, so without this pattern a fill with 0 would pass even if it wrote
        // nothing.
        memset(mem(h) + 16, 0xAB, (size_t)(3 * size));
        Box value;
        value.u64 = c.value;
        imp()->fillArray(h, mem(h), c.storageClass, value);
        std::vector<uint8_t> expected;
        for (int i = 0; i < 3; i++) expected.insert(expected.end(), c.element.begin(), c.element.end());
        EXPECT_EQ(elements(h, size), expected) << c.storageClass << " " << c.value;
    }
}

TEST_P(TQVMObjects_, FillingReferencesKeepsTheBarrierAndTheCounts)
{
    // As if traced already in the cycle under way.
    uint32_t blackArray = makeArray("tqlang.Array<tqlang.Object>", 3, STORAGE_OBJECT);
    s_handles_meta[blackArray] |= BLACK;

    uint32_t node = make("test.Node");
    // A black array will not be scanned again in this cycle, so storing a white object in it must
    // turn that object grey, or it would be freed while still referenced. A white array needs no
    // such step, as the second half shows.
    imp()->fillArray(blackArray, mem(blackArray), STORAGE_OBJECT, box(node));
    EXPECT_EQ(handleColour(node), GREY);
    EXPECT_EQ(heap().grey.count, 1u) << "greyed once, not per element";
    for (int i = 0; i < 3; i++) EXPECT_EQ(u32At(blackArray, 16 + 4 * i), node);
    uint32_t whiteArray = makeArray("tqlang.Array<tqlang.Object>", 2, STORAGE_OBJECT);
    uint32_t other = make("test.Node");
    imp()->fillArray(whiteArray, mem(whiteArray), STORAGE_OBJECT, box(other));
    EXPECT_EQ(handleColour(other), WHITE);
    EXPECT_EQ(checkHeap(), "ok");

    uint32_t refs = makeArray("tqlang.Array<tqlang.Object>", 3, STORAGE_ENGINE_REF);
    for (int i = 0; i < 3; i++) setU32(refs, 16 + 4 * i, 1 + i);
    // Each old handle must be swapped for the new one through the host. Overwriting the bytes
    // directly would lose 1, 2 and 3 without a release.
    imp()->fillArray(refs, mem(refs), STORAGE_ENGINE_REF, VM::i32Box(9));
    ASSERT_EQ(host.swaps().size(), 3u);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(host.swaps()[i].oldValue, 1 + i);
        EXPECT_EQ(host.swaps()[i].newValue, 9);
        EXPECT_TRUE(host.swaps()[i].stored);
        EXPECT_EQ(u32At(refs, 16 + 4 * i), 9u);
    }
}

// Copies 10 into 4 and then 4 into 10; both move four elements. In the second copy elements 4 to 9
// must keep their old values.
TEST_P(TQVMObjects_, CopyTakesTheShorterCount)
{
    uint32_t ten = makeArray("tqlang.Array<tqlang.Object>", 10, STORAGE_I32);
    uint32_t four = makeArray("tqlang.Array<tqlang.Object>", 4, STORAGE_I32);
    for (int i = 0; i < 10; i++) setU32(ten, 16 + 4 * i, 100 + i);
    for (int i = 0; i < 4; i++) setU32(four, 16 + 4 * i, 200 + i);
    imp()->copyArray(four, mem(four), STORAGE_I32, ten, mem(ten));
    for (int i = 0; i < 4; i++) EXPECT_EQ(u32At(four, 16 + 4 * i), 100u + i);
    for (int i = 0; i < 4; i++) setU32(four, 16 + 4 * i, 200 + i);
    imp()->copyArray(ten, mem(ten), STORAGE_I32, four, mem(four));
    for (int i = 0; i < 10; i++) EXPECT_EQ(u32At(ten, 16 + 4 * i), i < 4 ? 200u + i : 100u + i) << i;

    // References into a black array are greyed one by one.
    uint32_t source = makeArray("tqlang.Array<tqlang.Object>", 2, STORAGE_FUNCPTR);
    uint32_t a = make("test.Node"), b = make("test.Leaf");
    // An element of this storage class takes 8 bytes, handle first and pair second, so the two
    // handles lie at 16 and 24 and the pairs at 20 and 28. Pairs are copied as plain numbers.
    setU32(source, 16, a);
    setU32(source, 20, 77);
    setU32(source, 24, b);
    uint32_t dest = makeArray("tqlang.Array<tqlang.Object>", 3, STORAGE_FUNCPTR);
    s_handles_meta[dest] |= BLACK;
    imp()->copyArray(dest, mem(dest), STORAGE_FUNCPTR, source, mem(source));
    EXPECT_EQ(handleColour(a), GREY);
    // An object without references has nothing to scan, so it turns black directly, while a, which
    // has some, must wait as grey.
    EXPECT_EQ(handleColour(b), BLACK);
    EXPECT_EQ(u32At(dest, 20), 77u);
    EXPECT_EQ(u32At(dest, 24), b);
    EXPECT_EQ(checkHeap(), "ok");

    uint32_t refsFrom = makeArray("tqlang.Array<tqlang.Object>", 2, STORAGE_ENGINE_REF);
    uint32_t refsTo = makeArray("tqlang.Array<tqlang.Object>", 2, STORAGE_ENGINE_REF);
    setU32(refsFrom, 16, 5);
    setU32(refsFrom, 20, 6);
    setU32(refsTo, 16, 3);
    imp()->copyArray(refsTo, mem(refsTo), STORAGE_ENGINE_REF, refsFrom, mem(refsFrom));
    ASSERT_EQ(host.swaps().size(), 2u);
    EXPECT_EQ(host.swaps()[0].oldValue, 3);
    EXPECT_EQ(host.swaps()[0].newValue, 5);
    EXPECT_TRUE(host.swaps()[0].stored);
    // An element that held 0 goes through the host as well, because the new handle still has to be
    // taken on.
    EXPECT_EQ(host.swaps()[1].oldValue, 0);
    EXPECT_EQ(host.swaps()[1].newValue, 6);
    EXPECT_EQ(u32At(refsTo, 20), 6u);
}

// None of these objects is rooted, so one complete cycle frees them all.
TEST_P(TQVMObjects_, CollectedObjectsReleaseEngineHandlesThenRunNativeDestructors)
{
    ASSERT_EQ(VM::setNativeDestructor("test.Node", recordDestroyed), 0);
    uint32_t node = make("test.Node");
    setU32(node, 16, 77);
    uint32_t child = make("test.Child");
    setU32(child, 16, 5);
    // The child has two engine handles, one inherited at 16 and its own at 40; both must be
    // released.
    setU32(child, 40, 6);
    uint32_t leaf = make("test.Leaf");
    uint32_t refs = makeArray("tqlang.Array<tqlang.Object>", 2, STORAGE_ENGINE_REF);
    setU32(refs, 16, 8);
    setU32(refs, 20, 9);
    completeCycle();
    std::vector<int> released;
    for (const TQVMSwapCall& s : host.swaps()) {
        EXPECT_EQ(s.newValue, 0);
        EXPECT_FALSE(s.stored);
        released.push_back(s.oldValue);
    }
    // Highest handle first; each engine handle released exactly once.
    EXPECT_EQ(released, (std::vector<int>{8, 9, 5, 6, 77}));
    // The parent's destructor runs for the child too; the leaf has none.
    EXPECT_EQ(s_destroyed, (std::vector<uint32_t>{child, node}));
    for (uint32_t h : {node, child, leaf, refs}) EXPECT_FALSE(handleLive(h));
    // A further cycle must not release anything again, so the count stays at five.
    completeCycle();
    EXPECT_EQ(host.swaps().size(), 5u);
}

// Whether an object has a destructor must be decided when it dies, not when it is created. older
// was made before the destructor was set and still has to be passed to it.
TEST_P(TQVMObjects_, AClassGivenADestructorLaterDestroysItsOlderObjectsToo)
{
    uint32_t older = make("test.Node");
    uint32_t leaf = make("test.Leaf");
    ASSERT_EQ(VM::setNativeDestructor("test.Node", recordDestroyed), 0);
    uint32_t newer = make("test.Node");
    completeCycle();
    EXPECT_EQ(s_destroyed, (std::vector<uint32_t>{newer, older}));
    EXPECT_FALSE(handleLive(leaf));
}

// The sweep runs from the highest handle down, so survivor, created second, is visited before
// dying. If the destructor could start a nested collection at that point, survivor would be white
// in it and could be freed although it is rooted.
TEST_P(TQVMObjects_, ADestructorForcingACollectionFreesNoSurvivor)
{
    ASSERT_EQ(VM::setNativeDestructor("test.Node", [](Box) {
                  VM::forceGC(false);
                  VM::forceGC(true);
              }),
              0);
    uint32_t dying = make("test.Node");
    // Above the dying object: the sweep has already turned it white.
    uint32_t survivor = make("test.Leaf");
    Root root = VM::allocRoot();
    VM::setRoot(root, box(survivor));
    completeCycle();
    EXPECT_FALSE(handleLive(dying));
    EXPECT_TRUE(handleLive(survivor));
}

namespace {
// A native destructor is a plain function, so the test passes its input and collects its results
// through these variables.
std::string s_allocationError;
int s_newObjectCode;
Root s_rootFromDestructor;
uint32_t s_rootedByDestructor;
void allocatingDestructor(Box)
{
    // Roots an object that this cycle has already found unreachable. That comes first because the
    // last call in this function does not return.
    VM::setRoot(s_rootFromDestructor, VM::i32Box((int)s_rootedByDestructor));
    Box out;
    // newObject turns the refusal into a return code and a message, whereas createModuleInstance
    // raises it straight through the destructor. Both ways are tested in one run.
    s_newObjectCode = VM::newObject("test.Leaf", nullptr, 0, out);
    s_allocationError = tqAfterLocation(VM::getErrorMessage());
    createModuleInstance(findClass("test.Leaf")); // escapes: the sweep reports it and goes on
}
} // namespace

TEST_P(TQVMObjects_, DestructorsCannotAllocate)
{
    load("test.Leaf");
    ASSERT_EQ(VM::setNativeDestructor("test.Node", allocatingDestructor), 0);
    // Garbage that a destructor roots lies below the dying object, so the
    // sweep meets it after the destructor ran: it must not be left on the
    // grey stack, and it is freed like the rest of the garbage.
    uint32_t rootedLater = makeArray("tqlang.Array<tqlang.Object>", 1, STORAGE_OBJECT);
    // Created between the other two, so the sweep meets survivor first, then dying, then
    // rootedLater.
    uint32_t dying = make("test.Node");
    uint32_t survivor = make("test.Node");
    Root root = VM::allocRoot();
    VM::setRoot(root, box(survivor));
    s_rootFromDestructor = VM::allocRoot();
    s_rootedByDestructor = rootedLater;
    testing::internal::CaptureStdout();
    completeCycle();
    std::string out = testing::internal::GetCapturedStdout();
    // The refusal gives 1 and newObject adds its own 37: 1 * 256 + 37 = 293.
    EXPECT_EQ(s_newObjectCode, 256 + 37);
    EXPECT_EQ(s_allocationError, "script objects cannot be allocated while objects are being destroyed\n"
                                 "VM::newObject call to constructor failed\n");
    EXPECT_NE(out.find("tqvm: object destructor failed: "), std::string::npos);
    EXPECT_NE(out.find("cannot be allocated while objects are being destroyed"), std::string::npos);
    // The error raised in its destructor must not save the object: it is freed all the same, and
    // the sweep continues to the handles below it.
    EXPECT_FALSE(handleLive(dying));
    EXPECT_TRUE(handleLive(survivor));
    EXPECT_FALSE(handleLive(rootedLater));
    EXPECT_EQ(s_handle_count, 2);
    // One more cycle, after a root was pointed at a handle that the sweep then freed. It has to
    // run through with that root in place.
    completeCycle();
    // Outside destructors allocation works again.
    EXPECT_TRUE(handleLive(make("test.Leaf")));
}

TEST_P(TQVMObjects_, FieldsByName)
{
    uint32_t node = make("test.Node");
    uint32_t child = make("test.Child");
    uint32_t leaf = make("test.Leaf");
    Box d;
    d.f64 = -1.25;
    Box fn;
    fn.fn.handle = node;
    fn.fn.pair = 42;
    EXPECT_EQ(VM::setField("test.Node", "m_value", box(node), VM::i32Box(-5)), 0);
    EXPECT_EQ(VM::setField("test.Node", "m_d", box(node), d), 0);
    EXPECT_EQ(VM::setField("test.Node", "m_fn", box(node), fn), 0);
    Box big;
    // Both halves are nonzero, so a write of 8 bytes into the 4-byte m_next at offset 8 would show
    // up in m_value, its neighbour at offset 12.
    big.u64 = 0x1111111122222222ull;
    EXPECT_EQ(VM::setField("test.Node", "m_next", box(node), big), 0);
    Box out;
    EXPECT_EQ(VM::getField("test.Node", "m_value", box(node), &out), 0);
    // -5 is 0xFFFFFFFB in 32 bits. The value is widened with zeros and not with its sign, so
    // out.u64 can be compared directly.
    EXPECT_EQ(out.u64, 0xFFFFFFFBull) << "a 4-byte field leaves the high half 0";
    EXPECT_EQ(VM::getField("test.Node", "m_d", box(node), &out), 0);
    EXPECT_EQ(out.f64, -1.25);
    EXPECT_EQ(VM::getField("test.Node", "m_fn", box(node), &out), 0);
    EXPECT_EQ(out.u64, fn.u64);
    EXPECT_EQ(u32At(node, 8), 0x22222222u);
    EXPECT_EQ(u32At(node, 12), 0xFFFFFFFBu) << "only the field's 4 bytes were written";
    // A subclass instance has the fields of its parent, named with the parent.
    EXPECT_EQ(VM::setField("test.Node", "m_value", box(child), VM::i32Box(3)), 0);
    EXPECT_EQ(VM::getField("test.Node", "m_value", box(child), &out), 0);
    EXPECT_EQ(out.u64, 3u);

    // The codes separate the causes: 81 for a null or dead object, 82 for an unknown class name,
    // 84 for a member that is not a field, and 83 for the remaining mismatches between class,
    // field and object.
    const struct {
        const char* className;
        const char* field;
        uint32_t object;
        int code;
    } failures[] = {
        {"test.Node", "m_value", 0, 81},
        {"test.Node", "m_value", 77777, 81},
        {"never.Interned", "neverInterned", node, 82},
        {"test.Node", "neverInterned", node, 83},
        {"test.Child", "m_value", child, 83}, // inherited fields are named with their declaring class
        {"test.Leaf", "<constructor>", leaf, 84},
        {"test.Node", "m_d", leaf, 83},       // a smaller object of another class
        {"test.Child", "m_other", node, 83},  // the parent lacks the child's fields
        {nullptr, "m_value", node, 83},
    };
    for (const auto& f : failures) {
        // A nonzero start value shows that a failed read clears the result.
        out.u64 = 99;
        EXPECT_EQ(VM::getField(f.className, f.field, box(f.object), &out), f.code) << f.field << " " << f.object;
        EXPECT_EQ(out.u64, 0u);
        EXPECT_STREQ(message(), "VM:getField field does not exist\n");
        EXPECT_EQ(VM::setField(f.className, f.field, box(f.object), VM::i32Box(1)), f.code);
    }
    // m_d lies at offset 32, beyond what the smaller leaf is known to hold, so the refused write
    // must leave the leaf's own bytes alone.
    EXPECT_EQ(u32At(leaf, 8), 0u);
}

// Raw access takes an offset and a length, and the whole range must lie within the object. The
// node is 40 bytes, so 33 + 8 = 41 is one too many. The array ends at 16 + 3 * 2 = 22, so two
// bytes at 20 fit and four do not.
TEST_P(TQVMObjects_, MemberDataStaysInsideTheObject)
{
    uint32_t node = make("test.Node");
    uint32_t array = makeArray("tqlang.Array<tqlang.Short>", 3, STORAGE_I16);
    int offset = 0;
    ASSERT_EQ(VM::getMemberVariableOffset("test.Node", "m_d", &offset), 0);
    EXPECT_EQ(offset, 32);
    // Only the low byte is compared, since the codes of inner calls are stacked above it.
    EXPECT_EQ(VM::getMemberVariableOffset("test.Node", "m_nothing", &offset) & 0xFF, 113);
    double d = 4.5, back = 0;
    EXPECT_EQ(VM::setMemberData(box(node), offset, 8, &d), 0);
    EXPECT_EQ(VM::getMemberData(box(node), offset, 8, &back), 0);
    EXPECT_EQ(back, 4.5);
    uint16_t unit = 0x263A;
    EXPECT_EQ(VM::setMemberData(box(array), 20, 2, &unit), 0); // the last element
    uint8_t bytes[64];
    const struct {
        uint32_t object;
        int offset, length;
    } refused[] = {{node, 33, 8}, {node, -1, 4}, {node, 0, -1}, {node, 0, 41}, {array, 20, 4},
                   {array, INT32_MAX, 2}, {0, 8, 4}, {99999, 8, 4}};
    // An offset of INT32_MAX plus 2 would wrap to a negative number in 32-bit arithmetic, so the
    // bounds check must not add the two that way. Range errors share the text for null objects.
    for (const auto& r : refused) {
        EXPECT_EQ(VM::getMemberData(box(r.object), r.offset, r.length, bytes), 130) << r.offset << " " << r.length;
        EXPECT_STREQ(message(), "VM::getMemberData Null object passed.\n");
        EXPECT_EQ(VM::setMemberData(box(r.object), r.offset, r.length, bytes), 129);
        EXPECT_STREQ(message(), "VM::setMemberData Null object passed.\n");
    }
    EXPECT_EQ(VM::getMemberData(box(node), 0, 40, bytes), 0);
}

// type is the full class name, declared the name as written in the class, which is why m_other
// gives "test.Node" and "Node". The inherited flag decides whether the parents are searched:
// m_value is found from test.Child with it and gives 146 without it.
TEST_P(TQVMObjects_, DescribeMemberVariable)
{
    load("test.Child");
    load("test.Leaf");
    const struct {
        const char* className;
        const char* field;
        bool inherited;
        int code; // low byte
        int offset, size;
        const char *type, *declared;
    } cases[] = {
        {"test.Child", "m_value", true, 0, 12, 4, "int", "int"},
        {"test.Child", "m_other", false, 0, 44, 4, "test.Node", "Node"},
        {"test.Child", "m_fn", true, 0, 24, 8, "int", "int"},
        {"test.Node", "m_d", false, 0, 32, 8, "double", "double"},
        {"test.Child", "m_value", false, 146, 0, 0, "", ""},
        {"test.Child", "m_x", true, 148, 0, 0, "", ""},
        {"no.Such", "m_value", true, 147, 0, 0, "", ""},
        {"test.Child", "never_interned", true, 145, 0, 0, "", ""},
        {"", "m_value", true, 149, 0, 0, "", ""},
        {nullptr, "m_value", true, 149, 0, 0, "", ""},
        {"test.Child", "", true, 149, 0, 0, "", ""},
    };
    for (const auto& c : cases) {
        char type[64] = "", declared[64] = "";
        int offset = 0, size = 0;
        int rc = VM::describeMemberVariable(c.className, c.field, c.inherited, type, sizeof type, declared,
                                            sizeof declared, &offset, &size);
        EXPECT_EQ(rc & 0xFF, c.code) << c.field;
        EXPECT_EQ(offset, c.offset) << c.field;
        EXPECT_EQ(size, c.size) << c.field;
        EXPECT_STREQ(type, c.type) << c.field;
        EXPECT_STREQ(declared, c.declared) << c.field;
    }
    // Names are cut to the buffers; a buffer of size 0 is left alone.
    char type[5], declared[4] = "xyz";
    int offset, size;
    EXPECT_EQ(VM::describeMemberVariable("test.Child", "m_other", false, type, 5, declared, 0, &offset, &size), 0);
    // Five bytes hold four characters and the terminator, so "test.Node" becomes "test".
    EXPECT_STREQ(type, "test");
    EXPECT_STREQ(declared, "xyz");
}

// Malformed input does not fail the call; each broken sequence becomes U+FFFD, so the text coming
// back can differ from the text put in. For U+1D11E, subtracting 0x10000 leaves 0xD11E; its upper
// bits 0x34 give 0xD834 and its lower ten bits 0x11E give 0xDD1E. C0 cannot start a sequence, so
// C0 80 counts as two errors, while E0 80 80 is replaced as a whole.
TEST_P(TQVMObjects_, UTF8ToStringAndBack)
{
    const struct {
        const char* text;
        std::vector<uint16_t> units;
        const char* back;
    } cases[] = {
        {"h\xC3\xA9llo", {'h', 0xE9, 'l', 'l', 'o'}, "h\xC3\xA9llo"},
        {"\xE2\x82\xAC", {0x20AC}, "\xE2\x82\xAC"},
        {"", {}, ""},
        {"\xF0\x9D\x84\x9E", {0xD834, 0xDD1E}, "\xF0\x9D\x84\x9E"},        // above U+FFFF: a surrogate pair
        {"\xED\xA0\xB4\xED\xB4\x9E", {0xD834, 0xDD1E}, "\xF0\x9D\x84\x9E"}, // a pair encoded unit by unit
        {"a\x80z", {'a', 0xFFFD, 'z'}, "a\xEF\xBF\xBDz"},                  // a stray continuation byte
        {"a\xE2\x82", {'a', 0xFFFD}, "a\xEF\xBF\xBD"},                     // cut at the end of the text
        {"\xE2\x82z", {0xFFFD, 'z'}, "\xEF\xBF\xBDz"},                     // cut before the next character
        {"\xC0\x80", {0xFFFD, 0xFFFD}, "\xEF\xBF\xBD\xEF\xBF\xBD"},        // overlong
        {"\xE0\x80\x80", {0xFFFD}, "\xEF\xBF\xBD"},                        // overlong
        {"\xF4\x90\x80\x80", {0xFFFD}, "\xEF\xBF\xBD"},                    // above U+10FFFF
        {"\xFF\xFE", {0xFFFD, 0xFFFD}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        Box string;
        ASSERT_EQ(VM::stringFromUTF8Bytes(c.text, string, false), 0) << c.text;
        EXPECT_EQ(unitsOf(string), c.units) << c.text;
        EXPECT_EQ(utf8(string), c.back) << c.text;
    }
}

// size includes the terminator, so the room for text is one byte less. Characters are written
// whole or not at all: 'a' and a surrogate pair need 1 + 4 bytes, so a size of 5 leaves only "a"
// and a size of 6 holds both.
TEST_P(TQVMObjects_, StringToUTF8)
{
    const struct {
        std::vector<uint16_t> units;
        int size;
        const char* text;
    } cases[] = {
        {{0xE9}, 2, ""}, // the 2-byte character does not fit in 1 byte of room
        {{0xE9}, 3, "\xC3\xA9"},
        {{0x20AC}, 3, ""},
        {{0x20AC}, 4, "\xE2\x82\xAC"},
        {{'a', 'b'}, 1, ""},
        {{'a', 'b', 'c'}, 3, "ab"}, // a run of one-byte characters cut by the room
        {{'a', 'b', 0xE9}, 4, "ab"},
        {{'a', 'b', 0xE9, 'c'}, 6, "ab\xC3\xA9" "c"},
        {{'a', 0xD834, 0xDD1E}, 5, "a"}, // a pair takes 4 bytes whole
        {{'a', 0xD834, 0xDD1E}, 6, "a\xF0\x9D\x84\x9E"},
        {{'A', 0, 'B'}, 16, "A\xEF\xBF\xBD" "B"}, // a code unit 0 would end the text
        {{0xD800}, 16, "\xEF\xBF\xBD"},          // lone surrogates
        {{0xDC00, 'x'}, 16, "\xEF\xBF\xBDx"},
        {{0xD800, 'x'}, 16, "\xEF\xBF\xBDx"},
        {{0x7F, 0x80, 0x7FF, 0x800, 0xFFFF}, 16, "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8(makeString(c.units), c.size), c.text) << c.size;

    char buffer[4] = "abc";
    EXPECT_EQ(VM::UTF8BytesFromString(makeString({'x'}), buffer, 0), 1);
    EXPECT_STREQ(buffer, "abc") << "a buffer of size 0 is not written";
    // With room for at least one byte, a failed conversion still leaves a terminated, empty text.
    EXPECT_EQ(VM::UTF8BytesFromString(box(0), buffer, 4), 1);
    EXPECT_STREQ(buffer, "");
    // A string whose data is not a 16-bit array.
    Box bad = makeString({'x'});
    // The field accepts an array of another element type, so the conversion itself has to check
    // what it finds there before reading 16-bit units.
    ASSERT_EQ(VM::setField("tqlang.String", "m_data", bad,
                           box(makeArray("tqlang.Array<tqlang.Object>", 1, STORAGE_I8))),
              0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(VM::UTF8BytesFromString(bad, buffer, 4), 1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("handleToShortArray failed: "), std::string::npos);
    EXPECT_EQ(VM::UTF8BytesFromString(box(make("test.Leaf")), buffer, 4), 1) << "not a string";
}

// A permanent string is rooted and so survives collections. Equal text is not shared: two calls
// with "kept" give two objects and two roots, while the temporary string takes no root and is
// collected.
TEST_P(TQVMObjects_, PermanentStringsTakeARootEach)
{
    uint64_t roots = heap().roots.count;
    Box kept, other, temporary;
    ASSERT_EQ(VM::stringFromUTF8Bytes("kept", kept, true), 0);
    ASSERT_EQ(VM::stringFromUTF8Bytes("kept", other, true), 0);
    ASSERT_EQ(VM::stringFromUTF8Bytes("gone", temporary, false), 0);
    EXPECT_EQ(heap().roots.count, roots + 2);
    EXPECT_NE(kept.u32, other.u32);
    for (int i = 0; i < 3; i++) completeCycle();
    EXPECT_EQ(utf8(kept), "kept");
    EXPECT_EQ(utf8(other), "kept");
    EXPECT_FALSE(handleLive(temporary.u32));
}

// Runs without the fixture, on a VM that was only initialised, so the array class a string needs
// has not been loaded. The starting value 3 shows that the result is cleared on failure.
TEST(TQVMStrings, NeedTheShortArrayClass)
{
    TQVMTestHost host;
    Config config = host.config();
    ASSERT_EQ(VM::init(&config, 0), 0);
    Box string = VM::i32Box(3);
    EXPECT_EQ(VM::stringFromUTF8Bytes("x", string, false), 1);
    EXPECT_EQ(string.u64, 0u);
    EXPECT_EQ(VM::stringFromUTF8Bytes(nullptr, string, false), 1);
}

TEST_P(TQVMObjects_, ByteArrayViews)
{
    // Needed before the native runs, because ensureCapacity looks the class up without loading it.
    load("tqlang.Array<tqlang.Byte>");
    ASSERT_EQ(VM::setNativeFunction("tqlang.ByteArray", "ensureCapacity", ensureCapacity), 0);
    Box bytes = box(make("tqlang.ByteArray"));
    ASSERT_EQ(VM::setField("tqlang.ByteArray", "m_position", bytes, VM::i32Box(3)), 0);
    ByteArray view{};
    // Asking for 10 bytes creates the storage through ensureCapacity and returns a view straight
    // into it. It also moves the position back to 0, which is why 3 was stored first.
    ASSERT_EQ(VM::getByteArray(bytes, &view, 10), 0);
    EXPECT_EQ(view.length, 10);
    Box data, value;
    ASSERT_EQ(VM::getField("tqlang.ByteArray", "m_data", bytes, &data), 0);
    EXPECT_EQ(view.data, mem(data.u32) + 16);
    ASSERT_EQ(VM::getField("tqlang.ByteArray", "m_position", bytes, &value), 0);
    EXPECT_EQ(value.i32, 0);
    // Written through the view and read again after the next call, to show that a view of size 0
    // leaves the storage as it was.
    view.data[9] = 0x42;
    // Size 0 reads the length in use.
    ASSERT_EQ(VM::setField("tqlang.ByteArray", "m_length", bytes, VM::i32Box(4)), 0);
    // The length now says 4 while the storage still has 10 bytes, so the view reports 4 and
    // data[9] remains readable.
    ASSERT_EQ(VM::getByteArray(bytes, &view, 0), 0);
    EXPECT_EQ(view.length, 4);
    EXPECT_EQ(view.data[9], 0x42);
    // A length past the storage is refused rather than handed out.
    ASSERT_EQ(VM::setField("tqlang.ByteArray", "m_length", bytes, VM::i32Box(11)), 0);
    // 11 is one more than the 10 bytes of storage, so a view of that length would reach past the
    // array.
    EXPECT_EQ(VM::getByteArray(bytes, &view, 0), 1);
    EXPECT_EQ(VM::getByteArray(box(make("test.Leaf")), &view, 0), 1);
    EXPECT_EQ(VM::getByteArray(box(0), &view, 4), 1);
}
