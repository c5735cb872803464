// Class loading: reading one class file through the host's hooks, laying out
// its members, virtual slots and statics, and pulling in every class it names.
//
// A class file is outside input. It is read in two hook calls (the header,
// then the body whose size the header's counts give), every count is bounded
// before anything is allocated, and the body is parsed and checked through
// the bounds-checked reader before any of it is registered, so a truncated or
// malformed file is refused whole with code 4 and a message.

#include "TQByteReader.h"
#include "tqvm/TQVMImp.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tqvm {

bool Module::isInstanceOf(uint32_t pair) const
{
    for (const Module* m = this; m; m = m->parent)
        if (m->classPair == pair) return true;
    return false;
}

namespace {

bool validStorageClass(int storageClass)
{
    switch (storageClass) {
    case STORAGE_I8: case STORAGE_I16: case STORAGE_I32: case STORAGE_F64:
    case STORAGE_OBJECT: case STORAGE_FUNCPTR: case STORAGE_ENGINE_REF:
        return true;
    default:
        return false;
    }
}

// Raises when the host cannot provide the block, as every VM allocation does.
template <typename T> T* allocZeroed(int64_t count)
{
    uint64_t bytes = (uint64_t)(count > 0 ? count : 1) * sizeof(T);
    T* block = (T*)hostBlock(bytes);
    memset((void*)block, 0, bytes);
    return block;
}

// Parses the body of a class file into the module's record arrays and checks
// every index, count and offset against the file. Touches nothing outside the
// module; raises a native error for what does not fit.
class ClassParser {
public:
    ClassParser(Module& module, const uint8_t* body, int64_t size, const char* name)
        : m(module), r(body, (size_t)size, name) {}

    uint32_t* stringLengths = nullptr; // by file string index
    const uint8_t** stringTexts = nullptr;

    void parse()
    {
        const int32_t strings = m.getStringCount();
        m.staticVariables = readVariables(m.getStaticVariableCount(), ITEM_STATIC_VARIABLE);
        m.memberVariables = readVariables(m.getMemberVariableCount(), ITEM_MEMBER_VARIABLE);
        m.functions = allocZeroed<Function>(m.getFunctionCount());
        m.staticFunctions = m.functions;
        m.memberFunctions = m.functions + m.getStaticFunctionCount();
        for (int32_t i = 0; i < m.getFunctionCount(); i++)
            readFunction(m.functions[i], i < m.getStaticFunctionCount() ? ITEM_STATIC_FUNCTION : ITEM_MEMBER_FUNCTION);

        stringLengths = allocZeroed<uint32_t>(strings);
        stringTexts = allocZeroed<const uint8_t*>(strings);
        uint64_t total = 0;
        for (int32_t i = 0; i < strings; i++) total += stringLengths[i] = r.u32();
        if (total != (uint64_t)m.getStringBytes()) r.fail("string lengths do not add up to the string table's size");
        for (int32_t i = 0; i < strings; i++) stringTexts[i] = r.view(stringLengths[i]);

        m.pairIds = allocZeroed<uint32_t>(m.getPairCount());
        pairStrings = allocZeroed<uint32_t>(2 * (int64_t)m.getPairCount());
        for (int32_t i = 0; i < m.getPairCount(); i++) {
            pairStrings[2 * i] = checkedString(r.u32(), "pair");
            pairStrings[2 * i + 1] = checkedString(r.u32(), "pair");
            // Loading loads every class a pair's first string names.
            checkClassName(pairStrings[2 * i], "a pair's class name");
        }
        code = r.view((size_t)m.getCodeLength());

        checkClassName(checkedString(m.getNameIndex(), "class name"), "the class name");
        if (m.getParentIndex() != 0) checkClassName(checkedString(m.getParentIndex(), "parent"), "the parent name");
        checkRecords();
        checkStaticNames();
    }

    ~ClassParser()
    {
        TQVM_FREE(stringLengths);
        TQVM_FREE(stringTexts);
        TQVM_FREE(pairStrings);
    }

