#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The shader file writer: one GLSL source with its features as preprocessor
// switches (tools/shader/README.md describes the text form) becomes the
// shader file the engine loads, one compiled variant per feature combination.
// This is an off-line tool for tests and assets; the engine never links it,
// and it keeps its own description of the file layout so that a mistake on
// either side shows up as a failing test.

namespace tqshader {

struct WriteResult {
    bool ok = false;
    std::vector<uint8_t> bytes; // the shader file; empty when !ok
    std::string error;          // "file:line: error: message" when !ok
    std::vector<std::string> dependencies; // every file #include read
};

// Writes one shader from its text source. `fileName` names the source in
// messages and is where relative #include paths start; `includeDirs` are
// searched after the source's own folder.
WriteResult write(const std::string& source, const std::string& fileName,
                  const std::vector<std::string>& includeDirs);

} // namespace tqshader
