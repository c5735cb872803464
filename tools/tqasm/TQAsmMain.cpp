// tqasm: assembles a script class from its text form, or prints a class file
// back in that form.
//
//   tqasm [--path REL] [--werror] -o OUT.tqclass IN.tqs
//   tqasm -d IN.tqclass [-o OUT.tqs]
//
// --path checks that the class name maps to REL, the file's path below
// "scripts/" (for example "tqlang/Array{tqlang.Short}.tqclass"); a source in
// raw mode is exempt, since a mismatched class name is one of the malformed
// files raw mode exists to make.

#include "TQAsm.h"
#include "common/TQToolFile.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

namespace {

int usage() {
    fprintf(stderr, "usage: tqasm [--path REL] [--werror] -o OUT.tqclass IN.tqs\n"
                    "       tqasm -d IN.tqclass [-o OUT.tqs]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    bool disassemble = false, werror = false;
    std::string output, input, path;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "-d") disassemble = true;
        else if (a == "--werror") werror = true;
        else if (a == "-o" && i + 1 < argc) output = argv[++i];
        else if (a == "--path" && i + 1 < argc) path = argv[++i];
        else if (!a.empty() && a[0] == '-') return usage();
        else if (input.empty()) input = a;
        else return usage();
    }
    if (input.empty()) return usage();

    std::string data;
    if (!tqtool::readFile(input, data)) {
        fprintf(stderr, "tqasm: cannot read %s\n", input.c_str());
        return 1;
    }

    if (disassemble) {
        tqasm::DisassemblyResult r = tqasm::disassemble(std::vector<uint8_t>(data.begin(), data.end()));
        if (!r.ok) {
            fprintf(stderr, "tqasm: %s: %s\n", input.c_str(), r.error.c_str());
            return 1;
        }
        if (output.empty()) {
            fwrite(r.text.data(), 1, r.text.size(), stdout);
            return 0;
        }
        if (!tqtool::writeFile(output, r.text.data(), r.text.size())) {
            fprintf(stderr, "tqasm: cannot write %s\n", output.c_str());
            return 1;
        }
        return 0;
    }

    if (output.empty()) return usage();
    tqasm::AssemblyResult r = tqasm::assemble(data, input);
    bool failed = !r.ok;
    for (const tqasm::Diagnostic& d : r.diagnostics) {
        fprintf(stderr, "%s\n", d.text().c_str());
        if (!d.error && werror) failed = true;
    }
    if (r.ok && !path.empty() && !r.raw && tqasm::classFilePath(r.className) != path) {
        fprintf(stderr, "%s: error: class '%s' belongs in '%s', not '%s'\n", input.c_str(), r.className.c_str(),
                tqasm::classFilePath(r.className).c_str(), path.c_str());
        failed = true;
    }
    if (failed) return 1;
    if (!tqtool::writeFile(output, r.bytes.data(), r.bytes.size())) {
        fprintf(stderr, "tqasm: cannot write %s\n", output.c_str());
        return 1;
    }
    return 0;
}