    uint32_t* pairStrings = nullptr; // first and second file string index per pair
    const uint8_t* code = nullptr;

private:
    Variable* readVariables(int32_t count, ItemKind kind)
    {
        Variable* vars = allocZeroed<Variable>(count);
        for (int32_t i = 0; i < count; i++) {
            Variable& v = vars[i];
            v.kind = kind;
            v.record.nameIndex = r.u32();
            v.record.typeIndex = r.u32();
            v.record.declaredTypeIndex = r.u32();
            v.record.unused = r.u16();
            v.record.storageClass = r.u16();
        }
        return vars;
    }

    void readFunction(Function& f, ItemKind kind)
    {
        FunctionHeader& h = f.header;
        f.kind = kind;
        h.nameIndex = r.u32();
        h.minArguments = r.u16();
        h.maxArguments = r.u16();
        h.returnsValue = r.u16();
        h.unused = r.u16();
        h.dataOffset = r.i32();
        h.dataLength = r.i32();
        h.parameterCount = r.i32();
        h.localCount = r.i32();
        h.codeLength = r.i32();
        h.exceptionCount = r.i32();
        h.debugCount = r.i32();
        h.jumpCount = r.i32();
    }

    uint32_t checkedString(uint32_t index, const char* what)
    {
        if (index >= (uint32_t)m.getStringCount()) {
            snprintf(reason, sizeof(reason), "%s string index %u outside the %d strings", what, index,
                     m.getStringCount());
            r.fail(reason);
        }
        return index;
    }

    void checkName(uint32_t index, const char* what)
    {
        if (stringLengths[checkedString(index, what)] == 0) {
            snprintf(reason, sizeof(reason), "empty %s name", what);
            r.fail(reason);
        }
    }

    // Class names must be non-empty and fit in a path.
    void checkClassName(uint32_t index, const char* what)
    {
        if (stringLengths[index] == 0 || stringLengths[index] >= (uint32_t)TQVM_MAX_PATH - 1) {
            snprintf(reason, sizeof(reason), "%s is empty or longer than %d characters", what, TQVM_MAX_PATH - 2);
            r.fail(reason);
        }
    }

    void checkRecords()
    {
        const int32_t vars[2] = {m.getStaticVariableCount(), m.getMemberVariableCount()};
        const Variable* lists[2] = {m.staticVariables, m.memberVariables};
        for (int l = 0; l < 2; l++) {
            for (int32_t i = 0; i < vars[l]; i++) {
                const VariableRecord& v = lists[l][i].record;
                checkName(v.nameIndex, "variable");
                checkedString(v.typeIndex, "variable type");
                checkedString(v.declaredTypeIndex, "declared type");
                if (!validStorageClass(v.storageClass)) {
                    snprintf(reason, sizeof(reason), "variable %d has storage class %d", i, v.storageClass);
                    r.fail(reason);
                }
            }
        }
        for (int32_t i = 0; i < m.getFunctionCount(); i++) {
            const FunctionHeader& h = m.functions[i].header;
            checkName(h.nameIndex, "function");
            bool countsOk = h.parameterCount >= 0 && h.localCount >= 0 && h.codeLength >= 0 &&
                            h.exceptionCount >= 0 && h.debugCount >= 0 && h.jumpCount >= 0;
            bool regionOk = h.dataOffset >= 0 && h.dataLength >= 0 &&
                            (int64_t)h.dataOffset + h.dataLength <= m.getCodeLength();
            if (!countsOk || !regionOk || h.sectionBytes() > h.dataLength) {
                snprintf(reason, sizeof(reason), "function %d: its sections do not fit its data region in the code area",
                         i);
                r.fail(reason);
            }
        }
    }

