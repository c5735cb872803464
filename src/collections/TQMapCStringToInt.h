#pragma once

// Maps a text to an integer while property texts are converted (scene
// linking remaps identifiers; the editor passes a mapper that changes
// nothing). The destructor is protected and not virtual: mappers are never
// deleted through this interface.
class TQMapCStringToInt {
public:
    virtual int map(const char* text) = 0;

protected:
    ~TQMapCStringToInt() = default;
};
