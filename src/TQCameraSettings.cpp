#include "TQCameraSettings.h"

#include <cstring>
#include <type_traits>

// The record is zeroed as bytes; that stays sound only while every member is
// plain data.
static_assert(std::is_trivially_copyable<TQCameraSettings>::value, "TQCameraSettings must stay plain data");

void TQCameraSettings::init()
{
    memset((void*)this, 0, sizeof(*this));
}
