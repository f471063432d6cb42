#include "verdict/escape.h"

#include <cstdint>

#include "core/each_line.h"

namespace verdict {

namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes the UTF-8 character at text[at], setting `size` to its length in
// bytes; kInvalid (size 1) for a byte that starts no well-formed character:
// overlong forms, surrogates and code points past U+10FFFF are ill-formed.
char32_t decode(std::string_view text, std::size_t at, std::size_t& size) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  unsigned char lead = byte(0);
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
    return kInvalid;
  }
  if (text.size() - at < n) return kInvalid;
  for (std::size_t i = 1; i < n; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return kInvalid;
    c = c << 6 | (byte(i) & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kInvalid;
  size = n;
  return c;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool isControl(char32_t c) { return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0); }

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
    char32_t c = decode(text, at, size);
    bool plain = c != kInvalid && !isControl(c) && !isBidiControl(c) && c != 0x2028 &&
                 c != 0x2029 && !(barToo && c == '|');
    std::size_t width = plain ? size : 1;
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

std::string jsonEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0, size; at < text.size(); at += size) {
    char32_t c = decode(text, at, size);
    if (c == kInvalid) {
      out += kReplacement;
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out.append(text.substr(at, size));
    }
  }
  return out;
}

std::string promEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0, size; at < text.size(); at += size) {
    char32_t c = decode(text, at, size);
    // Line-oriented parsers split at more than LF (U+2028 and U+2029 too).
    if (c == kInvalid || isControl(c) || c == 0x2028 || c == 0x2029) {
      out += kReplacement;
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else {
      out.append(text.substr(at, size));
    }
  }
  return out;
}

std::string terminalLine(std::string_view text, std::size_t max) {
  return shownLine(text, max, false);
}

std::string terminalLines(std::string_view text) {
  std::string out;
  core::forEachLine(text,
                    [&](std::string_view line) { out += shownLine(line, SIZE_MAX, false) + "\n"; });
  return out;
}

std::string oneLine(std::string_view text, std::size_t max) { return shownLine(text, max, true); }

std::string shellQuoted(std::string_view value) {
  constexpr std::string_view kBare =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-.,:/+@%";
  if (value.find_first_not_of(kBare) == std::string_view::npos) return std::string(value);
  std::string out = "'";
  for (char c : value) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string shellValue(std::string_view quoted) {
  std::string out;
  bool inQuotes = false;
  for (std::size_t i = 0; i < quoted.size(); ++i) {
    char c = quoted[i];
    if (c == '\'') {
      inQuotes = !inQuotes;
    } else if (c == '\\' && !inQuotes && i + 1 < quoted.size()) {
      out += quoted[++i];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace verdict
