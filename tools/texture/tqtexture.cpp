// tqtexture: writes a texture file from a small text source (the form is
// described in TQTextureWriter.h).
//
//   tqtexture <source.tqtex> <output>

#include "TQTextureWriter.h"

#include <cstdio>
#include <fstream>
#include <sstream>

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: tqtexture <source.tqtex> <output>\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        fprintf(stderr, "tqtexture: cannot read %s\n", argv[1]);
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::vector<uint8_t> bytes;
    std::string error;
    // The source is turned into bytes before the output is opened, so a mistake in it leaves an
    // existing output file as it was.
    if (!tqtex::write(text.str(), &bytes, &error)) {
        fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write((const char*)bytes.data(), (std::streamsize)bytes.size());
    // Closing flushes the buffered bytes, so a write that fails late still shows in the stream
    // state tested next. A partly written file is then removed.
    out.close();
    if (!out) {
        fprintf(stderr, "tqtexture: cannot write %s\n", argv[2]);
        std::remove(argv[2]);
        return 1;
    }
    return 0;
}
