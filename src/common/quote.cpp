#include "common/quote.hpp"

#include "common/utf8.hpp"

#include <fmt/format.h>

namespace talvo {
namespace {

// Printable in the sense of Go's strconv.IsPrint, approximated by the Unicode general
// categories that matter in practice: controls, format characters, private use,
// noncharacters and every space or separator other than the plain blank are escaped.
// Unassigned code points are kept (a full table would be large for little gain).
bool isPrintable(char32_t rune) {
  if (rune < 0x20 || (rune >= 0x7f && rune < 0xa0)) return false;
  if (rune == 0xa0 || rune == 0x1680 || (rune >= 0x2000 && rune <= 0x200a) || rune == 0x202f ||
      rune == 0x205f || rune == 0x3000) {
    return false;                                       // spaces other than U+0020
  }
  if (rune == 0xad) return false;                       // soft hyphen (format)
  if ((rune >= 0x600 && rune <= 0x605) || rune == 0x61c || rune == 0x6dd || rune == 0x70f ||
      rune == 0x180e) {
    return false;                                       // Arabic, Syriac, Mongolian format marks
  }
  if (rune >= 0x200b && rune <= 0x200f) return false;   // zero-width and direction marks
  if (rune >= 0x2028 && rune <= 0x202e) return false;   // line/paragraph separators, embeddings
  if (rune >= 0x2060 && rune <= 0x206f) return false;   // invisible operators
  if (rune == 0xfeff) return false;                     // byte order mark
  if (rune >= 0xfff9 && rune <= 0xfffb) return false;   // interlinear annotations
  if (rune >= 0xe000 && rune <= 0xf8ff) return false;   // private use
  if (rune >= 0xf0000) return false;                    // supplementary private use
  if ((rune & 0xfffe) == 0xfffe) return false;          // noncharacters
  if (rune >= 0xfdd0 && rune <= 0xfdef) return false;
  if (rune >= 0xe0000 && rune <= 0xe007f) return false; // tags
  return true;
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    const auto [rune, width] = utf8::decode(text.substr(i));
    if (width == 1 && rune == utf8::kInvalid) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
      i += 1;
      continue;
    }
    switch (rune) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (isPrintable(rune)) {
          out.append(text.substr(i, width));
        } else if (rune < 0x20 || rune == 0x7f) {
          out += fmt::format("\\x{:02x}", static_cast<unsigned>(rune));
        } else if (rune < 0x10000) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(rune));
        } else {
          out += fmt::format("\\U{:08x}", static_cast<unsigned>(rune));
        }
    }
    i += width;
  }
  out.push_back('"');
  return out;
}

}  // namespace talvo
