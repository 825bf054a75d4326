/*
 * Table-driven checks of how a FidoAddress is read from text, written back and ordered. Parsing
 * writes into an address that already holds values, so the expected result of a row covers both
 * the fields the text sets and those it leaves alone. Failed expectations in the parse and compare
 * tests print addresses through FormatAddress4D, whose output the format test pins.
 */
#include "support/fido_address.h"

#include <gtest/gtest.h>

namespace tolkar {
namespace {

// Four different non-zero values, so a field kept from the start differs visibly from one set to
// zero: "123" yields {9, 8, 123, 0}, keeping the first two and clearing the last.
constexpr FidoAddress kStart{9, 8, 7, 6};

TEST(ParseAddressTest, Forms) {
  struct Case {
    const char* text;
    bool ok;
    // Rejected texts expect kStart, because a failed parse must not leave a half-filled address.
    // In "2:70000/1" the second number wraps to 16 bits: 70000 - 65536 = 4464.
    FidoAddress want;
  } cases[] = {
      {"2:5020/123.4", true, {2, 5020, 123, 4}},
      {"2:5020/123", true, {2, 5020, 123, 0}},
      {"2:5020/123.4@fidonet", true, {2, 5020, 123, 4}},
      {"/2:5020/123", true, {2, 5020, 123, 0}},
      {"5020/123", true, {9, 5020, 123, 0}},
      {"5020/123.7", true, {9, 5020, 123, 7}},
      {"123", true, {9, 8, 123, 0}},
      {"123.7", true, {9, 8, 123, 7}},
      {".7", true, {9, 8, 7, 7}},
      {"2:5020", true, kStart},
      {"2::5020//123", true, {2, 5020, 123, 0}},
      {"2:/", true, {2, 0, 0, 0}},
      {"2/5020:123", true, {2, 5020, 123, 0}},
      {"2:5020/123.4.9", true, {2, 5020, 123, 4}},
      {"2:70000/1", true, {2, 4464, 1, 0}},
      {"", false, kStart},
      {"/", false, kStart},
      {"@fidonet", false, kStart},
      {" 2:5020/123", false, kStart},
      {"2:5020/123 ", false, kStart},
      {"2:-5020/123", false, kStart},
      {"2:5020/12a", false, kStart},
  };
  for (const Case& c : cases) {
    FidoAddress a = kStart;
    EXPECT_EQ(ParseAddress(c.text, a), c.ok) << '"' << c.text << '"';
    EXPECT_EQ(a, c.want) << '"' << c.text << "\" gave " << FormatAddress4D(a);
  }
}

TEST(FormatAddressTest, Forms) {
  const FidoAddress node{2, 5020, 123, 0};
  const FidoAddress point{2, 5020, 123, 4};
  EXPECT_EQ(FormatAddress(node), "2:5020/123");
  EXPECT_EQ(FormatAddress4D(node), "2:5020/123.0");
  EXPECT_EQ(FormatAddress3D(point), "2:5020/123");
  EXPECT_EQ(FormatAddress(point), "2:5020/123.4");
  EXPECT_EQ(FormatAddress(FidoAddress{-1, 0, -2, 0}), "-1:0/-2");
  FidoAddress cleared = point;
  ClearAddress(cleared);
  EXPECT_EQ(cleared, FidoAddress{});
}

TEST(CompareAddressTest, Order) {
  struct Case {
    FidoAddress a, b;
    // Compared by equality, so the result must be exactly -1, 0 or 1, not just the right sign.
    int32_t want;
  } cases[] = {
      {{2, 5020, 1, 0}, {2, 5020, 1, 1}, -1},
      {{3, 1, 1, 0}, {2, 9999, 9999, 0}, 1},
      {{2, 5020, 1, 1}, {2, 5020, 1, 1}, 0},
      {{2, -1, 0, 0}, {2, 1, 0, 0}, -1},  // signed fields
      {{2, 5020, 2, 0}, {2, 5020, 1, 9}, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareAddress(c.a, c.b), c.want) << FormatAddress4D(c.a) << " vs " << FormatAddress4D(c.b);
  }
}

}  // namespace
}  // namespace tolkar