    // A static must not share its name with another static or with a member
    // variable: its pair would already be registered when its turn came.
    // Member variables may repeat a name among themselves (the later wins).
    void checkStaticNames()
    {
        struct Name {
            const uint8_t* text;
            uint32_t length;
            bool isStatic;
        };
        const int32_t members = m.getMemberVariableCount(), statics = m.getStaticVariableCount();
        const int32_t total = members + statics + m.getStaticFunctionCount();
        Name* names = allocZeroed<Name>(total);
        int32_t n = 0;
        auto add = [&](uint32_t index, bool isStatic) {
            names[n++] = Name{stringTexts[index], stringLengths[index], isStatic};
        };
        for (int32_t i = 0; i < members; i++) add(m.memberVariables[i].record.nameIndex, false);
        for (int32_t i = 0; i < statics; i++) add(m.staticVariables[i].record.nameIndex, true);
        for (int32_t i = 0; i < m.getStaticFunctionCount(); i++) add(m.staticFunctions[i].header.nameIndex, true);
        auto compare = [](const Name& a, const Name& b) {
            if (a.length != b.length) return a.length < b.length ? -1 : 1;
            return memcmp(a.text, b.text, a.length);
        };
        // Equal names end up side by side, a member's before a static's.
        std::sort(names, names + n, [&](const Name& a, const Name& b) {
            int c = compare(a, b);
            return c != 0 ? c < 0 : (!a.isStatic && b.isStatic);
        });
        bool taken = false;
        for (int32_t i = 1; i < n && !taken; i++) taken = names[i].isStatic && compare(names[i - 1], names[i]) == 0;
        TQVM_FREE(names);
        if (taken) r.fail("a static variable or function is defined twice");
    }

    Module& m;
    TQByteReader r;
    char reason[160];
};

} // namespace

void VMImp::freeModule(Module* module)
{
    if (!module) return;
    TQVM_FREE(module->staticVariables);
    TQVM_FREE(module->memberVariables);
    TQVM_FREE(module->functions);
    TQVM_FREE(module->stringIds);
    TQVM_FREE(module->pairIds);
    TQVM_FREE(module->tracedOffsets);
    TQVM_FREE(module->engineRefOffsets);
    TQVM_FREE(module->defaultImage);
    TQVM_FREE(module->vtable);
    TQVM_FREE(module->code);
    TQVM_FREE(module->linkedCode);
    memset((void*)module, 0, sizeof(Module));
    TQVM_FREE(module);
}

namespace {

// Refuses a class file: one line on standard output, one in the buffer.
int refuse(VMImp* imp, const char* name, const char* reason)
{
    printf("tqvm: refused class file %s: %s\n", name, reason);
    imp->setMessage("error: malformed module %s: %s", name, reason);
    return LOAD_MALFORMED;
}

// What one class file read holds until its class is registered: the stream,
// the class record and the body. Released on every way out, a host hook that
// throws included (the engine's open hook raises for a missing file).
struct PendingLoad {
    VMImp* imp;
    void* stream = nullptr;
    Module* module = nullptr;
    uint8_t* body = nullptr;
    LoadingClass* outer = nullptr; // the loading chain to restore

