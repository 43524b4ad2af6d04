/*
 * Checks that alert rows and news contexts survive the trip between JSON and C++ structs, and that
 * enumeration names and display numbers keep their exact spelling. Input enters as text through
 * the parse functions or as a json value through the read functions. It leaves through a plain
 * value writer, an ordered value writer dumped to text, or a direct text writer, and the tests
 * hold these against each other and against literal texts. Two complete fixture texts and one
 * minimal object supply the data; most cases change a single member of a fresh copy, so a failure
 * points at that member.
 */
#include "ostrane_core/formatter.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

using namespace ostrane_core;
using nlohmann::json;

namespace {

// Every member present, in declaration order, in the writer's own form.
constexpr const char* kFullRow =
    R"({"timestamp":"2026-01-02T09:30:00.123-05:00","bar_timestamp":"2026-01-02T09:29:00-05:00",)"
    R"("symbol":"ABCD","alert_type":"hod_break","alert_type_code":"H",)"
    R"("alert_type_display":"HOD Break","price":3.21,"move_amount":0.42,"move_percent":15.05,)"
    R"("volume":1234567,"volume_display":"1.2M","volume_ratio":4.5,"tier":"A",)"
    R"("tier_display":"A","details":"New high \"day\"","country":"US",)"
    R"("float_display":"12.3M","float_shares":12345678,"short_percent":7.25,)"
    R"("reverse_split_date":"2025-06-01T04:00:00Z","market_cap_display":"$40M",)"
    R"("company_name":"Abcd Société","sector":"Health","industry":"Biotech",)"
    R"("data_source":"live","recommendation":"TAKE","confidence_score":0.87,)"
    R"("historical_win_rate":0.61,"sample_size":140,"reasoning":["Volume surge","Fresh high"],)"
    R"("reversal_signals":["wick"],"breaking_news_keywords":["fda"],"has_breaking_news":true,)"
    R"("news_sentiment":0.3,"latest_news_ts":"2026-01-02T14:25:00Z",)"
    R"("news_headline":"Abcd wins approval","subscription_type":"pro","break_count":3,)"
    R"("acceleration_ratio":1.8,"break_velocity":0.5,"move_from_close":22.5,)"
    R"("session_volume":9876543210,"session_volume_display":"9876.5M","vwap_distance_pct":-1.25})";

// Only the required members.
json minimal_object() {
  // Builds a new object per call, so callers may erase or overwrite members freely. Some spellings
  // are deliberately not the writer's own: price is the integer 1 and comes back as 1.0, and the
  // offset +00:00 comes back as Z.
  return json::parse(R"({
    "timestamp": "2026-01-02T14:30:00+00:00", "symbol": "X", "alert_type": "squeeze",
    "alert_type_code": "S", "alert_type_display": "Squeeze", "price": 1, "move_amount": 0,
    "move_percent": 0.0, "volume": 0, "volume_display": "0", "volume_ratio": 2,
    "tier": "C", "tier_display": "C", "details": "", "recommendation": "PASS",
    "confidence_score": 0.5, "reasoning": []})");
}

// The text comparison is byte for byte, so member order, number spelling, escaping and the
// unescaped é in the company name all count. A new member in the writer needs its place in the
// fixture too.
TEST(AlertRowJson, FullRowWritesBackTheSameText) {
  auto row = parse_alert_row(kFullRow);
  ASSERT_TRUE(row.ok()) << row.error();
  EXPECT_EQ(dump_json(write_alert_row_ordered(*row)), kFullRow);
  // The offset counts minutes: -05:00 is -5 * 60 = -300. The writer needs it to give back the
  // local time instead of UTC.
  EXPECT_EQ(row->timestamp.offset.count(), -300);
  // This value is above 4294967295, so it would not survive a 32-bit integer on the way.
  EXPECT_EQ(row->session_volume, 9876543210);
  // Compared with a float literal because the member is a float: 0.3 rounded to float and then
  // widened is not equal to the double 0.3.
  EXPECT_EQ(row->news_sentiment, 0.3f);
  // The plain writer carries the same members; reading it back gives the same row.
  auto again = read_alert_row(write_alert_row(*row));
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(*again, *row);
}

