// The side-feed records and their tagged messages, read from recorded text.

#include "side_feeds/side_records.hpp"

#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "ostrane_core/json_util.hpp"

namespace ostrane_gui {
namespace {

using nlohmann::json;

// Two members are there for a reason: target is written as an integer, and extra belongs to no
// known member, so reading must convert the one and ignore the other.
constexpr const char* kFullPattern =
    R"({"type":"Pattern","data":{"symbol":"QRVL","pattern_type":"bull_flag","direction":"long",)"
    R"("entry_price":4.25,"stop_loss":3.9,"target":5,"tier":"a","confidence":0.82,)"
    R"("timestamp":"2024-03-05T14:30:00Z","timeframe":"5m","notes":"tight range","extra":1}})";

TEST(PatternMessages, FullMessageReadsAndWritesEveryMember) {
  auto m = parse_pattern_server_message(kFullPattern);
  ASSERT_TRUE(m) << m.error();
  // get_if gives null if the message was read as another kind, which the next line reports as a
  // plain test failure.
  auto* p = std::get_if<PatternAlertMessage>(&*m);
  ASSERT_NE(p, nullptr);
  // The text as the page gets it: members in declared order.
  EXPECT_EQ(ostrane_core::dump_json(to_json(*p)),
            R"({"symbol":"QRVL","pattern_type":"bull_flag","direction":"long",)"
            R"("entry_price":4.25,"stop_loss":3.9,"target":5.0,"tier":"a","confidence":0.82,)"
            R"("timestamp":"2024-03-05T14:30:00Z","timeframe":"5m","notes":"tight range"})");
}

TEST(PatternMessages, OptionalMembersMissingOrNullAreWrittenAsNull) {
  // The first text leaves the four optional members out, the second gives them as null and also
  // puts type after data, so the reader can't rely on meeting the kind first.
  for (const char* text : {
           R"({"type":"Pattern","data":{"symbol":"A","pattern_type":"p","direction":"d",
               "entry_price":1,"tier":"B","confidence":1,"timestamp":"t"}})",
           R"({"data":{"symbol":"A","pattern_type":"p","direction":"d","entry_price":1,
               "stop_loss":null,"target":null,"tier":"B","confidence":1,"timestamp":"t",
               "timeframe":null,"notes":null},"type":"Pattern"})"}) {
    auto m = parse_pattern_server_message(text);
    ASSERT_TRUE(m) << m.error();
    const json out = to_json(std::get<PatternAlertMessage>(*m));
    EXPECT_EQ(out.size(), 11u);
    for (const char* key : {"stop_loss", "target", "timeframe", "notes"})
      EXPECT_TRUE(out.at(key).is_null()) << key;
  }
}

TEST(PatternMessages, RequiredMembersAndTheirTypesAreEnforced) {
  // Just the record without its envelope; each case below changes one member of it and is wrapped
  // again before parsing.
  const json base = json::parse(kFullPattern)["data"];
  struct Case {
    const char* what;
    json data;
    // The member at fault, which the error text has to name.
    const char* error_part;
  };
  // Works on a copy, so base stays complete for the next case.
  auto without = [&](const char* key) {
    json d = base;
    d.erase(key);
    return d;
  };
  // Replaces the member's value in a copy; json v lets a case pass text, a number or null.
  auto with = [&](const char* key, json v) {
    json d = base;
    d[key] = std::move(v);
    return d;
  };
  // An optional member may be missing or null but not of the wrong type, hence the stop loss as
  // text. A required one such as symbol may not be null either.
  const Case cases[] = {
      {"no tier", without("tier"), "tier"},
      {"no confidence", without("confidence"), "confidence"},
      {"entry price as text", with("entry_price", "4.25"), "entry_price"},
      {"null symbol", with("symbol", nullptr), "symbol"},
      {"stop loss as text", with("stop_loss", "3"), "stop_loss"},
  };
  for (const auto& c : cases) {
    auto m = parse_pattern_server_message(json{{"type", "Pattern"}, {"data", c.data}}.dump());
    ASSERT_FALSE(m) << c.what;
    EXPECT_NE(m.error().find(c.error_part), std::string::npos) << c.what << ": " << m.error();
  }
  // An integer is a number like any other.
  auto m = parse_pattern_server_message(
      json{{"type", "Pattern"}, {"data", with("entry_price", 4)}}.dump());
  ASSERT_TRUE(m) << m.error();
  // The integer 4 comes out as the floating-point 4.0, while the text "4.25" above was refused:
  // numbers are converted, strings are not.
  EXPECT_EQ(std::get<PatternAlertMessage>(*m).entry_price, 4.0);
}