    void closeStream()
    {
        if (stream) imp->m_config.close(imp->asInstance(), stream);
        stream = nullptr;
    }
    void freeBody()
    {
        TQVM_FREE(body);
        body = nullptr;
    }
    ~PendingLoad()
    {
        closeStream();
        freeBody();
        VMImp::freeModule(module);
        imp->m_loading = outer;
    }
};

// Builds a member-offset list (parent's entries first, then the own members
// of the selected storage classes in file order, ended by -1). False when an
// offset does not fit the list's 16 bits.
bool buildOffsetList(const Module* parent, const int16_t* parentList, int32_t parentCount, const Variable* members,
                     int32_t memberCount, bool traced, int16_t** list, int32_t* count)
{
    int32_t own = 0;
    for (int32_t i = 0; i < memberCount; i++) {
        int sc = members[i].getStorageClass();
        if (traced ? (sc == STORAGE_OBJECT || sc == STORAGE_FUNCPTR) : sc == STORAGE_ENGINE_REF) own++;
    }
    int32_t inherited = parent ? parentCount : 0;
    int16_t* out = allocZeroed<int16_t>(inherited + own + 1);
    if (inherited) memcpy(out, parentList, (size_t)inherited * sizeof(int16_t));
    int32_t n = inherited;
    bool fits = true;
    for (int32_t i = 0; i < memberCount; i++) {
        int sc = members[i].getStorageClass();
        if (!(traced ? (sc == STORAGE_OBJECT || sc == STORAGE_FUNCPTR) : sc == STORAGE_ENGINE_REF)) continue;
        if (members[i].location > INT16_MAX) fits = false;
        out[n++] = (int16_t)members[i].location;
    }
    out[n] = -1;
    *list = out;
    *count = n;
    return fits;
}

// ---------------------------------------------------------------------------
// The sections of one class load, in the order loadModuleInternal runs them.
// Each returns a LOAD_* code (LOAD_OK to go on) unless it cannot fail; until
// registerClass the class record belongs to `load`, which frees it on every
// way out.

// Opens the class file and reads the header and the body into `load`,
// bounding the body by the counts the header gives.
int readClassFile(VMImp* imp, PendingLoad& load, const char* name, int64_t* bodySize)
{
    load.stream = imp->m_config.open(imp->asInstance(), name);
    if (!load.stream) {
        printf("couldn't open: %s\n", name);
        imp->setMessage("error: could not open module: %s", name);
        return LOAD_NOT_FOUND;
    }
    Module* module = load.module = allocZeroed<Module>(1);
    module->kind = ITEM_MODULE;
    if (imp->m_config.read(imp->asInstance(), load.stream, module->header, TQVM_CLASS_HEADER_SIZE) !=
        TQVM_CLASS_HEADER_SIZE)
        return refuse(imp, name, "truncated header");
    if (module->getVersion() != TQVM_CLASS_VERSION) {
        // Not fatal: the class is refused and the engine runs on.
        printf("tqvm: refused class file %s: improper version found: %d expected: %d\n", name,
               module->getVersion(), TQVM_CLASS_VERSION);
        return LOAD_BAD_VERSION;
    }
    const int32_t counts[8] = {module->getStaticVariableCount(), module->getMemberVariableCount(),
                               module->getStaticFunctionCount(), module->getMemberFunctionCount(),
                               module->getPairCount(), module->getStringCount(),
                               module->getStringBytes(), module->getCodeLength()};
    for (int32_t c : counts)
        if (c < 0) return refuse(imp, name, "negative count in header");
    const int64_t size = 16 * ((int64_t)counts[0] + counts[1]) + 44 * ((int64_t)counts[2] + counts[3]) +
                         8 * (int64_t)counts[4] + 4 * (int64_t)counts[5] + counts[6] + counts[7];
    if (size > TQVM_MAX_CLASS_BODY) return refuse(imp, name, "header counts exceed the largest class file");
    load.body = allocZeroed<uint8_t>(size);
    uint64_t got = imp->m_config.read(imp->asInstance(), load.stream, load.body, (uint64_t)size);
    load.closeStream();
    if (got != (uint64_t)size) return refuse(imp, name, "file ends before the sections its header counts");
    *bodySize = size;
    return LOAD_OK;
}

// Parses and checks the whole body, and that the file holds the class it was
// opened for, before anything is registered.
int parseClassFile(VMImp* imp, const Module& module, ClassParser& parser, const char* name, size_t nameLength)
{
    try {
        parser.parse();
    } catch (const NativeError& e) {
        const char* reason = strstr(e.message, ": ");
        return refuse(imp, name, reason ? reason + 2 : e.message);
    }
    uint32_t fileNameIndex = module.getNameIndex();
    if (parser.stringLengths[fileNameIndex] != nameLength ||
        memcmp(parser.stringTexts[fileNameIndex], name, nameLength) != 0) {
        printf("tqvm: class file %s holds class %.*s\n", name, (int)parser.stringLengths[fileNameIndex],
               (const char*)parser.stringTexts[fileNameIndex]);
        imp->setMessage("error: module %s holds another class: %.*s", name,
                        (int)parser.stringLengths[fileNameIndex], (const char*)parser.stringTexts[fileNameIndex]);
        return LOAD_NAME_MISMATCH;
    }
    return LOAD_OK;
}

// Interns the strings and pairs, notes every class the pairs name for
// loading, and copies the code out of the body.
void internConstants(VMImp* imp, Module& module, const ClassParser& parser)
{
    const int32_t stringCount = module.getStringCount();
    module.stringIds = allocZeroed<uint32_t>(stringCount);
    for (int32_t i = 0; i < stringCount; i++)
        module.stringIds[i] = imp->constantString((const char*)parser.stringTexts[i], (int)parser.stringLengths[i], true);
    for (int32_t i = 0; i < module.getPairCount(); i++) {
        uint32_t first = module.stringIds[parser.pairStrings[2 * i]];
        module.pairIds[i] = imp->constantPair(first, module.stringIds[parser.pairStrings[2 * i + 1]], true);
        imp->m_toLoad.push(first);
    }
    const int32_t codeLength = module.getCodeLength();
    module.code = allocZeroed<uint8_t>(codeLength);
    module.linkedCode = allocZeroed<uint8_t>(codeLength);
    if (codeLength) memcpy(module.code, parser.code, (size_t)codeLength);
}

// The parent: already loaded, or loaded now (it finishes first, so its
// initialiser runs before this class's). The body is freed either way: the
// parent's load reads a body of its own.
int loadParent(VMImp* imp, PendingLoad& load, Module& module, const ClassParser& parser, const char* name,
               int depth)
{
    const uint32_t parentIndex = module.getParentIndex();
    Module* parent = parentIndex < (uint32_t)module.getStringCount() ? imp->findModule(module.stringIds[parentIndex])
                                                                      : nullptr;
    if (!parent && parentIndex != 0) {
        char parentName[TQVM_MAX_PATH];
        snprintf(parentName, sizeof(parentName), "%.*s", (int)parser.stringLengths[parentIndex],
                 (const char*)parser.stringTexts[parentIndex]);
        load.freeBody();
        LoadingClass self{name, imp->m_loading};
        imp->m_loading = &self;
        int rc = imp->loadModuleInternal(parentName, depth + 1);
        imp->m_loading = self.outer;
        if (rc) {
            printf("failed to load extends module\n");
            return LOAD_FAILED;
        }
        parent = imp->findModule(module.stringIds[parentIndex]);
        if (!parent) dieAPainfullDeath("Couldn't find extended module");
    }
    load.freeBody();
    module.parent = parent;
    return LOAD_OK;
}

// Member layout: each member aligned to its own size, after the parent's
// members (or the virtual table pointer of a root class); then the offset
// lists the collector and the engine-handle release walk, and the default
// image a new object starts from.
int layoutMembers(VMImp* imp, Module& module, const char* name)
{
    const Module* parent = module.parent;
    int64_t offset = parent ? parent->instanceSize : 8;
    for (int32_t i = 0; i < module.getMemberVariableCount(); i++) {
        Variable& v = module.memberVariables[i];
        int size = v.getStorageSize();
        offset = (offset + size - 1) / size * size;
        v.location = (int32_t)offset;
        offset += size;
    }
    module.instanceSize = (int32_t)offset;
    bool fits = buildOffsetList(parent, parent ? parent->tracedOffsets : nullptr, parent ? parent->tracedCount : 0,
                                module.memberVariables, module.getMemberVariableCount(), true,
                                &module.tracedOffsets, &module.tracedCount);
    fits = buildOffsetList(parent, parent ? parent->engineRefOffsets : nullptr,
                           parent ? parent->engineRefCount : 0, module.memberVariables,
                           module.getMemberVariableCount(), false, &module.engineRefOffsets,
                           &module.engineRefCount) && fits;
    if (!fits) return refuse(imp, name, "an object or engine handle member lies beyond 32,767 bytes");

    module.defaultImage = allocZeroed<uint8_t>(module.instanceSize);
    if (parent) memcpy(module.defaultImage, parent->defaultImage, (size_t)parent->instanceSize);
    return LOAD_OK;
}

// Virtual slots: an override (same name as a parent's function) keeps the
// parent's slot; anything else takes the next new one. The table is built
// before the class is registered, so a host that cannot provide it leaves no
// class behind.
void buildVirtualTable(Module& module)
{
    const Module* parent = module.parent;
    const int32_t parentSlots = parent ? parent->slotCount : 0;
    int32_t nextSlot = parentSlots;
    for (int32_t i = 0; i < module.getMemberFunctionCount(); i++) {
        Function& f = module.memberFunctions[i];
        f.nameId = module.stringIds[f.header.nameIndex];
        f.module = &module;
        f.slot = -1;
        for (int32_t s = 0; s < parentSlots && f.slot < 0; s++) {
            Function* inherited = (Function*)parent->vtable[2 + s];
            if (inherited && inherited->nameId == f.nameId) f.slot = s;
        }
        if (f.slot < 0) f.slot = nextSlot++;
    }
    module.slotCount = nextSlot;
    module.vtable = allocZeroed<void*>(2 + (int64_t)nextSlot + 1);
    if (parent) memcpy(module.vtable, parent->vtable, (size_t)(2 + parentSlots) * sizeof(void*));
    module.vtable[0] = parent ? (void*)parent->vtable : nullptr;
    module.vtable[1] = &module;
    for (int32_t i = 0; i < module.getMemberFunctionCount(); i++) {
        Function& f = module.memberFunctions[i];
        module.vtable[2 + f.slot] = &f;
    }
    memcpy(module.defaultImage, &module.vtable, sizeof(void*));
}

// Registers the class and its members under their pairs; from here on the
// class record is the VM's. Statics get their slots or roots.
void registerClass(VMImp* imp, Module& module, const char* className)
{
    const uint32_t classId = module.stringIds[module.getNameIndex()];
    module.classPair = imp->constantPair(classId, 0, true);
    imp->setItem(module.classPair, &module);

    // A variable's names and pairs, from its file record.
    auto name = [&](Variable& v) {
        v.nameId = module.stringIds[v.record.nameIndex];
        v.pair = imp->constantPair(classId, v.nameId, true);
        v.typePair = imp->constantPair(module.stringIds[v.record.typeIndex], 0, true);
        v.declaredTypeId = module.stringIds[v.record.declaredTypeIndex];
    };
    for (int32_t i = 0; i < module.getMemberVariableCount(); i++) {
        Variable& v = module.memberVariables[i];
        name(v);
        imp->setItem(v.pair, &v);
    }

    for (int32_t i = 0; i < module.getStaticVariableCount(); i++) {
        Variable& v = module.staticVariables[i];
        name(v);
        if (imp->getItem(v.pair)) {
            printf("tqvm STATIC VARIABLE SLOT OCCUPIED %s %s\n", className, imp->getStringForId(v.nameId));
            dieAPainfullDeath("Static variable slot occupied");
        }
        if (v.getStorageClass() == STORAGE_OBJECT || v.getStorageClass() == STORAGE_FUNCPTR) {
            v.location = (int32_t)imp->m_heap.allocAndClearStaticRoot();
        } else {
            v.location = imp->m_staticData.allocWithStride(8, 8);
            memset(imp->m_staticData.getPointer(v.location), 0, 8);
        }
        imp->setItem(v.pair, &v);
    }

    for (int32_t i = 0; i < module.getStaticFunctionCount(); i++) {
        Function& f = module.staticFunctions[i];
        f.nameId = module.stringIds[f.header.nameIndex];
        f.pair = imp->constantPair(classId, f.nameId, true);
        f.module = &module;
        if (imp->getItem(f.pair)) {
            printf("tqvm STATIC FUNCTION SLOT OCCUPIED %s %s\n", className, imp->getStringForId(f.nameId));
            dieAPainfullDeath("Static function slot occupied");
        }
        imp->setItem(f.pair, &f);
    }

    for (int32_t i = 0; i < module.getMemberFunctionCount(); i++) {
        Function& f = module.memberFunctions[i];
        f.pair = imp->constantPair(classId, f.nameId, true);
        imp->setItem(f.pair, &f);
    }
}

} // namespace

