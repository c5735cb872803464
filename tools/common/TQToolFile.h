#pragma once

// File helpers shared by the off-line writers in tools/. Nothing here is
// linked into the engine.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace tqtool {

inline bool readFile(const std::string& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Writes beside the target and renames, so a failed run never leaves a
// half-written file that a build would take as up to date.
inline bool writeFile(const std::string& path, const void* data, size_t size)
{
    std::string temp = path + ".tmp";
    FILE* f = fopen(temp.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(data, 1, size, f) == size;
    ok = fclose(f) == 0 && ok;
    if (ok) ok = rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) remove(temp.c_str());
    return ok;
}

} // namespace tqtool
