/*
 * Decodes text one UTF-8 character at a time and rebuilds it with a '?' for what a terminal must
 * not get. shownLine does this for the three public forms, which differ in the width and in
 * whether '|' is replaced too; it relies on decodeUtf8 to set the step to the next character.
 */
#include "core/terminal_text.h"

#include <cstdint>

#include "core/each_line.h"

namespace core {

namespace {

// Terminals honour these: text after them is shown in another order. The
// embeddings, overrides and isolates, and the marks that pull neutral
// characters (a '.' or a digit) to one side: LRM, RLM and the Arabic letter
// mark.
bool isBidiControl(char32_t c) {
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E ||
         c == 0x200F || c == 0x061C;
}

std::string shownLine(std::string_view text, std::size_t max, bool barToo) {
  std::string out;
  for (std::size_t at = 0, size; at < text.size(); at += size) {
    char32_t c = decodeUtf8(text, at, size);
    bool plain = c != kNotUtf8 && !isControl(c) && !isBidiControl(c) && c != 0x2028 &&
                 c != 0x2029 && !(barToo && c == '|');
    std::size_t width = plain ? size : 1;
    // max bounds the text before the dots: "abcdef" with max 5 gives "abcde...", 8 bytes in all.
    if (out.size() + width > max) {
      out += "...";
      break;
    }
    if (plain) {
      out.append(text.substr(at, size));
    } else {
      out += '?';
    }
  }
  return out;
}

}  // namespace

char32_t decodeUtf8(std::string_view text, std::size_t at, std::size_t& size) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  unsigned char lead = byte(0);
  // Stays 1 on each failure below, so the caller steps one byte and decodes again there: E2 80 at
  // the end of a text becomes two '?'.
  size = 1;
  if (lead < 0x80) return lead;
  std::size_t n;
  char32_t c, min;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2, c = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3, c = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4, c = lead & 0x07, min = 0x10000;
  } else {
    return kNotUtf8;
  }
  if (text.size() - at < n) return kNotUtf8;
  for (std::size_t i = 1; i < n; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return kNotUtf8;
    // For E2 80 AE, c goes from 0x02 to 0x80 to 0x202E.
    c = c << 6 | (byte(i) & 0x3F);
  }
  // E0 80 80 passes the byte checks but yields 0, below its min of 0x800, so it is refused as
  // overlong.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kNotUtf8;
  size = n;
  return c;
}

bool isControl(char32_t c) { return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0); }

std::string terminalLine(std::string_view text, std::size_t max) {
  return shownLine(text, max, false);
}

std::string terminalLines(std::string_view text) {
  std::string out;
  // With SIZE_MAX as the width, no line is ever cut.
  forEachLine(text, [&](std::string_view line) { out += shownLine(line, SIZE_MAX, false) + "\n"; });
  return out;
}

std::string oneLine(std::string_view text, std::size_t max) { return shownLine(text, max, true); }

}  // namespace core
