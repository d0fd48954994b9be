/*
 * Converts between UTF-16 and UTF-8 one code point at a time. Utf16ToUtf8 joins surrogate pairs
 * into code points and hands each to the shared AppendUtf8. Utf8ToUtf16 decodes each lead byte's
 * sequence, checks it, and writes one or two UTF-16 units through AppendUtf16. Each ill-formed
 * unit or sequence yields one U+FFFD, and conversion goes on at the next position.
 */
#include "platform/text.h"
#include "platform/utf8.h"

namespace kf::platform {
namespace {
constexpr char32_t kReplacement = 0xFFFD;

using kf::text::AppendUtf8;

void AppendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    // For a supplementary code point, e.g. U+1F600: minus 0x10000 leaves 0xF600, whose top 10 bits
    // 0x3D give 0xD83D and low 10 bits 0x200 give 0xDE00.
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 | (c >> 10));
    out += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
  }
}
}  // namespace

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = kReplacement;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::string Utf16ToUtf8(LPCOLESTR text) {
  return text ? Utf16ToUtf8(std::u16string_view(text)) : std::string();
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    int extra = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2
              : (lead & 0xF8) == 0xF0 ? 3 : -1;
    char32_t c = extra == 0 ? lead : extra == 1 ? (lead & 0x1F) : extra == 2 ? (lead & 0x0F) : (lead & 0x07);
    bool ok = extra >= 0 && i + extra < text.size();
    for (int k = 1; ok && k <= extra; ++k) {
      unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) ok = false;
      else c = (c << 6) | (next & 0x3F);
    }
    static constexpr char32_t kMinimum[4] = {0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms (C0 80 decodes to 0, below the two-byte minimum 0x80), values past
    // U+10FFFF and encoded surrogates; `extra` is -1 only when `ok` is already false, so the table
    // is never indexed with it.
    if (ok && (c < kMinimum[extra] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000))) ok = false;
    if (ok) {
      AppendUtf16(out, c);
      i += extra + 1;
    } else {
      AppendUtf16(out, kReplacement);
      // On failure only the lead byte is consumed, so the bytes after it are decoded again; a run
      // of stray continuation bytes gives one U+FFFD each.
      ++i;
    }
  }
  return out;
}

}  // namespace kf::platform
