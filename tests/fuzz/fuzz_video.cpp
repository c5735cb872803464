// Feeds arbitrary bytes to the video kit's demuxer and decoder as an Ogg
// file and decodes what it yields. Every input must either be refused or give
// frames whose size matches the picture the headers declared; nothing may
// read out of bounds or allocate without bound. Seeded with the video
// fixtures.
//
// Ogg pages carry a checksum, and a page whose checksum fails never reaches
// the decoder; so before decoding, every well-framed page in the input gets
// its checksum recomputed, and mutations inside pages reach the Theora
// headers and packets.

#include "TQVideoKit.h"

#include <ogg/ogg.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void fixChecksums(std::vector<unsigned char>& bytes)
{
    size_t i = 0;
    while (i + 27 <= bytes.size()) {
        unsigned char* p = bytes.data() + i;
        if (memcmp(p, "OggS", 4) != 0) {
            ++i;
            continue;
        }
        size_t segments = p[26];
        size_t headerLength = 27 + segments;
        if (i + headerLength > bytes.size()) break;
        size_t bodyLength = 0;
        for (size_t s = 0; s < segments; ++s) bodyLength += p[27 + s];
        if (i + headerLength + bodyLength > bytes.size()) break;
        ogg_page page;
        page.header = p;
        page.header_len = (long)headerLength;
        page.body = p + headerLength;
        page.body_len = (long)bodyLength;
        ogg_page_checksum_set(&page);
        i += headerLength + bodyLength;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    std::vector<unsigned char> bytes(data, data + size);
    fixChecksums(bytes);
    FILE* file = fmemopen(bytes.data(), size, "rb");
    if (!file) return 0;
    TQVideoStream* stream = TQVideoStream_open(file, nullptr);
    if (!stream) return 0;
    // A damaged stream can repeat frames without end; a few show every path.
    uint32_t width = 0, height = 0;
    for (int i = 0; i < 16; ++i) {
        TQVideoFrame* frame = TQVideoStream_next(stream);
        if (!frame) break;
        if (i == 0) {
            width = frame->width;
            height = frame->height;
        }
        if (frame->width != width || frame->height != height || frame->width == 0 || frame->height == 0 ||
            frame->width > TQVIDEOKIT_MAX_SIDE || frame->height > TQVIDEOKIT_MAX_SIDE || !(frame->fps > 0))
            abort();
        // Touch the last pixel so a short buffer shows.
        volatile uint8_t last = frame->pixels[(size_t)frame->width * frame->height * 3 - 1];
        (void)last;
        TQVideoKit_freeVideo(frame);
    }
    TQVideoStream_close(stream);
    return 0;
}
