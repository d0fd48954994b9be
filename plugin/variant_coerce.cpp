/*
 * Reduces a VARIANT to a finite double and derives bool or int32 from it. Integer and boolean
 * variants convert directly, strings are trimmed of spaces and parsed, and every other type fails.
 * CoerceToInt32 takes VT_I4 and VT_I8 before going through the double, so large int64 values are
 * range-checked exactly.
 */
#include "plugin/variant_coerce.h"

#include <cmath>
#include <limits>
#include <string>

#include "platform/text.h"

namespace kf::plugin {
namespace {

// A string as a number: decimal, optional sign, optional fraction; "true"
// and "false" in any letter case as -1 and 0.
bool ParseNumber(BSTR text, double* out) {
  if (text == nullptr) return false;
  std::string s = kf::platform::Utf16ToUtf8(text);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  size_t start = s.find_first_not_of(' ');
  // Only the space character is trimmed; an empty or all-space string fails here.
  if (start == std::string::npos) return false;
  s = s.substr(start);
  std::string lower;
  for (char c : s) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (lower == "true") {
    *out = -1.0;
    return true;
  }
  if (lower == "false") {
    *out = 0.0;
    return true;
  }
  size_t used = 0;
  double value = 0.0;
  try {
    value = std::stod(s, &used);
  } catch (...) {
    return false;
  }
  // stod skips leading whitespace and stops at the first character it cannot use, so "12abc" gives
  // used 2 of 5 and fails. "1e999" throws out_of_range, and "inf" parses but fails the finiteness
  // check.
  if (used != s.size() || !std::isfinite(value)) return false;
  *out = value;
  return true;
}

// The value as a double, when it is a number of some kind.
bool AsNumber(const VARIANT& value, double* out) {
  switch (value.vt) {
    // VARIANT_TRUE is -1, so a true bool gives -1.0, the same as the string "true".
    case VT_BOOL: *out = value.boolVal; return true;
    case VT_I2: *out = value.iVal; return true;
    case VT_I4: *out = value.lVal; return true;
    case VT_UI4: *out = value.ulVal; return true;
    case VT_I8: *out = static_cast<double>(value.llVal); return true;
    case VT_R8:
      if (!std::isfinite(value.dblVal)) return false;
      *out = value.dblVal;
      return true;
    case VT_BSTR: return ParseNumber(value.bstrVal, out);
    default: return false;
  }
}

}  // namespace

bool CoerceToBool(const VARIANT& value, bool* out) {
  double number = 0.0;
  if (!AsNumber(value, &number)) return false;
  *out = number != 0.0;
  return true;
}

bool CoerceToInt32(const VARIANT& value, int32_t* out) {
  if (value.vt == VT_I4) {
    *out = value.lVal;
    return true;
  }
  if (value.vt == VT_I8) {
    if (value.llVal < std::numeric_limits<int32_t>::min() ||
        value.llVal > std::numeric_limits<int32_t>::max())
      return false;
    *out = static_cast<int32_t>(value.llVal);
    return true;
  }
  double number = 0.0;
  if (!AsNumber(value, &number)) return false;
  // Fractions round to the nearest integer, halves to even.
  const double rounded = std::nearbyint(number);
  // Example: 2147483647.4 rounds to 2147483647 and passes; 2147483647.6 rounds to 2147483648 and
  // fails.
  if (rounded < -2147483648.0 || rounded > 2147483647.0) return false;
  *out = static_cast<int32_t>(rounded);
  return true;
}

}  // namespace kf::plugin
