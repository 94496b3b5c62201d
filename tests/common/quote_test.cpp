#include "common/quote.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

TEST(Quote, MatchesGoQuoting) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"it's", R"("it's")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0", 1), R"("\x00")"},
      {"\x1b[0m", R"("\x1b[0m")"},
      {"\x7f", R"("\x7f")"},
      // Invalid UTF-8: each bad byte on its own.
      {"\xff", R"("\xff")"},
      {"ab\xc3", R"("ab\xc3")"},
      {"\xc0\x80", R"("\xc0\x80")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      // Printable Unicode is kept, combining marks included.
      {"é 日本 🙂 e\u0301", "\"é 日本 🙂 e\u0301\""},
      // Non-printable runes: C1 controls, spaces other than U+0020, format characters,
      // separators, private use, noncharacters, tags.
      {"\u0085", R"("\u0085")"},
      {"\u00a0", R"("\u00a0")"},
      {"\u00ad", R"("\u00ad")"},
      {"\u061c", R"("\u061c")"},
      {"\u2000\u200a", R"("\u2000\u200a")"},
      {"\u200b\u200d", R"("\u200b\u200d")"},
      {"\u2028", R"("\u2028")"},
      {"\u202f\u205f\u3000", R"("\u202f\u205f\u3000")"},
      {"\ufeff", R"("\ufeff")"},
      {"\ue000", R"("\ue000")"},
      {"\U0010ffff", R"("\U0010ffff")"},
      {"\U000e0001", R"("\U000e0001")"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(talvo::quote(input), expected) << "input bytes: " << input;
  }
}

}  // namespace
