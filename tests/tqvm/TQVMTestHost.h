#pragma once

// An in-memory host for the script VM: class files by name (given bytes, or
// the class files assembled at build time), counted malloc/free that tracks
// every live block, and a record of swap_ref_32 calls.

#include "tqvm/TQVMImp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct TQVMSwapCall {
    int oldValue;
    int newValue;
    bool stored;
};

class TQVMTestHost {
public:
    TQVMTestHost();
    ~TQVMTestHost(); // frees every block the VM still holds and resets the VM's globals

    tqvm::Config config() const;

    // Class bytes served for a name (instead of any assembled file).
    void addClass(const std::string& name, const std::vector<uint8_t>& bytes);
    // The assembled class file of a class name (test scripts first, then the
    // base library); empty when there is none.
    static std::vector<uint8_t> assembled(const std::string& className);

    // At most this many bytes are handed out per stream, to test short reads.
    void limitReads(uint64_t bytes) { m_readLimit = bytes; }
    // Opening this class raises a native error, as the engine's host does for
    // a missing file; reading after `bytes` bytes of any stream raises too.
    void raiseOnOpen(const std::string& name) { m_raiseOnOpen = name; }
    void raiseOnReadAfter(uint64_t bytes) { m_raiseAfter = bytes; }
    // The next allocation of exactly `size` bytes returns null, as a host out
    // of memory does; 0 fails none.
    void failNextMallocOfSize(uint64_t size) { m_failSize = size; }

    int opens(const std::string& name) const;
    int openStreams() const { return m_openStreams; }
    uint64_t liveBlocks() const { return m_live.size(); }
    uint64_t liveBlocksOfSize(uint64_t size) const;
    uint64_t mallocCount() const { return m_mallocs; }
    const std::vector<TQVMSwapCall>& swaps() const { return m_swaps; }

private:
    struct Stream {
        std::vector<uint8_t> bytes;
        uint64_t position;
        uint64_t handedOut;
    };
    static void* open(tqvm::VMInstance*, const char* name);
    static uint64_t read(tqvm::VMInstance*, void* stream, void* destination, uint64_t count);
    static void close(tqvm::VMInstance*, void* stream);
    static void* malloc(tqvm::VMInstance*, uint64_t size);
    static void free(tqvm::VMInstance*, void* block);
    static int swap(tqvm::VMInstance*, int oldValue, int newValue, bool stored);

    std::map<std::string, std::vector<uint8_t>> m_classes;
    std::map<std::string, int> m_opens;
    std::map<void*, uint64_t> m_live; // block -> size
    std::vector<TQVMSwapCall> m_swaps;
    uint64_t m_mallocs = 0;
    uint64_t m_readLimit = UINT64_MAX;
    uint64_t m_raiseAfter = UINT64_MAX;
    uint64_t m_failSize = 0;
    std::string m_raiseOnOpen;
    int m_openStreams = 0;
};

// A VM initialised on a fresh test host for each test.
class TQVMTest : public testing::Test {
public:
    void SetUp() override;
    // Every test ends with the string and pair tables' invariants checked.
    void TearDown() override;
    tqvm::VMImp* imp() { return tqvm::s_imp; }
    const char* message() { return tqvm::s_imp->m_message; }
    // The record a class name's class pair names, or null.
    tqvm::Module* module(const char* className);
    // The record a (class, member) pair names, or null.
    tqvm::Item* member(const char* className, const char* memberName);

    TQVMTestHost host;
};
