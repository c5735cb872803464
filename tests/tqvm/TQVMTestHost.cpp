/*
 * Feeds the VM class bytes and memory from inside the test process and records what it does with
 * them. The callbacks that config() hands over are static and get no host pointer, so they reach
 * the counters, limits and maps through s_host, which the constructor sets. One host may therefore
 * exist at a time, and it must be built before the VM is initialised, as the fixture does in
 * SetUp.
 */
#include "tqvm/TQVMTestHost.h"

#include "support/TQTestSupport.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {
TQVMTestHost* s_host = nullptr;

// Where the engine looks for a class: dots become folders up to the first
// "<", generic brackets become braces.
std::string classPath(const std::string& className)
{
    // "A.B<C.D>" becomes "A/B{C.D}.tqclass": the dot after "<" stays a dot.
    std::string path;
    bool generic = false;
    for (char c : className) {
        if (c == '<') generic = true;
        if (c == '.' && !generic) path += '/';
        else if (c == '<') path += '{';
        else if (c == '>') path += '}';
        else path += c;
    }
    return path + ".tqclass";
}
} // namespace

TQVMTestHost::TQVMTestHost()
{
    s_host = this;
}

TQVMTestHost::~TQVMTestHost()
{
    tqvm::s_imp = nullptr;
    tqvm::s_global_init = 0;
    tqvm::s_global_config = tqvm::Config{};
    tqvm::s_reinit_occupied = 0;
    // Calls std::free directly, since the free callback would erase from m_live while this loop
    // walks it.
    for (auto& block : m_live) std::free(block.first);
    s_host = nullptr;
}

tqvm::Config TQVMTestHost::config() const
{
    return tqvm::Config{&open, &read, &close, &malloc, &free, &swap};
}

void TQVMTestHost::addClass(const std::string& name, const std::vector<uint8_t>& bytes)
{
    m_classes[name] = bytes;
}

std::vector<uint8_t> TQVMTestHost::assembled(const std::string& className)
{
    for (const char* dir : {"/tests/tqvm/scripts/", "/assets/scripts/"}) {
        std::ifstream in(std::string(TQ_BINARY_DIR) + dir + classPath(className), std::ios::binary);
        if (in) return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    return {};
}

uint64_t TQVMTestHost::liveBlocksOfSize(uint64_t size) const
{
    uint64_t n = 0;
    for (auto& block : m_live) n += block.second == size;
    return n;
}

int TQVMTestHost::opens(const std::string& name) const
{
    auto it = m_opens.find(name);
    return it == m_opens.end() ? 0 : it->second;
}

void* TQVMTestHost::open(tqvm::VMInstance*, const char* name)
{
    // Counted before anything can fail, so opens() includes attempts that raise or find no class.
    s_host->m_opens[name]++;
    if (s_host->m_raiseOnOpen == name) TQ_RAISE("TQResourceFile File not found: '%s'", name);
    auto it = s_host->m_classes.find(name);
    std::vector<uint8_t> bytes = it != s_host->m_classes.end() ? it->second : assembled(name);
    if (bytes.empty()) return nullptr;
    s_host->m_openStreams++;
    return new Stream{bytes, 0, 0};
}

uint64_t TQVMTestHost::read(tqvm::VMInstance*, void* stream, void* destination, uint64_t count)
{
    Stream* s = (Stream*)stream;
    // Tests the requested count, not what is left in the stream. With a threshold of 10 and 8
    // bytes handed out, a request for 4 raises before copying anything.
    if (s->handedOut + count > s_host->m_raiseAfter) TQ_RAISE("read past %llu", (unsigned long long)s_host->m_raiseAfter);
    uint64_t n = std::min(count, (uint64_t)s->bytes.size() - s->position);
    // With a limit of 10 and 8 bytes handed out, a request for 4 gets 2. The inner min keeps the
    // unsigned subtraction from wrapping if the limit is below what was already handed out.
    n = std::min(n, s_host->m_readLimit - std::min(s_host->m_readLimit, s->handedOut));
    if (n) memcpy(destination, s->bytes.data() + s->position, n);
    s->position += n;
    s->handedOut += n;
    return n;
}

void TQVMTestHost::close(tqvm::VMInstance*, void* stream)
{
    s_host->m_openStreams--;
    delete (Stream*)stream;
}

void* TQVMTestHost::malloc(tqvm::VMInstance*, uint64_t size)
{
    // Fails once and then disarms itself. A zero size is excluded because 0 in m_failSize means no
    // failure is wanted.
    if (size != 0 && size == s_host->m_failSize) {
        s_host->m_failSize = 0;
        return nullptr;
    }
    // A zero-size request still gets a real one-byte block, so it has its own key in m_live, but
    // it is recorded as size 0.
    void* block = std::malloc(size ? size : 1);
    s_host->m_live[block] = size;
    s_host->m_mallocs++;
    return block;
}

void TQVMTestHost::free(tqvm::VMInstance*, void* block)
{
    EXPECT_EQ(s_host->m_live.erase(block), 1u) << "freeing a block the VM never allocated";
    std::free(block);
}

int TQVMTestHost::swap(tqvm::VMInstance*, int oldValue, int newValue, bool stored)
{
    s_host->m_swaps.push_back({oldValue, newValue, stored});
    return 0;
}

void TQVMTest::SetUp()
{
    tqvm::Config config = host.config();
    ASSERT_EQ(tqvm::VM::init(&config, 0), 0);
}

void TQVMTest::TearDown()
{
    // s_imp can be null here when SetUp failed, as gtest still runs TearDown then. The host member
    // is destroyed only later, so the tables can still be read.
    if (tqvm::s_imp) {
        EXPECT_EQ(TQ_FATAL_REPORT(tqvm::s_imp->checkConstants()), "<no fatal>");
    }
}

tqvm::Module* TQVMTest::module(const char* className)
{
    uint32_t id;
    if (!imp()->findString(className, (int)strlen(className), &id)) return nullptr;
    return imp()->findModule(id);
}

tqvm::Item* TQVMTest::member(const char* className, const char* memberName)
{
    uint32_t classId, memberId;
    if (!imp()->findString(className, (int)strlen(className), &classId) ||
        !imp()->findString(memberName, (int)strlen(memberName), &memberId))
        return nullptr;
    return imp()->getItem(imp()->constantPair(classId, memberId, false));
}
