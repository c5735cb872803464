#pragma once

// Small string helpers shared by the loaders and parsers.

// Splits the next token off the writable string at *cursor: the first
// `delimiter` becomes NUL and the cursor moves past it; without one the cursor
// moves to the terminator. Two delimiters in a row give an empty token; once
// the text is used up every call returns the empty string.
char* tq_strtok(char delimiter, char** cursor);

// Appends src to the NUL-terminated dst held in a buffer of `size` bytes; the
// result is always terminated within the buffer.
void TQ_STRCAT(char* dst, const char* src, int size);

// Copies `count` characters of src from src + pos into dst (cut to
// dst_size - 1, stopping early at the source's terminator; a pos past the
// terminator copies nothing). dst is always terminated.
void TQ_STRCPY_RANGE(char* dst, const char* src, int dst_size, int pos, int count);