// Absent members fall into two groups on output. Those like country and sample_size are written as
// null, while later ones like reversal_signals, news_sentiment and break_count are left out
// entirely. The empty reasoning list still appears as [], because the reader requires that member,
// and has_breaking_news defaults to false and is written.
TEST(AlertRowJson, AbsentMembersAreNullOrLeftOut) {
  auto row = read_alert_row(minimal_object());
  ASSERT_TRUE(row.ok()) << row.error();
  EXPECT_TRUE(row->reversal_signals.empty());
  EXPECT_FALSE(row->has_breaking_news);
  const std::string text = dump_json(write_alert_row_ordered(*row));
  EXPECT_EQ(text,
            R"({"timestamp":"2026-01-02T14:30:00Z","bar_timestamp":null,"symbol":"X",)"
            R"("alert_type":"squeeze","alert_type_code":"S","alert_type_display":"Squeeze",)"
            R"("price":1.0,"move_amount":0.0,"move_percent":0.0,"volume":0,"volume_display":"0",)"
            R"("volume_ratio":2.0,"tier":"C","tier_display":"C","details":"","country":null,)"
            R"("float_display":null,"float_shares":null,"short_percent":null,)"
            R"("reverse_split_date":null,"market_cap_display":null,"company_name":null,)"
            R"("sector":null,"industry":null,"data_source":null,"recommendation":"PASS",)"
            R"("confidence_score":0.5,"historical_win_rate":null,"sample_size":null,)"
            R"("reasoning":[],"has_breaking_news":false})");
  // Explicit nulls and missing members must lead to the same row, otherwise writing a row and
  // reading it back would change it.
  auto back = parse_alert_row(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, *row);
}