TEST(NewsMessages, ArticleWithoutOptionalMembersHasEmptySymbolsAndNulls) {
  auto m = parse_news_server_message(
      R"({"type":"Article","data":{"article_id":"n1","source":"wire","headline":"H",)"
      R"("timestamp":"2024-03-05T14:30:00Z"}})");
  // The text below shows that created_at is written last, after timestamp, and that missing
  // symbols become an empty list where the other missing members become null.
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(ostrane_core::dump_json(to_json(std::get<NewsArticleMessage>(*m))),
            R"({"article_id":"n1","source":"wire","symbols":[],"headline":"H","summary":null,)"
            R"("url":null,"author":null,"timestamp":"2024-03-05T14:30:00Z","created_at":null})");
}

TEST(NewsMessages, FullArticleRoundTrips) {
  // Members in declared order, so the text written is the text read.
  const std::string data =
      R"({"article_id":"n2","source":"wire","symbols":["A","B"],"headline":"H","summary":"S",)"
      R"("url":"https://x.example/a","author":"Q","timestamp":"not a date",)"
      R"("created_at":"2024-03-05T14:29:00Z"})";
  // The record is spliced in as text, so data itself can be compared with the output, byte for
  // byte. Its timestamp "not a date" must come through as well: times are carried as text and not
  // checked.
  auto m = parse_news_server_message(R"({"type":"Article","data":)" + data + "}");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(ostrane_core::dump_json(to_json(std::get<NewsArticleMessage>(*m))), data);
}

TEST(NewsMessages, MissingHeadlineOrNullSymbolsIsRefused) {
  EXPECT_FALSE(parse_news_server_message(
      R"({"type":"Article","data":{"article_id":"n1","source":"s","timestamp":"t"}})"));
  // Missing symbols are accepted as an empty list, but an explicit null is refused, unlike the
  // optional members of a pattern, where null and missing mean the same.
  EXPECT_FALSE(parse_news_server_message(
      R"({"type":"Article","data":{"article_id":"n1","source":"s","headline":"h",)"
      R"("timestamp":"t","symbols":null}})"));
}

TEST(SideMessages, StatusPingAndBrokenMessages) {
  // Status and Ping are read by both parsers: here the news one, below the pattern one.
  auto status = parse_news_server_message(R"({"type":"Status","data":{"connected":false}})");
  ASSERT_TRUE(status) << status.error();
  EXPECT_FALSE(std::get<SideStatus>(*status).connected);

  // A ping needs no data, whereas a Status without data is among the broken messages below.
  for (const char* ping : {R"({"type":"Ping"})", R"({"type":"Ping","data":null})"}) {
    auto p = parse_pattern_server_message(ping);
    ASSERT_TRUE(p) << ping;
    EXPECT_TRUE(std::holds_alternative<SidePing>(*p));
  }
  EXPECT_EQ(kSidePongText, R"({"type":"Pong"})");
  // The braces, the colon and the two quoted words of six characters each make 15, so no
  // terminating zero is counted into what is sent.
  EXPECT_EQ(kSidePongText.size(), 15u);

  struct Bad {
    const char* text;
    const char* error_part;
  };
  // These go through the pattern parser. The second differs from a valid kind only in its small p,
  // so kinds are matched with regard to case; the Status cases go wrong at the data, at its member
  // and at the member's type.
  const Bad bad[] = {
      {R"({"type":"Article","data":{}})", "Pattern"},  // the news kind on the pattern feed
      {R"({"type":"pattern","data":{}})", "unknown variant"},
      {R"({"data":{}})", "type"},
      {R"({"type":"Status","data":{}})", "connected"},
      {R"({"type":"Status"})", "data"},
      {R"({"type":"Status","data":{"connected":"yes"}})", "connected"},
      {R"({"type":"Ping","type":"Ping"})", ""},  // a member twice
      {R"(["Ping"])", ""},
      {"not json", ""},
  };
  for (const auto& b : bad) {
    auto m = parse_pattern_server_message(b.text);
    ASSERT_FALSE(m) << b.text;
    EXPECT_NE(m.error().find(b.error_part), std::string::npos) << b.text << ": " << m.error();
  }
}

}  // namespace
}  // namespace ostrane_gui
