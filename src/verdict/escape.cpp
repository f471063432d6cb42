/*
 * Writes report texts in the forms that carry them, and reads two of those forms back. The JSON
 * and Prometheus escapers step through the text by decoded character, while the shell and
 * tab-separated functions go byte by byte and let invalid UTF-8 through unchanged. shellValue
 * undoes shellQuoted and tsvUnescaped undoes tsvEscaped, so a change to one side of a pair needs
 * the same change to the other.
 */
#include "verdict/escape.h"

#include "core/terminal_text.h"

namespace verdict {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

std::string jsonEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0, size; at < text.size(); at += size) {
    char32_t c = core::decodeUtf8(text, at, size);
    // Each bad byte gets a replacement of its own: C0 AF gives two.
    if (c == core::kNotUtf8) {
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
    char32_t c = core::decodeUtf8(text, at, size);
    // Line-oriented parsers split at more than LF (U+2028 and U+2029 too).
    if (c == core::kNotUtf8 || core::isControl(c) || c == 0x2028 || c == 0x2029) {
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

std::string shellQuoted(std::string_view value) {
  constexpr std::string_view kBare =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-.,:/+@%";
  // An empty value holds no byte outside the set, so it stays empty, without quotes.
  if (value.find_first_not_of(kBare) == std::string_view::npos) return std::string(value);
  std::string out = "'";
  for (char c : value) {
    if (c == '\'') {
      // A quote cannot be escaped inside single quotes, so this closes them, adds \' and opens
      // them again: a'b becomes 'a'\''b'.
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

std::string tsvEscaped(std::string_view field) {
  std::string out;
  for (char c : field) {
    switch (c) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string tsvUnescaped(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\' || i + 1 == field.size()) {
      out += field[i];
      continue;
    }
    char c = field[++i];
    // The last case covers an escaped backslash as well as unknown escapes.
    out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return out;
}

}  // namespace verdict
