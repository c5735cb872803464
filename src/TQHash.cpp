#include "TQHash.h"

uint32_t TQHash::fnv1_cstr(const char* text)
{
    int length;
    return fnv1_cstr(text, &length);
}

uint32_t TQHash::fnv1_cstr(const char* text, int* length)
{
    uint32_t hash = 0;
    const unsigned char* p = (const unsigned char*)text;
    while (*p) {
        hash = fnv1_step(hash, *p++);
    }
    *length = (int)(p - (const unsigned char*)text);
    return hash;
}

uint32_t TQHash::fnv1(const void* data, int length)
{
    uint32_t hash = 0;
    const unsigned char* p = (const unsigned char*)data;
    for (int i = 0; i < length; i++) {
        hash = fnv1_step(hash, p[i]);
    }
    return hash;
}