// Each case replaces or removes one member of the minimal object and states whether the row is
// still accepted.
TEST(AlertRowJson, ReadingRules) {
  struct Case {
    const char* name;
    const char* member;
    json value;         // a discarded value removes the member
    const char* error;  // nullptr when the row is accepted
  };
  // A discarded value serves as the marker for removal because null is itself one of the inputs
  // under test and could not stand for it.
  const json remove = json(json::value_t::discarded);
  // Missing and null are different things: reversal_signals may be missing but not null, while
  // country may be null. Integer members refuse any floating-point number, even 5.0, yet price
  // takes the integer 3. The limits are tested one step outside: 4294967296 is refused for
  // break_count and 4294967295 accepted. The alert code is counted in characters, not bytes, so
  // the two bytes c3 a9 pass as one character and HH fails.
  const Case cases[] = {
      {"missing reasoning", "reasoning", remove, "missing field `reasoning`"},
      {"missing timestamp", "timestamp", remove, "missing field `timestamp`"},
      {"missing reversal_signals", "reversal_signals", remove, nullptr},
      {"null reversal_signals", "reversal_signals", nullptr, "`reversal_signals`"},
      {"null reasoning", "reasoning", nullptr, "`reasoning`"},
      {"null symbol", "symbol", nullptr, "`symbol`"},
      {"null has_breaking_news", "has_breaking_news", nullptr, "`has_breaking_news`"},
      {"null price", "price", nullptr, "`price`"},
      {"null country", "country", nullptr, nullptr},
      {"null bar_timestamp", "bar_timestamp", nullptr, nullptr},
      {"null news_sentiment", "news_sentiment", nullptr, nullptr},
      {"null break_count", "break_count", nullptr, nullptr},
      {"lower-case tier", "tier", "a", "unknown variant `a`"},
      {"tier D", "tier", "D", "`tier`"},
      {"upper-case alert_type", "alert_type", "HOD_BREAK", "unknown variant `HOD_BREAK`"},
      {"recommendation lower case", "recommendation", "take", "`recommendation`"},
      {"two-character code", "alert_type_code", "HH", "`alert_type_code`"},
      {"empty code", "alert_type_code", "", "`alert_type_code`"},
      {"two-byte code", "alert_type_code", "\xc3\xa9", nullptr},
      {"four-byte code", "alert_type_code", "\xf0\x9f\x9a\x80", nullptr},
      {"code as number", "alert_type_code", 7, "`alert_type_code`"},
      {"fraction in volume", "volume", 1.5, "`volume`"},
      {"5.0 in volume", "volume", 5.0, "`volume`"},
      {"volume as text", "volume", "5", "`volume`"},
      {"volume beyond int64", "volume", json::parse("9223372036854775808"), "`volume`"},
      {"negative volume", "volume", -12, nullptr},
      {"negative break_count", "break_count", -1, "`break_count`"},
      {"break_count beyond uint32", "break_count", 4294967296u, "`break_count`"},
      {"largest break_count", "break_count", 4294967295u, nullptr},
      {"sample_size beyond int32", "sample_size", 2147483648, "`sample_size`"},
      {"negative sample_size", "sample_size", -2147483648LL, nullptr},
      {"integer price", "price", 3, nullptr},
      {"price as text", "price", "3", "`price`"},
      {"timestamp without offset", "timestamp", "2026-01-02T09:30:00", "`timestamp`"},
      {"timestamp as number", "timestamp", 0, "`timestamp`"},
      {"reasoning with a number", "reasoning", json::array({"a", 1}), "`reasoning`"},
      {"has_breaking_news as 1", "has_breaking_news", 1, "`has_breaking_news`"},
      {"unknown member", "surprise", json::array({1, 2}), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts over from an unchanged object, so one case cannot influence the next.
    json object = minimal_object();
    if (c.value.is_discarded())
      object.erase(c.member);
    else
      object[c.member] = c.value;
    auto row = read_alert_row(object);
    // Acceptance alone is not enough: the row must also come through the plain writer and the
    // reader unchanged. A failing ASSERT leaves the whole test, so the cases after it do not run.
    if (c.error == nullptr) {
      ASSERT_TRUE(row.ok()) << row.error();
      auto back = read_alert_row(write_alert_row(*row));
      ASSERT_TRUE(back.ok()) << back.error();
      EXPECT_EQ(*back, *row);
    } else {
      ASSERT_FALSE(row.ok());
      // Only a part of the message is compared, usually the member name in backquotes, which
      // leaves the rest of the wording free to change.
      EXPECT_NE(row.error().find(c.error), std::string::npos) << row.error();
    }
  }
  // Anything but an object at the top level is refused, even an empty array.
  EXPECT_FALSE(read_alert_row(json::array()).ok());
}

// Works on text because a json object holds one value per key; once parsed, the duplicate would be
// gone and nothing could report it.
TEST(AlertRowJson, DuplicateMembersAreRejectedInText) {
  std::string text = dump_json(minimal_object());
  // Position 1 is just behind the opening brace, and the trailing comma joins the insertion to the
  // first member. The text then holds symbol twice, first Y and later X.
  text.insert(1, R"("symbol":"Y",)");
  auto row = parse_alert_row(text);
  ASSERT_FALSE(row.ok());
  EXPECT_NE(row.error().find("duplicate field `symbol`"), std::string::npos) << row.error();

  text = dump_json(minimal_object());
  // The rule also reaches into members the reader does not know: an unknown member is otherwise
  // ignored, but a repeated key inside it still fails the row.
  text.insert(1, R"("extra":{"k":1,"k":2},)");
  EXPECT_FALSE(parse_alert_row(text).ok());
}

TEST(AlertRowJson, DateTimeOffsets) {
  struct Case {
    const char* member;
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"timestamp", "2026-01-02T09:30:00-05:00", "2026-01-02T09:30:00-05:00"},
      {"timestamp", "2026-01-02T09:30:00+00:00", "2026-01-02T09:30:00Z"},
      {"timestamp", "2026-01-02T09:30:00.5z", "2026-01-02T09:30:00.500Z"},
      {"bar_timestamp", "2026-01-02T09:30:00.000250+05:30", "2026-01-02T09:30:00.000250+05:30"},
      {"reverse_split_date", "2025-06-01T00:00:00-05:00", "2025-06-01T05:00:00Z"},
      {"reverse_split_date", "2025-06-01T23:30:00-01:00", "2025-06-02T00:30:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    json object = minimal_object();
    object[c.member] = c.in;
    auto row = read_alert_row(object);
    ASSERT_TRUE(row.ok()) << row.error();
    EXPECT_EQ(write_alert_row(*row)[c.member], c.out);
  }
}

// JSON has no spelling for NaN or infinity, so the writer puts null even in members that are
// required on reading, such as price.
TEST(AlertRowJson, FloatsAreShortestAndNonFiniteIsNull) {
  AlertRow row = *read_alert_row(minimal_object());
  row.price = std::numeric_limits<double>::quiet_NaN();
  row.move_amount = -std::numeric_limits<double>::infinity();
  // In doubles this sum is not 0.3. The shortest text that reads back as the same value is
  // 0.30000000000000004.
  row.move_percent = 0.1 + 0.2;
  row.short_percent = std::numeric_limits<double>::infinity();
  // The expected text has just the digits needed to identify the float. Printing the value as a
  // widened double would give more digits.
  row.news_sentiment = 0.1234567891f;
  row.acceleration_ratio = std::numeric_limits<double>::quiet_NaN();
  // The object is const, and nlohmann's const operator[] requires the key to exist. The null
  // checks below therefore rely on a non-finite optional being written as null, unlike an absent
  // one, which may be left out.
  const json j = write_alert_row(row);
  EXPECT_TRUE(j["price"].is_null());
  EXPECT_TRUE(j["move_amount"].is_null());
  EXPECT_TRUE(j["short_percent"].is_null());
  EXPECT_TRUE(j["acceleration_ratio"].is_null());
  EXPECT_EQ(dump_json(j["move_percent"]), "0.30000000000000004");
  EXPECT_EQ(dump_json(j["news_sentiment"]), "0.12345679");

  row.news_sentiment = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(write_alert_row(row)["news_sentiment"].is_null());
}

// The members are set directly, without the reader, so the conversion of the split date to UTC and
// the encoding of the code character must happen in the writer.
TEST(AlertRowJson, HandBuiltRowWritesUtcSplitDateAndUtf8Code) {
  AlertRow row = *read_alert_row(minimal_object());
  row.alert_type_code = U'\u00e9';
  // Midnight at -05:00 is 05:00 UTC on the same day.
  row.reverse_split_date = *parse_rfc3339("2025-06-01T00:00:00-05:00");
  const json j = write_alert_row(row);
  EXPECT_EQ(j["alert_type_code"], "\xc3\xa9");
  EXPECT_EQ(j["reverse_split_date"], "2025-06-01T05:00:00Z");
}

// The text writer (events, cache, page) against fixture texts, member by member in order,
// and against the value writer on rows whose members need care.
TEST(AlertRowJson, TextWriterWritesTheFixtureTexts) {
  auto full = parse_alert_row(kFullRow);
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(alert_row_text(*full), kFullRow);

  // The result is dereferenced unchecked; this relies on the reader accepting the minimal object.
  const AlertRow minimal = *read_alert_row(minimal_object());
  EXPECT_EQ(alert_row_text(minimal),
            R"({"timestamp":"2026-01-02T14:30:00Z","bar_timestamp":null,"symbol":"X",)"
            R"("alert_type":"squeeze","alert_type_code":"S","alert_type_display":"Squeeze",)"
            R"("price":1.0,"move_amount":0.0,"move_percent":0.0,"volume":0,"volume_display":"0",)"
            R"("volume_ratio":2.0,"tier":"C","tier_display":"C","details":"","country":null,)"
            R"("float_display":null,"float_shares":null,"short_percent":null,)"
            R"("reverse_split_date":null,"market_cap_display":null,"company_name":null,)"
            R"("sector":null,"industry":null,"data_source":null,"recommendation":"PASS",)"
            R"("confidence_score":0.5,"historical_win_rate":null,"sample_size":null,)"
            R"("reasoning":[],"has_breaking_news":false})");

  // A plain function pointer is enough here because the lambdas in the table capture nothing.
  struct Case {
    const char* name;
    void (*change)(AlertRow&);
  };
  // These cases spell out no expected text. They only demand that the direct text writer and the
  // ordered value writer agree, so a change of format has to be made in both.
  const Case cases[] = {
      {"non-finite floats",
       [](AlertRow& r) {
         r.price = std::numeric_limits<double>::quiet_NaN();
         r.move_amount = -std::numeric_limits<double>::infinity();
         r.acceleration_ratio = std::numeric_limits<double>::infinity();
         r.news_sentiment = std::numeric_limits<float>::quiet_NaN();
       }},
      {"shortest floats",
       [](AlertRow& r) {
         r.move_percent = 0.1 + 0.2;
         r.price = 1e21;
         // This is the smallest positive double, far outside the range of ordinary prices and
         // ratios.
         r.volume_ratio = 5e-324;
         r.news_sentiment = 1e10f;
         // Negative zero compares equal to zero, so only a comparison of texts can show that both
         // writers treat the sign alike.
         r.break_velocity = -0.0;
       }},
      {"integer limits",
       [](AlertRow& r) {
         r.volume = std::numeric_limits<std::int64_t>::min();
         r.session_volume = std::numeric_limits<std::int64_t>::max();
         r.break_count = std::numeric_limits<std::uint32_t>::max();
         r.sample_size = std::numeric_limits<std::int32_t>::min();
       }},
      {"texts to escape",
       [](AlertRow& r) {
         // Combines a quote, a backslash, control characters with and without a short escape, and
         // 0x7f, which JSON allows unescaped.
         r.symbol = "A\"B\\C\n\t\x01\x7f";
         // The byte ff never occurs in valid UTF-8, so both writers must handle broken text the
         // same way. The space behind it also ends the hex escape; a b directly after it would be
         // read as another hex digit.
         r.details = "caf\xc3\xa9 \xff broken";
         // Lies above U+FFFF, so it takes four bytes in UTF-8.
         r.alert_type_code = U'\U0001F600';
         r.reasoning = {"", "two\r\nlines"};
         r.breaking_news_keywords = {"</script>"};
       }},
      {"offsets and fractions",
       [](AlertRow& r) {
         r.timestamp = *parse_rfc3339("2026-01-02T09:30:00.000001+05:45");
         // Uses all nine fraction digits, a nearly full-day negative offset, and a date close to
         // the earliest one that a signed 64-bit count of nanoseconds from 1970 can hold, 21
         // September 1677.
         r.bar_timestamp = *parse_rfc3339("1677-09-22T00:00:00.123456789-23:59");
         r.reverse_split_date = *parse_rfc3339("2025-06-01T00:00:00-05:00");
       }},
  };
  for (const auto& c : cases) {
    // Starts from the full row so that the optional members are present and get written along with
    // the changed ones.
    AlertRow row = *full;
    c.change(row);
    EXPECT_EQ(alert_row_text(row), dump_json(write_alert_row_ordered(row))) << c.name;
    // The bracket shows that the append function adds to the string and keeps what is already
    // there.
    std::string appended = "[";
    append_alert_row(appended, row);
    EXPECT_EQ(appended, "[" + alert_row_text(row)) << c.name;
  }
}

// Written in the writer's own form, with times already in UTC, so that it can be compared byte for
// byte with the output.
constexpr const char* kFullContext =
    R"({"symbol":"ABCD","timestamp":"2026-01-02T14:30:00.250Z","has_breaking_news":true,)"
    R"("articles":[{"provider":"bz","article_id":"a-1","headline":"Abcd wins",)"
    R"("article_time":"2026-01-02T14:20:00Z","matched_keywords":["fda","approval"]}],)"
    R"("lookback_minutes":60,"keywords":["fda"],"news_sentiment":-0.7})";

// An absent sentiment is left out of the output, while a non-finite one is written as null.
TEST(NewsContextJson, RoundTripAndOptionalSentiment) {
  auto context = parse_news_context(kFullContext);
  ASSERT_TRUE(context.ok()) << context.error();
  EXPECT_EQ(dump_json(write_news_context_ordered(*context)), kFullContext);
  EXPECT_EQ(news_context_text(*context), kFullContext);
  ASSERT_EQ(context->articles.size(), 1u);
  EXPECT_EQ(context->articles[0].matched_keywords.size(), 2u);

  NewsContext absent = *context;
  absent.news_sentiment.reset();
  EXPECT_FALSE(write_news_context(absent).contains("news_sentiment"));
  // A second article and an empty keyword list bring in the separator between array elements and
  // the empty array, which the fixture lacks.
  absent.articles.push_back(absent.articles[0]);
  absent.keywords.clear();
  EXPECT_EQ(news_context_text(absent), dump_json(write_news_context_ordered(absent)));
  absent.news_sentiment = std::numeric_limits<float>::infinity();
  EXPECT_TRUE(write_news_context(absent)["news_sentiment"].is_null());
  auto back = read_news_context(write_news_context(*context));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, *context);
}

