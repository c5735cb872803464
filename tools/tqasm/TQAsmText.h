#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Lexical rules of the text form, shared by the assembler (which reads them)
// and the disassembler (which must write text the assembler reads back to the
// same bytes).

namespace tqasm {

// Splits one source line into tokens, dropping a ';' comment. A token runs to
// the next blank outside double quotes; quotes stay in the token's text.
// False (with `error` set) for an unterminated quote.
bool tokenizeLine(const std::string& line, std::vector<std::string>& tokens, std::string& error);

// A token's text with quoted segments decoded (escapes \n \t \r \0 \\ \" \xHH).
bool decodeToken(const std::string& token, std::string& out, std::string& error);

// True when the whole token is one quoted segment.
bool isQuoted(const std::string& token);

// Finds the first "::" outside quotes; npos when there is none.
size_t findScope(const std::string& token);

// A name as a token: bare when it has no blank, quote, ';' or "::" and is not
// empty, otherwise quoted with escapes.
std::string quoteName(const std::string& name);
// A string literal: always quoted.
std::string quoteString(const std::string& text);

bool parseInteger(const std::string& token, int64_t& value);
bool parseUnsigned64(const std::string& token, uint64_t& value);
// A literal that reads as a double: has a '.', an exponent, or is inf/nan.
bool parseDouble(const std::string& token, double& value);

// Storage class names of variables and array elements: i8 i16 i32 f64 obj
// fnptr ref, or a number.
bool parseStorageClass(const std::string& token, int& value);
std::string storageClassName(int value);

// The loader registers every variable and function of a class under the
// pair (class name, member name): a second static of one name stops the
// process, any other repeat silently replaces a record. Member functions are
// the exception (each takes its own virtual slot), so they may repeat among
// themselves. Declarations in file order; the index of the first one that
// repeats an earlier name against that rule, and the earlier one's index in
// `earlier`; -1 when there is none.
enum DeclarationKind { DECL_STATIC_VARIABLE, DECL_MEMBER_VARIABLE, DECL_STATIC_FUNCTION, DECL_MEMBER_FUNCTION };
struct Declaration {
    std::string name;
    DeclarationKind kind;
};
int findNameClash(const std::vector<Declaration>& declarations, int& earlier);
const char* declarationKindName(DeclarationKind kind);

} // namespace tqasm