int VMImp::loadModuleInternal(const char* name, int depth)
{
    if (!name) return LOAD_FAILED;
    size_t nameLength = strnlen(name, TQVM_MAX_PATH);
    if (nameLength >= (size_t)TQVM_MAX_PATH - 1) {
        // Names reach here from scene text and class files: refused, not fatal.
        printf("exceeded max path %d\n", TQVM_MAX_PATH);
        setMessage("error: module name exceeds %d characters", TQVM_MAX_PATH - 2);
        return LOAD_MALFORMED;
    }

    // --- Already loaded, or being loaded further out?
    uint32_t nameId;
    if (findString(name, (int)nameLength, &nameId)) {
        Item* item = getItem(constantPair(nameId, 0, false));
        if (item && item->kind != ITEM_MODULE) return LOAD_FAILED;
        if (item && ((Module*)item)->staticsFailure) {
            setMessage("error: static initialiser failed for module: %s", name);
            return LOAD_FAILED;
        }
        if (item) return LOAD_OK;
    }
    for (LoadingClass* outer = m_loading; outer; outer = outer->outer) {
        if (strcmp(outer->name, name) != 0) continue;
        printf("tqvm: module extends itself: %s\n", name);
        setMessage("error: module extends itself: %s", name);
        return LOAD_PARENT_CYCLE;
    }

    // --- Read, parse, intern, parent, layout; then register.
    PendingLoad load{this};
    load.outer = m_loading;
    int64_t bodySize = 0;
    int rc = readClassFile(this, load, name, &bodySize);
    if (rc) return rc;
    Module& module = *load.module;
    ClassParser parser(module, load.body, bodySize, name);
    rc = parseClassFile(this, module, parser, name, nameLength);
    if (rc) return rc;
    internConstants(this, module, parser);
    // Code that cannot run safely refuses the class whole, before anything
    // is registered.
    if (processModuleCode(module, 0)) return refuse(this, name, m_codeRefusal);
    rc = loadParent(this, load, module, parser, name, depth);
    if (rc) return rc;
    rc = layoutMembers(this, module, name);
    if (rc) return rc;
    buildVirtualTable(module);

    load.module = nullptr;
    registerClass(this, module, name);

    // --- Link and initialise once everything it names is loaded.
    const uint32_t classId = module.stringIds[module.getNameIndex()];
    m_toLink.push(&module);
    if (classId == 0) {
        printf("fatal error.. null path const\n");
        dieAPainfullDeath("null path const");
    }
    m_toInit.push(classId);
    return LOAD_OK;
}

