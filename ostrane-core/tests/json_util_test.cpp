/*
 * Checks the JSON and timestamp helpers in both directions: text is parsed into values, and values
 * are written back to exact text. Many tests walk a table of inputs and expected outputs, and the
 * loop body calls the helper under test. Results of the parsing and reading helpers are tested
 * with ok() before the value or the error text is used. The tests share no state, so they can run
 * in any order. The exact strings pin the output format, so a change in number, key or escape
 * formatting shows up here.
 */
#include "ostrane_core/json_util.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

using namespace ostrane_core;
using nlohmann::json;

namespace {

TEST(ParseJsonStrict, AcceptsValidTextAndRejectsDuplicatesAtAnyDepth) {
  struct Case {
    const char* text;
    bool ok;
    const char* error_part;
  };
  const Case cases[] = {
      {R"({"a":1,"b":{"c":[1,{"d":2}]}})", true, ""},
      {R"([{"a":1},{"a":1}])", true, ""},  // same name in sibling objects is fine
      {R"({"a":1,"a":2})", false, "duplicate field `a` at line 1, column 10"},
      {"{\"x\":{\n\"k\":1,\n\"k\":2}}", false, "duplicate field `k` at line 3, column 3"},
      {R"([[{"z":{"q":null,"q":null}}]])", false, "duplicate field `q`"},
      {R"({"a":1,})", false, "syntax error"},
      {R"({"a":1} x)", false, "syntax error"},
      {"", false, "syntax error"},
      {"1e400", false, "number overflow"},
      {"\"\xff\"", false, "invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parse_json_strict(c.text);
    ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? std::string() : r.error());
    if (!c.ok) {
      EXPECT_NE(r.error().find(c.error_part), std::string::npos) << r.error();
    }
  }
}

// Parsing and dumping both have to cope with 100000 open arrays; code that used a stack frame per
// level could exhaust the stack at this depth.
TEST(ParseJsonStrict, DeepNestingDoesNotCrash) {
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  auto r = parse_json_strict(deep);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(dump_json(*r), deep);
}

TEST(DumpJson, CompactTextWithShortestNumbers) {
  struct Case {
    json value;
    const char* text;
  };
  const Case cases[] = {
      {json::parse(R"({"b":[1,2.5,null,true],"a":"x"})"), R"({"a":"x","b":[1,2.5,null,true]})"},
      {0.1, "0.1"},
      {0.3, "0.3"},
      {1.0 / 3.0, "0.3333333333333333"},
      {5.0, "5.0"},
      {-0.0, "-0.0"},
      {1e20, "1e+20"},
      {1.5e-7, "1.5e-07"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
      {"q\"\\/\b\f\n\r\t\x01\x1f\x7f", R"("q\"\\/\b\f\n\r\t\u0001\u001f)"
                                       "\x7f\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x9a\x80",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x9a\x80\""},
      {json::object(), "{}"},
      {json::array(), "[]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dump_json(c.value), c.text);
  }
}

TEST(DumpJson, MatchesLibraryForStringsAndReplacesInvalidUtf8) {
  std::string all;
  for (int c = 1; c < 128; ++c) all.push_back(static_cast<char>(c));
  all += "\xc3\xa9\xf0\x9f\x9a\x80";
  EXPECT_EQ(dump_json(json(all)), json(all).dump());
  // The expected text is spelled out because the library's default dump() throws on invalid UTF-8.
  // Each bad byte becomes one U+FFFD: one for 0xff and three for ed a0 80, an encoded surrogate.
  // The literals are split so that the letter b is not read as part of the hex escape.
  EXPECT_EQ(dump_json(json("a\xff"
                           "b\xed\xa0\x80")),
            "\"a\xef\xbf\xbd"
            "b\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"");
}

TEST(DumpJson, OrderedValuesKeepInsertionOrder) {
  nlohmann::ordered_json o;
  o["z"] = 1;
  o["a"] = nlohmann::ordered_json::array({0.5, "t"});
  EXPECT_EQ(dump_json(o), R"({"z":1,"a":[0.5,"t"]})");
  // Only the outermost object is spread over lines; the nested array stays compact.
  EXPECT_EQ(dump_json_pretty(o), "{\n  \"z\": 1,\n  \"a\": [0.5,\"t\"]\n}");
}

TEST(DumpJson, DoublesReadBackExactly) {
  // Includes the smallest subnormal and the largest finite double, where lost digits would change
  // the value or push it out of range.
  const double values[] = {0.1,        2.0 / 3.0,     1e-300, 5e-324, 1.7976931348623157e308,
                           123456.789, -98765.4321e10};
  for (double d : values) {
    auto r = parse_json_strict(dump_json(json(d)));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->template get<double>(), d);
  }
}

TEST(DumpJsonPretty, SettingsLayout) {
  EXPECT_EQ(dump_json_pretty(json::parse(R"({"b":{"x":[1,2]},"a":true})")),
            "{\n  \"a\": true,\n  \"b\": {\"x\":[1,2]}\n}");
  EXPECT_EQ(dump_json_pretty(json::object()), "{}");
  EXPECT_EQ(dump_json_pretty(json::array({1})), "[1]");
}

TEST(Float32Json, WritesTheFloatsShortestForm) {
  struct Case {
    float value;
    const char* text;
  };
  // Widening 0.3f to double gives about 0.3000000119, so dumping the widened value directly would
  // print those extra digits instead of "0.3".
  const Case cases[] = {
      {0.3f, "0.3"},
      {-0.75f, "-0.75"},
      {0.1f, "0.1"},
      {1.0f / 3.0f, "0.33333334"},
      {16777216.0f, "16777216.0"},
      {3.4028235e38f, "3.4028235e+38"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dump_json(float32_json(c.value)), c.text);
    // NaN and the infinities are written as null, which holds no number to read back.
    if (std::isfinite(c.value)) {
      auto back = json_float32(json::parse(c.text));
      ASSERT_TRUE(back.ok());
      EXPECT_EQ(*back, c.value);
    }
  }
  EXPECT_EQ(dump_json(float64_json(std::nan(""))), "null");
  EXPECT_EQ(dump_json(float64_json(0.3)), "0.3");
}

TEST(Rfc3339, ParsesOffsetsAndFractionsAndWritesCanonicalText) {
  struct Case {
    const char* in;
    const char* out;
    int offset_minutes;
  };
  // Fractions are written with 3, 6 or 9 digits, the smallest group that holds the value: .1
  // becomes .100 and .0001 becomes .000100. A zero fraction disappears and a tenth digit is
  // dropped. Second 60 rolls over into the next minute, here into the new year. Offsets are in
  // signed minutes, so +05:45 is 5 * 60 + 45 = 345.
  const Case cases[] = {
      {"2026-01-02T09:30:00-05:00", "2026-01-02T09:30:00-05:00", -300},
      {"2026-01-02T09:30:00+00:00", "2026-01-02T09:30:00Z", 0},
      {"2026-01-02T09:30:00-00:00", "2026-01-02T09:30:00Z", 0},
      {"2026-01-02t09:30:00z", "2026-01-02T09:30:00Z", 0},
      {"2026-01-02T09:30:00+05:45", "2026-01-02T09:30:00+05:45", 345},
      {"2026-01-02T09:30:00.1Z", "2026-01-02T09:30:00.100Z", 0},
      {"2026-01-02T09:30:00.120Z", "2026-01-02T09:30:00.120Z", 0},
      {"2026-01-02T09:30:00.000Z", "2026-01-02T09:30:00Z", 0},
      {"2026-01-02T09:30:00.0001Z", "2026-01-02T09:30:00.000100Z", 0},
      {"2026-01-02T09:30:00.123456Z", "2026-01-02T09:30:00.123456Z", 0},
      {"2026-01-02T09:30:00.1234567Z", "2026-01-02T09:30:00.123456700Z", 0},
      {"2026-01-02T09:30:00.123456789Z", "2026-01-02T09:30:00.123456789Z", 0},
      {"2026-01-02T09:30:00.1234567891Z", "2026-01-02T09:30:00.123456789Z", 0},
      {"2024-02-29T23:59:59.999-12:00", "2024-02-29T23:59:59.999-12:00", -720},
      {"1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59.500Z", 0},
      {"2016-12-31T23:59:60Z", "2017-01-01T00:00:00Z", 0},
      {"1700-01-01T00:00:00Z", "1700-01-01T00:00:00Z", 0},
      {"2262-01-01T00:00:00+23:59", "2262-01-01T00:00:00+23:59", 1439},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = parse_rfc3339(c.in);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->offset.count(), c.offset_minutes);
    EXPECT_EQ(format_rfc3339(*r), c.out);
  }
}

TEST(Rfc3339, OffsetIsKeptAndToUtcMovesTheClock) {
  auto local = parse_rfc3339("2026-03-05T20:15:00-05:00");
  auto utc = parse_rfc3339("2026-03-06T01:15:00Z");
  ASSERT_TRUE(local.ok() && utc.ok());
  EXPECT_EQ(local->utc, utc->utc);
  // Equality covers the offset as well as the instant: 20:15 at -05:00 is 01:15 UTC the next day,
  // yet the two values differ until to_utc drops the offset.
  EXPECT_FALSE(*local == *utc);
  EXPECT_EQ(to_utc(*local), *utc);
  EXPECT_EQ(format_rfc3339(to_utc(*local)), "2026-03-06T01:15:00Z");
}

TEST(Rfc3339, RejectsMalformedText) {
  // Signed 64-bit nanoseconds around 1970 reach roughly from 1677 to 2262, so the years 1600 and
  // 9999 do not fit.
  const char* bad[] = {
      "2026-01-02T09:30:00",        // no offset
      "2026-01-02 09:30:00Z",       // space separator
      "2026-01-02T09:30Z",          // no seconds
      "2026-02-30T09:30:00Z",       // no such day
      "2025-02-29T09:30:00Z",       // not a leap year
      "2026-13-01T09:30:00Z",       //
      "2026-01-02T24:00:00Z",       //
      "2026-01-02T09:60:00Z",       //
      "2026-01-02T09:30:61Z",       //
      "2026-01-02T09:30:00.Z",      // empty fraction
      "2026-01-02T09:30:00+5:00",   //
      "2026-01-02T09:30:00+0500",   //
      "2026-01-02T09:30:00+24:00",  //
      "2026-01-02T09:30:00Zjunk",   //
      "26-01-02T09:30:00Z",         //
      "+2026-01-02T09:30:00Z",      //
      "9999-12-31T23:59:59Z",       // beyond nanosecond time points
      "1600-01-01T00:00:00Z",       //
      "",                           //
  };
  for (const char* text : bad) {
    EXPECT_FALSE(parse_rfc3339(text).ok()) << text;
  }
}

TEST(CheckedReading, IntegersMustBeIntegersInRange) {
  EXPECT_EQ(*json_integer<std::int64_t>(json::parse("-9223372036854775808")),
            std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(*json_integer<std::uint32_t>(json::parse("4294967295")), 4294967295u);
  EXPECT_EQ(*json_integer<std::int32_t>(json::parse("-2147483648")), -2147483647 - 1);
  // 5.0 and 1e2 are whole numbers but parse as floating point, so they are refused; the number's
  // JSON type decides, not its value.
  const std::pair<const char*, bool> u32[] = {
      {"0", true},    {"4294967296", false}, {"-1", false},   {"5.0", false},
      {"1e2", false}, {"\"5\"", false},      {"null", false}, {"true", false}};
  for (auto [text, ok] : u32)
    EXPECT_EQ(json_integer<std::uint32_t>(json::parse(text)).ok(), ok) << text;
  // This is 2^63, one more than the largest int64; the library parses it as unsigned, so the range
  // check must compare across signedness.
  EXPECT_FALSE(json_integer<std::int64_t>(json::parse("9223372036854775808")).ok());
  EXPECT_FALSE(json_integer<std::int32_t>(json::parse("2147483648")).ok());
  EXPECT_NE(json_integer<std::int64_t>(json::parse("1.5")).error().find("floating"),
            std::string::npos);
}

TEST(CheckedReading, NumbersStringsAndBooleans) {
  EXPECT_EQ(*json_double(json::parse("7")), 7.0);
  EXPECT_EQ(*json_double(json::parse("18446744073709551615")), 18446744073709551615.0);
  EXPECT_FALSE(json_double(json("7")).ok());
  // A double too large for float becomes infinity and not an error.
  EXPECT_EQ(*json_float32(json(1e300)), std::numeric_limits<float>::infinity());
  EXPECT_EQ(*json_float32(json(-1e300)), -std::numeric_limits<float>::infinity());
  EXPECT_EQ(*json_float32(json(3.4028235e38)), std::numeric_limits<float>::max());
  // Exactly halfway between the largest float and 2^128, so round-to-even gives infinity;
  // 3.4028235e38 above lies below that midpoint and rounds down to the largest float.
  EXPECT_EQ(*json_float32(json(0x1.ffffffp127)), std::numeric_limits<float>::infinity());
  EXPECT_FALSE(json_string(json(1)).ok());
  EXPECT_FALSE(json_bool(json(0)).ok());
  EXPECT_TRUE(*json_bool(json(true)));
}

}  // namespace
