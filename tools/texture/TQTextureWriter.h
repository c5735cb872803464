#pragma once

// The texture file writer: turns a small text source into the engine's
// texture file (five little-endian 32-bit words, then pixel bytes). It shares
// nothing with the engine's loader on purpose: a layout mistake on either
// side shows up as a failing test.
//
// Source, one directive per line; "#" starts a comment:
//
//   word0 N        the first word, which readers skip (default 0)
//   flags N        a format code below 32, or the bits of the bit form;
//                  decimal or 0x hex
//   width N / height N / depth N     (depth defaults to 0)
//   texel N        bytes per texel for the generators, when the flags name
//                  no known format (raw files)
//   image W H GEN  appends W x H texels made by a generator:
//                    fill T               every texel T
//                    checker C T1 T2      C x C cells of T1 and T2, T1 at (0, 0)
//                    noise SEED           bytes of a seeded generator
//                    ramp START           byte k of the image is START + k mod 256
//                    rows                 the next H lines are "row HEX..." of
//                                         W texels each
//                  T is one texel's bytes in memory order as hex ("ff000080")
//   bytes HEX...   appends raw bytes
//   raw            the pixel bytes need not match the header (damaged files)
//   truncate N     cuts the finished file to its first N bytes (raw only)
//
// Without "raw" the writer checks, by its own reading of the format, that the
// images hold exactly the bytes the header calls for: level 0 (and the
// stored mip levels of flag 0x80), the six faces of a cube map (0x40), or the
// rows of a 2D array (0x200).

#include <cstdint>
#include <string>
#include <vector>

namespace tqtex {

// False, with `error` naming the line and the mistake, when the source is
// not a texture.
bool write(const std::string& source, std::vector<uint8_t>* out, std::string* error);

} // namespace tqtex