namespace {
// Whether this class or an ancestor had a static initialiser fail.
int32_t inheritedStaticsFailure(const Module* module)
{
    for (const Module* m = module; m; m = m->parent)
        if (m->staticsFailure) return m->staticsFailure;
    return 0;
}
} // namespace

int VMImp::loadModule(const char* name)
{
    int rc = loadModuleInternal(name, 0);
    if (rc) return rc;

    // Every class a loaded pair names, most recently noted first.
    uint32_t id;
    while (m_toLoad.pop(id)) {
        if (getItem(constantPair(id, 0, false))) continue;
        // The text moves when loading interns more strings.
        char referenced[TQVM_MAX_PATH];
        snprintf(referenced, sizeof(referenced), "%s", getStringForId(id));
        if (loadModuleInternal(referenced, 0)) return LOAD_FAILED;
    }

    Module* module;
    while (m_toLink.pop(module)) {
        rc = processModuleCode(*module, 1);
        if (rc) return rc;
    }

    // Static initialisers in load order: a parent finishes loading before its
    // child, so it runs first. A class whose ancestor failed never runs.
    while (m_toInit.dequeue(id)) {
        module = findModule(id);
        if (!module || module->staticsInitialised) continue;
        module->staticsFailure = inheritedStaticsFailure(module);
        if (module->staticsFailure) continue;
        if (!m_staticStringId) m_staticStringId = constantString("<static>", 8, true);
        Item* item = getItem(constantPair(id, m_staticStringId, false));
        if (item && item->kind == ITEM_STATIC_FUNCTION) {
            Box result;
            rc = run((Function*)item, nullptr, 0, &result);
            if (rc) {
                printf("Failed to load statics for module: %s\n", getStringForId(id));
                module->staticsFailure = rc;
                return rc;
            }
        }
        module->staticsInitialised = true;
    }

    // The class asked for may have been queued behind a parent that failed.
    uint32_t nameId;
    if (findString(name, (int)strlen(name), &nameId) && (module = findModule(nameId)) &&
        inheritedStaticsFailure(module)) {
        setMessage("error: static initialiser failed for module: %s", name);
        return LOAD_FAILED;
    }
    return LOAD_OK;
}

} // namespace tqvm
