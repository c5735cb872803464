// tqshader: writes a shader file from its text source.
//
//   tqshader [-I DIR]... [--depfile FILE] -o OUT.shader IN.tqsh
//
// -I adds a folder searched for #include files after the source's own.
// --depfile writes the included files in make's form, so a build rewrites
// the shader when an include changes.

#include "TQShaderWriter.h"
#include "common/TQToolFile.h"

#include <cstdio>
#include <string>

namespace {

int usage()
{
    fprintf(stderr, "usage: tqshader [-I DIR]... [--depfile FILE] -o OUT.shader IN.tqsh\n");
    return 2;
}

std::string escaped(const std::string& path)
{
    std::string out;
    for (char c : path) {
        if (c == ' ' || c == '#') out += '\\';
        if (c == '$') out += '$';
        out += c;
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> includeDirs;
    std::string output, input, depfile;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "-I" && i + 1 < argc) includeDirs.push_back(argv[++i]);
        else if (a.size() > 2 && a.compare(0, 2, "-I") == 0) includeDirs.push_back(a.substr(2));
        else if (a == "-o" && i + 1 < argc) output = argv[++i];
        else if (a == "--depfile" && i + 1 < argc) depfile = argv[++i];
        else if (!a.empty() && a[0] == '-') return usage();
        else if (input.empty()) input = a;
        else return usage();
    }
    if (input.empty() || output.empty()) return usage();

    std::string source;
    if (!tqtool::readFile(input, source)) {
        fprintf(stderr, "tqshader: cannot read %s\n", input.c_str());
        return 1;
    }

    tqshader::WriteResult r = tqshader::write(source, input, includeDirs);
    if (!r.ok) {
        fprintf(stderr, "%s\n", r.error.c_str());
        return 1;
    }
    if (!tqtool::writeFile(output, r.bytes.data(), r.bytes.size())) {
        fprintf(stderr, "tqshader: cannot write %s\n", output.c_str());
        return 1;
    }
    if (!depfile.empty()) {
        std::string deps = escaped(output) + ":";
        for (const std::string& d : r.dependencies) deps += " " + escaped(d);
        deps += "\n";
        if (!tqtool::writeFile(depfile, deps.data(), deps.size())) {
            fprintf(stderr, "tqshader: cannot write %s\n", depfile.c_str());
            return 1;
        }
    }
    return 0;
}
