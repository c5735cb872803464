// tqscene IN.txt OUT.scene: writes a scene file from its text form
// (TQSceneWriter.h).

#include "TQSceneWriter.h"
#include "TQToolFile.h"

#include <cstdio>

int main(int argc, char** argv)
{
    // Exit status 2 means wrong usage; 1 means a file or the source failed, with the reason on
    // stderr.
    if (argc != 3) {
        fprintf(stderr, "usage: tqscene IN.txt OUT.scene\n");
        return 2;
    }
    std::string text, bytes, error;
    if (!tqtool::readFile(argv[1], text)) {
        fprintf(stderr, "%s: cannot read\n", argv[1]);
        return 1;
    }
    // The output is not touched until the whole text has compiled, so a bad source leaves an
    // existing OUT.scene alone.
    if (!tqscene::compile(text, bytes, error)) {
        fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
        return 1;
    }
    if (!tqtool::writeFile(argv[2], bytes.data(), bytes.size())) {
        fprintf(stderr, "%s: cannot write\n", argv[2]);
        return 1;
    }
    return 0;
}
