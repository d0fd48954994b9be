// UTF-8 encoding of one code point, shared by every layer that turns wide
// text into file names or font strings. Header-only so the codec library
// needs no link to the platform library for it.
#ifndef KF_PLATFORM_UTF8_H
#define KF_PLATFORM_UTF8_H

#include <cstdint>
#include <string>

namespace kf::text {

// Lone surrogates and values past U+10FFFF become U+FFFD.
inline void AppendUtf8(std::string& out, uint32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace kf::text

#endif  // KF_PLATFORM_UTF8_H