TEST(NewsContextJson, ReadingRules) {
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  };
  const json base = json::parse(kFullContext);
  // Copies the fixture, changes or removes one top-level member and returns text, since these
  // cases go through the text parser.
  auto with = [&](const char* member, json value) {
    json j = base;
    if (value.is_discarded())
      j.erase(member);
    else
      j[member] = value;
    return dump_json(j);
  };
  // The same for a member of the first article.
  auto with_article = [&](const char* member, json value) {
    json j = base;
    if (value.is_discarded())
      j["articles"][0].erase(member);
    else
      j["articles"][0][member] = value;
    return dump_json(j);
  };
  const json remove = json(json::value_t::discarded);
  // The duplicate case is written out by hand because a json object cannot hold a key twice. Its
  // article also lacks required members such as headline, so the duplicate has to be reported
  // ahead of the missing ones.
  const Case cases[] = {
      {"no sentiment", with("news_sentiment", remove), nullptr},
      {"null sentiment", with("news_sentiment", nullptr), nullptr},
      {"missing keywords", with("keywords", remove), "missing field `keywords`"},
      {"missing articles", with("articles", remove), "missing field `articles`"},
      {"missing has_breaking_news", with("has_breaking_news", remove), "`has_breaking_news`"},
      {"negative lookback", with("lookback_minutes", -1), "`lookback_minutes`"},
      {"fraction lookback", with("lookback_minutes", 1.5), "`lookback_minutes`"},
      {"article without headline", with_article("headline", remove), "missing field `headline`"},
      {"article time without offset", with_article("article_time", "2026-01-02T14:20:00"),
       "`article_time`"},
      {"duplicate inside an article",
       R"({"symbol":"A","timestamp":"2026-01-02T14:30:00Z","has_breaking_news":false,)"
       R"("articles":[{"provider":"p","provider":"q"}],"lookback_minutes":1,"keywords":[]})",
       "duplicate field `provider`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto context = parse_news_context(c.text);
    if (c.error == nullptr) {
      EXPECT_TRUE(context.ok()) << context.error();
    } else {
      ASSERT_FALSE(context.ok());
      EXPECT_NE(context.error().find(c.error), std::string::npos) << context.error();
    }
  }
}

