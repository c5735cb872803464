#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The script class assembler and disassembler: a readable text form of one
// compiled script class (tools/tqasm/README.md describes it) turned into the
// class file the VM loads, and back. This is an off-line tool for tests and
// assets; the engine never links it.

namespace tqasm {

struct Diagnostic {
    std::string file;
    int line = 0;
    bool error = true;
    std::string message;

    // "file:line: error: message" (or "warning:").
    std::string text() const;
};

struct AssemblyResult {
    bool ok = false;                // no errors (warnings allowed)
    std::vector<uint8_t> bytes;     // the class file; empty when !ok
    std::string className;          // as written in the .class line
    bool raw = false;               // the source enabled raw mode
    std::vector<Diagnostic> diagnostics;
};

// Assembles one class. `fileName` only names the source in diagnostics.
AssemblyResult assemble(const std::string& source, const std::string& fileName);

struct DisassemblyResult {
    bool ok = false;
    std::string text;  // the class in the text form; reassembles to the same bytes
    std::string error; // why the file could not be read
};

DisassemblyResult disassemble(const std::vector<uint8_t>& bytes);

// The class file's path below the asset folder's "scripts/" for a dotted class
// name: dots become "/" up to the first "<"; from there on "<" and ">" become
// "{" and "}" and dots stay. "tqlang.Array<tqlang.Short>" gives
// "tqlang/Array{tqlang.Short}.tqclass".
std::string classFilePath(const std::string& className);

} // namespace tqasm
