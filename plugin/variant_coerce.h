// Conversion of a parameter value of any variant type to the type a
// setting expects, as the source's SetParam takes it.
#pragma once

#include <cstdint>

#include "platform/oleauto.h"

namespace kf::plugin {

// False when the value has no such conversion (empty, null, an object, a
// string that is no number, a number out of range); `out` is then untouched.
bool CoerceToBool(const VARIANT& value, bool* out);
bool CoerceToInt32(const VARIANT& value, int32_t* out);

}  // namespace kf::plugin
