/*
 * Decodes bencode text and encodes the result again, so one string comparison covers both what the
 * reader tolerates and the single form the writer produces. Input that does not decode turns into
 * the word "refused", which no encoded value can equal.
 */
#include "tvq/discovery/bencode.hpp"

#include <gtest/gtest.h>

namespace tvq {
namespace {

std::string rewritten(std::string_view input) {
  const auto decoded = mainline::bencode_decode(bytes_of(input));
  return decoded ? std::string{text_of(bencode_encode(decoded->value))} : "refused";
}

TEST(Bencode, ReadsLenientlyAndWritesCanonically) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"i-0e", "i0e"},
      {"i007e", "i7e"},
      {"i+5e", "i5e"},
      {"i-9223372036854775808e", "i-9223372036854775808e"},
      {"04:spam", "4:spam"},
      {"d1:bi1e1:al0:ee", "d1:al0:e1:bi1ee"},
      {"d1:ai1e1:ai2ee", "d1:ai2ee"},
      {"d1:\xff"
       "i1e1:ai2ee",
       "d1:ai2e1:\xff"
       "i1ee"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(rewritten(input), expected) << input;
  // Decoding stops after the first value: 2 bytes of prefix and 4 of text make 6, and the tail is
  // ignored.
  EXPECT_EQ(mainline::bencode_decode(bytes_of("4:spamtail"))->consumed, 6U);

  // Among these are a number one above the 64-bit maximum, a length too big for 64 bits, a
  // dictionary key that is no string and a key without a value.
  for (const char* input : {"", "ie", "i-e", "i+-1e", "i1", "i9223372036854775808e", "5:spam", "4spam", "-1:", "+1:a",
                            "l", "di1ei2ee", "d1:ae", "99999999999999999999:"}) {
    EXPECT_EQ(rewritten(input), "refused") << input;
  }
}

TEST(Bencode, LimitsDepthAndSize) {
  const auto nested = [](std::size_t depth) { return std::string(depth, 'l') + std::string(depth, 'e'); };
  const auto container = [](char kind, int count) {
    std::string text{kind};
    // Keys count up from 100 and stay three digits long, so they are already sorted and an
    // accepted dictionary comes back unchanged.
    for (int i = 0; i < count; ++i) text += (kind == 'd' ? "3:" + std::to_string(100 + i) : "") + "0:";
    return text + 'e';
  };
  for (const auto& input : {nested(9), container('d', 64), container('l', 1024)}) EXPECT_EQ(rewritten(input), input);
  for (const auto& input : {nested(10), container('d', 65), container('l', 1025)}) {
    EXPECT_EQ(rewritten(input), "refused");
  }
}

}  // namespace
}  // namespace tvq
