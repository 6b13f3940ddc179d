// Text cleaning, escaping, identifiers, codes, hashes and parameter numbers.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>

#include "core/ids.h"
#include "core/params.h"
#include "core/text.h"

using namespace tvl;

TEST(CleanText, Table) {
  struct Case {
    std::string in;
    std::size_t n;
    std::string out;
  } cases[] = {
      {"  a\tb\n  ", 10, "ab"},
      {"abcdef", 3, "abc"},
      {"ab c", 3, "ab "},                              // a cut keeps a trailing blank
      {"\xC2\xA0\xE3\x80\x80name\xE2\x80\x83", 10, "name"},  // Unicode white space trimmed
      {"a\x7F" "b\xC2\x85" "c", 10, "abc"},            // DEL and C1 controls removed
      {"ok\xFFok", 10, "ok\xEF\xBF\xBDok"},              // invalid byte -> U+FFFD
      {"\xC0\xAF", 10, "\xEF\xBF\xBD\xEF\xBF\xBD"},      // overlong form is invalid
      {"\xED\xA0\x80", 10, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate is invalid
      {"şğüİçö", 3, "şğü"},                            // code points, not bytes
      {"\xF0\x9F\x8E\xB5\xF0\x9F\x8E\xB6", 1, "\xF0\x9F\x8E\xB5"},
      {"   ", 5, ""},
  };
  // The limit counts code points, and trimming comes before the cut, which is why "ab c" at 3 can
  // end in a blank. Control characters vanish without leaving a space, while each invalid byte
  // becomes one U+FFFD.
  for (const auto& c : cases) EXPECT_EQ(cleanText(c.in, c.n), c.out) << c.in;
}

TEST(TextHelpers, EscapingAndDecoding) {
  EXPECT_EQ(htmlEscape("R&B's <\"x\">"), "R&amp;B&#39;s &lt;&#34;x&#34;&gt;");
  // A plus becomes a space and %20 is decoded, but %zz and the cut-off %4 stay as typed instead of
  // failing the whole text.
  EXPECT_EQ(queryUnescape("a+b%20c%zz%4"), "a b c%zz%4");
  EXPECT_EQ(queryUnescape("%C5%9Fark%C4%B1"), "şarkı");
  EXPECT_TRUE(isBlank(" \t\xE3\x80\x80"));
  EXPECT_FALSE(isBlank(" x "));
}

TEST(Ids, RidLengthsAndAlphabet) {
  // Six bits go into each character without padding: 6 bytes are 48 bits and give 8 characters, 16
  // bytes are 128 bits and round up to 22, 18 bytes give 24.
  for (auto [bytes, chars] : {std::pair{6, 8}, {16, 22}, {18, 24}}) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
      std::string r = rid(bytes);
      ASSERT_EQ(r.size(), std::size_t(chars));
      EXPECT_EQ(r.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                std::string::npos);
      seen.insert(r);
    }
    EXPECT_EQ(seen.size(), 200u);
  }
}

TEST(Ids, SetupCodes) {
  std::set<char> used;
  for (int i = 0; i < 500; ++i) {
    std::string c = makeSetupCode();
    ASSERT_EQ(c.size(), 6u);
    EXPECT_EQ(c.find_first_of("IO01"), std::string::npos);
    used.insert(c.begin(), c.end());
  }
  // The 500 codes draw 3000 characters, so the chance of missing one of 32 symbols is negligible.
  // 32 is also what 26 letters and 10 digits leave without I, O, 0 and 1.
  EXPECT_EQ(used.size(), 32u);  // every letter of the alphabet shows up
}

// Stored hashes can only be matched while the derivation stays the same, so a change that breaks
// these values would also lock out existing passwords.
TEST(Ids, PasswordHashMatchesPbkdf2Vectors) {
  // Salt is the salt text's bytes; values computed independently.
  EXPECT_EQ(hashPw("correct horse", "abcdefghijklmnopqrstuv"), "Wjo+Tfpnw3pItRfbgB+JqwVxiGRPCzdSLDnmz8t759o=");
  // A password outside ASCII is hashed as its UTF-8 bytes.
  EXPECT_EQ(hashPw("şifre123", "SALTsaltSALTsaltSALT-_"), "Vb1mNx9PdEDIYFdWnfOFPUKQ0JOcSG0s338PicYYYuI=");
  EXPECT_TRUE(constantTimeEq("abc", "abc"));
  EXPECT_FALSE(constantTimeEq("abc", "abd"));
  EXPECT_FALSE(constantTimeEq("abc", "abcd"));
  EXPECT_FALSE(constantTimeEq("", "a"));
}

TEST(Params, NumbersByJsonType) {
  // The minimum doubles as the answer for numbers that do not fit.
  constexpr auto lo = std::numeric_limits<std::int64_t>::min();
  struct Case {
    const char* json;
    std::optional<std::int64_t> want;
  } cases[] = {
      {R"({"v":2.9})", 2},
      {R"({"v":-5.7})", -5},
      {R"({"v":9223372036854775807})", std::numeric_limits<std::int64_t>::max()},
      {R"({"v":9223372036854775808})", lo},
      {R"({"v":18446744073709551616})", lo},
      {R"({"v":1e30})", lo},
      {R"({"v":-9223372036854775808})", lo},
      {R"({"v":"50"})", std::nullopt},
      {R"({"v":true})", std::nullopt},
      {R"({})", std::nullopt},
  };
  // Fractions are cut towards zero, so -5.7 gives -5. One past the maximum, 9223372036854775808,
  // gives the minimum rather than being held at the maximum, so a caller's range check must cope
  // with a huge positive input turning negative.
  for (const auto& c : cases) {
    Params p{nlohmann::json::parse(c.json)};
    EXPECT_EQ(p.number("v"), c.want) << c.json;
  }
  Params p{nlohmann::json::parse(R"({"b":"true","t":5,"s":"x"})")};
  // Types are not converted: the string "true" is no boolean and the number 5 is no text.
  EXPECT_EQ(p.boolean("b"), std::nullopt);
  EXPECT_EQ(p.text("t"), std::nullopt);
  EXPECT_EQ(p.str("s"), "x");
}