// Unlike the timestamp of an alert row, both times of a news context lose their offset: 09:30 at
// -05:00 becomes 14:30Z, and 15:20 at +01:00 becomes 14:20Z.
TEST(NewsContextJson, TimesAreConvertedToUtc) {
  json j = json::parse(kFullContext);
  j["timestamp"] = "2026-01-02T09:30:00-05:00";
  j["articles"][0]["article_time"] = "2026-01-02T15:20:00+01:00";
  auto context = read_news_context(j);
  ASSERT_TRUE(context.ok()) << context.error();
  const json out = write_news_context(*context);
  EXPECT_EQ(out["timestamp"], "2026-01-02T14:30:00Z");
  EXPECT_EQ(out["articles"][0]["article_time"], "2026-01-02T14:20:00Z");
}

// The table lists the types in declaration order, because a row's index is compared with the
// enumerator's numeric value.
TEST(Enumerations, AlertTypeTable) {
  struct Case {
    AlertType type;
    const char* json;
    char code;
    const char* display;
  };
  const Case cases[] = {
      {AlertType::HodBreak, "hod_break", 'H', "HOD Break"},
      {AlertType::LodBreak, "lod_break", 'L', "LOD Break"},
      {AlertType::VolumeAcceleration, "volume_acceleration", 'V', "Volume Accel"},
      {AlertType::TopReversal, "top_reversal", 'T', "Top Reversal"},
      {AlertType::BottomReversal, "bottom_reversal", 'B', "Bottom Reversal"},
      {AlertType::Squeeze, "squeeze", 'S', "Squeeze"},
      {AlertType::MicroSqueeze, "micro_squeeze", 'M', "Micro Squeeze"},
      {AlertType::OpenMomentum, "open_momentum", 'O', "Open Momentum"},
      {AlertType::FadeEntry, "fade_entry", 'F', "Fade Entry"},
      {AlertType::HodReversal, "hod_reversal", 'R', "HOD Reversal"},
      {AlertType::LodBounce, "lod_bounce", 'D', "LOD Bounce"},
  };
  // Must stop the test on a mismatch, since the loop indexes both arrays with one counter. It also
  // fails when a type is added to kAllAlertTypes without a row here.
  ASSERT_EQ(std::size(cases), std::size(kAllAlertTypes));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(static_cast<std::size_t>(c.type), i);
    EXPECT_EQ(kAllAlertTypes[i], c.type);
    EXPECT_EQ(to_string(c.type), c.json);
    EXPECT_EQ(alert_type_code(c.type), c.code);
    EXPECT_EQ(alert_type_display(c.type), c.display);
    EXPECT_EQ(alert_type_from_string(c.json), c.type);
  }
  // Names are matched case-sensitively, and the one-letter code is not accepted in place of the
  // name.
  EXPECT_FALSE(alert_type_from_string("Hod_Break"));
  EXPECT_FALSE(alert_type_from_string("H"));
}

