#pragma once

// The VM host the fuzz targets share: class files are served from
// memory by a function the target gives, blocks come from malloc and
// reference swaps are ignored.

#include "tqvm/TQVMImp.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tqfuzz {
namespace {

// The bytes of the class file `name`, or false when there is no such class.
using ServeClass = bool (*)(const char* name, const uint8_t** data, size_t* size);

namespace host {

ServeClass s_serve;

// Each stream reads its own copy, so serving another class while one is
// still open cannot change or free what the first reads.
struct Stream {
    std::vector<uint8_t> bytes;
    size_t position;
};

void* open(tqvm::VMInstance*, const char* name)
{
    const uint8_t* data;
    size_t size;
    if (!s_serve(name, &data, &size)) return nullptr;
    return new Stream{std::vector<uint8_t>(data, data + size), 0};
}

uint64_t read(tqvm::VMInstance*, void* stream, void* destination, uint64_t count)
{
    Stream* s = (Stream*)stream;
    uint64_t n = count < s->bytes.size() - s->position ? count : s->bytes.size() - s->position;
    if (n) memcpy(destination, s->bytes.data() + s->position, n);
    s->position += n;
    return n;
}

void close(tqvm::VMInstance*, void* stream)
{
    delete (Stream*)stream;
}

void* allocate(tqvm::VMInstance*, uint64_t size)
{
    return malloc(size ? size : 1);
}

void release(tqvm::VMInstance*, void* block)
{
    free(block);
}

int swap(tqvm::VMInstance*, int, int, bool)
{
    return 0;
}

} // namespace host

// The host serving classes through `serve`, for a target that starts the
// VM itself.
const tqvm::Config* hostConfig(ServeClass serve)
{
    host::s_serve = serve;
    static const tqvm::Config config{host::open, host::read, host::close, host::allocate, host::release, host::swap};
    return &config;
}

// Starts the VM on the first call; later calls do nothing.
void startVM(ServeClass serve)
{
    static bool started = false;
    if (started) return;
    // The loader explains every refusal on standard output; keep the
    // fuzzer's own report readable.
    if (!freopen("/dev/null", "w", stdout)) abort();
    if (tqvm::VM::init(hostConfig(serve), 0) != 0) abort();
    started = true;
}

} // namespace
} // namespace tqfuzz
