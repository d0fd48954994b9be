// Conversions between the UTF-16 text of the component interfaces and the
// UTF-8 text of Linux file names and the console.
#pragma once

#include <string>
#include <string_view>

#include "platform/com.h"

namespace kf::platform {

// Ill-formed input (unpaired surrogates, bad UTF-8 sequences) becomes
// U+FFFD; conversion never fails.
std::string Utf16ToUtf8(std::u16string_view text);
std::string Utf16ToUtf8(LPCOLESTR text);  // NULL gives ""
std::u16string Utf8ToUtf16(std::string_view text);

}  // namespace kf::platform