TEST(Enumerations, TiersAndRecommendations) {
  EXPECT_EQ(quality_tier_from_string("B"), QualityTier::B);
  EXPECT_FALSE(quality_tier_from_string("b"));
  // A compares lowest, so an ascending sort puts tier A first.
  EXPECT_LT(QualityTier::A, QualityTier::B);
  EXPECT_LT(QualityTier::B, QualityTier::C);
  EXPECT_EQ(to_string(QualityTier::C), "C");
  EXPECT_EQ(trade_recommendation_from_string("CAUTION"), TradeRecommendation::Caution);
  // The accepted text is the upper-case JSON name, not the spelling of the enumerator.
  EXPECT_FALSE(trade_recommendation_from_string("Caution"));
  EXPECT_EQ(to_string(TradeRecommendation::Take), "TAKE");
  EXPECT_EQ(to_string(TradeRecommendation::Pass), "PASS");
}

TEST(Formatters, CountsRoundHalfToEvenWithoutCarry) {
  // The unit is chosen before rounding and not revised afterwards: 999,999 is 999.999 thousand and
  // becomes 1000K, not 1.0M. Ties go to the even digit, so 1,500 and 2,500 both give 2K and 3,500
  // gives 4K. Thousands have no decimals, millions and billions have one. Negative counts lie
  // below every unit threshold and are written as plain digits.
  const std::pair<std::int64_t, const char*> floats[] = {
      {3'200'000'000, "3.2B"},
      {1'000'000'000, "1.0B"},
      {999'999'999, "1000.0M"},
      {12'345'678, "12.3M"},
      {1'000'000, "1.0M"},
      {999'999, "1000K"},
      {45'600, "46K"},
      {1'500, "2K"},
      {2'500, "2K"},
      {3'500, "4K"},
      {1'000, "1K"},
      {999, "999"},
      {0, "0"},
      {-5, "-5"},
      {-5'000'000'000, "-5000000000"},
      {std::numeric_limits<std::int64_t>::max(), "9223372036.9B"},
  };
  for (auto [n, text] : floats) EXPECT_EQ(format_float(n), text) << n;

  // Volumes have no billions unit, so 2.5 billion stays 2500.0M. The tie at 1.25 million goes down
  // to 1.2M, the one at 1.35 million up to 1.4M.
  const std::pair<std::int64_t, const char*> volumes[] = {
      {0, "0"},
      {999, "999"},
      {1'000, "1K"},
      {1'500, "2K"},
      {999'999, "1000K"},
      {1'000'000, "1.0M"},
      {1'250'000, "1.2M"},
      {1'350'000, "1.4M"},
      {2'500'000'000, "2500.0M"},
      {-1'000'000, "-1000000"},
  };
  for (auto [n, text] : volumes) EXPECT_EQ(format_volume(n), text) << n;
}

TEST(Formatters, MarketCap) {
  const double inf = std::numeric_limits<double>::infinity();
  // Only billions carry a decimal here. Amounts under a thousand are rounded to whole dollars with
  // no unit, so 999.5 gives $1000 rather than $1K, and 0.5 gives $0. Positive infinity passes the
  // billions threshold and remains infinite after scaling, hence $infB; negative infinity gets no
  // unit, like other negative amounts.
  const std::pair<double, const char*> cases[] = {
      {2.5e9, "$2.5B"},
      {1.25e9, "$1.2B"},
      {1.35e9, "$1.4B"},
      {2.5e8, "$250M"},
      {1e6, "$1M"},
      {999.2, "$999"},
      {999.5, "$1000"},
      {1500, "$2K"},
      {2500, "$2K"},
      {0.5, "$0"},
      {1.5, "$2"},
      {-5, "$-5"},
      {-1e12, "$-1000000000000"},
      {inf, "$infB"},
      {-inf, "$-inf"},
  };
  for (auto [x, text] : cases) EXPECT_EQ(format_market_cap(x), text) << x;
  // NaN fails every ordering comparison, so it matches no threshold, and its text has its own
  // capitalisation. The sign bit of a NaN must not show in the result.
  EXPECT_EQ(format_market_cap(std::numeric_limits<double>::quiet_NaN()), "$NaN");
  EXPECT_EQ(format_market_cap(-std::numeric_limits<double>::quiet_NaN()), "$NaN");
}

}  // namespace
