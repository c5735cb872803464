#pragma once

// The scene file writer: turns the text form below into a scene file. It
// keeps its own description of the byte layout; nothing is shared with the
// engine's reader, so a layout mistake on either side fails a test.
//
// One instruction per line; '#' starts a comment; tokens are separated by
// blanks, and a token in double quotes may hold blanks and the escapes
// \n \t \" \\ \xHH (so "" is the empty text).
//
//   version N                           int32 version word (write it first)
//   pop                                 op 1
//   property KEY VALUE                  op 3
//   guid_property GUID KEY VALUE        op 4
//   create TYPE GUID                    op 6
//   remaps GUID...                      op 7 with the count of GUIDs
//   typed_property KEY VALUE KIND       op 8
//   guid_typed_property GUID KEY VALUE KIND   op 9
//
// Raw mode, for damaged fixtures:
//   size N             the file's size word (default: the data's real size)
//   op N               one op code byte
//   u8 N, u16 N, i32 N one value
//   str TEXT           a string operand (u16 length, bytes)
//   fill N C           a string operand of N copies of the character C
//   truncate N         cut the whole file (size word included) to N bytes

#include <string>

namespace tqscene {

// The file bytes of the text, or false with "line N: reason" in error.
bool compile(const std::string& text, std::string& out, std::string& error);

} // namespace tqscene
