// Reading the alert server's messages from recorded texts.

#include "ostrane_core/server_message.hpp"

#include <string>

#include <gtest/gtest.h>

#include "ostrane_core/alert_reader.hpp"
#include "ostrane_core/formatter.hpp"
#include "ostrane_core/json_util.hpp"

namespace ostrane_core {
namespace {

// A complete "Alert" data object as the server sends it (members directly in "data").
const std::string kRow =
    R"({"timestamp":"2026-03-02T09:31:05.250-05:00","bar_timestamp":"2026-03-02T09:31:00-05:00",)"
    R"("symbol":"QRVL","alert_type":"hod_break","alert_type_code":"H","alert_type_display":"HOD Break",)"
    R"("price":4.27,"move_amount":0.61,"move_percent":16.67,"volume":1843200,"volume_display":"1.8M",)"
    R"("volume_ratio":7.4,"tier":"A","tier_display":"A","details":"New high of day",)"
    R"("country":"US","float_display":"12.3M","float_shares":12345678,"short_percent":null,)"
    R"("reverse_split_date":null,"market_cap_display":"$52M","company_name":"Quarnvale Labs",)"
    R"("sector":null,"industry":null,"data_source":"live","recommendation":"TAKE",)"
    R"("confidence_score":0.82,"historical_win_rate":0.61,"sample_size":140,)"
    R"("reasoning":["volume 7x","fresh high"],"has_breaking_news":false,"server_only":42})";

// The same row without `reasoning` (a required member).
std::string row_without_reasoning() {
  std::string row = kRow;
  const std::string member = R"("reasoning":["volume 7x","fresh high"],)";
  // The member is matched with its trailing comma, so the rest stays valid JSON. It must be
  // spelled exactly as in kRow: if find() came up empty, erase would throw for a position outside
  // the string.
  row.erase(row.find(member), member.size());
  return row;
}

// The same row with a volume of 1843200.0 (a floating number where an integer belongs).
std::string with_fractional_volume() {
  std::string row = kRow;
  const std::string volume = R"("volume":1843200)";
  // Inserts right behind the last digit, before the comma, which gives 1843200.0: the same value,
  // but no longer written as an integer.
  row.insert(row.find(volume) + volume.size(), ".0");
  return row;
}

// Only the "data" object, without the envelope, so it serves both inside a message and as direct
// input to parse_news_context.
const std::string kNews =
    R"({"symbol":"QRVL","timestamp":"2026-03-02T14:30:00Z","has_breaking_news":true,)"
    R"("articles":[{"provider":"bz","article_id":"a-1","headline":"Quarnvale wins contract",)"
    R"("article_time":"2026-03-02T14:29:00Z","matched_keywords":["contract"]}],)"
    R"("lookback_minutes":30,"keywords":["contract"],"news_sentiment":0.5})";

// The first four must keep the order of the alternatives in ServerMessage::value, because kind_of
// casts the variant's index to this type. Error stands last, outside that range.
enum class Kind { Alert, NewsContext, Status, Ping, Error };

Kind kind_of(const Result<ServerMessage>& r) {
  // Failure is tested first, as a failed result has no value whose index could be asked for.
  if (!r) return Kind::Error;
  return static_cast<Kind>(r->value.index());
}

struct Case {
  // Becomes part of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  std::string name;
  std::string text;
  Kind kind;
  std::string error_part;  // for Kind::Error: a fragment the error text must hold
};

class ServerMessageTable : public ::testing::TestWithParam<Case> {};

TEST_P(ServerMessageTable, Reads) {
  const Case& c = GetParam();
  const auto result = parse_server_message(c.text);
  EXPECT_EQ(kind_of(result), c.kind) << (result ? "" : result.error());
  // The second condition keeps error() from being asked of a success; a case that wrongly succeeds
  // has already been reported by the kind check above.
  if (c.kind == Kind::Error && !result) {
    EXPECT_NE(result.error().find(c.error_part), std::string::npos) << result.error();
  }
  // Read in place, as the WebSocket consumer reads its receive buffer (spaces behind the
  // text): the same outcome and the same error.
  const std::string buffer = c.text + std::string(kJsonPadding, ' ');
  // The view covers the text alone, while the spaces behind it stay readable in the buffer. The
  // length must be that of the text, or the padding would count as part of the message.
  const auto in_place = parse_server_message_padded(std::string_view(buffer.data(), c.text.size()));
  EXPECT_EQ(kind_of(in_place), c.kind) << (in_place ? "" : in_place.error());
  if (!result && !in_place) EXPECT_EQ(in_place.error(), result.error());
}

// A message is accepted as an object with its members in either order or as an array of kind and
// data. Ping is the one kind that may go without data, and takes null as well, but refuses an
// object. Unknown extra members pass; a repeated "type" does not.
INSTANTIATE_TEST_SUITE_P(
    Recorded, ServerMessageTable,
    ::testing::Values(
        Case{"alert", R"({"type":"Alert","data":)" + kRow + "}", Kind::Alert, ""},
        Case{"alert_data_first", R"({"data":)" + kRow + R"(,"type":"Alert"})", Kind::Alert, ""},
        Case{"alert_extra_member", R"({"type":"Alert","seq":9,"data":)" + kRow + "}", Kind::Alert,
             ""},
        Case{"alert_as_array", R"(["Alert",)" + kRow + "]", Kind::Alert, ""},
        Case{"news", R"({"type":"NewsContext","data":)" + kNews + "}", Kind::NewsContext, ""},
        Case{"status_true", R"({"type":"Status","data":{"connected":true,"clients":3}})",
             Kind::Status, ""},
        Case{"ping_no_data", R"({"type":"Ping"})", Kind::Ping, ""},
        Case{"ping_null_data", R"({"type":"Ping","data":null})", Kind::Ping, ""},
        Case{"ping_as_array", R"(["Ping",null])", Kind::Ping, ""},
        Case{"alert_without_reasoning",
             R"({"type":"Alert","data":)" + row_without_reasoning() + "}", Kind::Error,
             "reasoning"},
        Case{"unknown_kind", R"({"type":"Heartbeat","data":{}})", Kind::Error, "Heartbeat"},
        Case{"kind_case_sensitive", R"({"type":"ping"})", Kind::Error, "ping"},
        Case{"pong_is_not_a_server_kind", R"({"type":"Pong"})", Kind::Error, "Pong"},
        Case{"missing_type", R"({"data":{"connected":true}})", Kind::Error, "type"},
        Case{"type_not_text", R"({"type":7,"data":null})", Kind::Error, "invalid type"},
        Case{"status_without_data", R"({"type":"Status"})", Kind::Error, "data"},
        Case{"status_without_connected", R"({"type":"Status","data":{"clients":3}})", Kind::Error,
             "connected"},
        Case{"status_connected_not_bool", R"({"type":"Status","data":{"connected":"yes"}})",
             Kind::Error, "invalid type"},
        Case{"ping_with_data", R"({"type":"Ping","data":{"n":1}})", Kind::Error, "Ping"},
        Case{"duplicate_type", R"({"type":"Ping","type":"Ping"})", Kind::Error, "type"},
        Case{"array_of_one", R"(["Ping"])", Kind::Error, "length"},
        Case{"not_json", R"({"type":"Ping")", Kind::Error, ""},
        Case{"plain_string", R"("Ping")", Kind::Error, "invalid type"}),
    [](const auto& info) { return info.param.name; });

TEST(ServerMessage, AlertCarriesTheRowAsTheRowReaderReadsIt) {
  const auto message = parse_server_message(R"({"type":"Alert","data":)" + kRow + "}");
  ASSERT_TRUE(message) << message.error();
  // The same object read without its envelope is the reference, so the comparison covers all that
  // row equality does without listing the members again.
  const auto expected = parse_alert_row(kRow);
  ASSERT_TRUE(expected) << expected.error();
  EXPECT_EQ(std::get<ServerMessage::Alert>(message->value).row, *expected);
  // Equality alone would also hold if both readers lost the same member; a literal value rules
  // that out for the symbol.
  EXPECT_EQ(std::get<ServerMessage::Alert>(message->value).row.symbol, "QRVL");
}

TEST(ServerMessage, NewsContextAndStatusCarryTheirContent) {
  // Uses the array form, where the table above has the object form for this kind.
  const auto news = parse_server_message(R"(["NewsContext",)" + kNews + "]");
  ASSERT_TRUE(news) << news.error();
  EXPECT_EQ(std::get<ServerMessage::NewsContext>(news->value).record, *parse_news_context(kNews));

  const auto down = parse_server_message(R"({"data":{"connected":false},"type":"Status"})");
  ASSERT_TRUE(down) << down.error();
  // The table checks only the kind. A false value shows that the flag is taken from the text, even
  // with "data" ahead of "type".
  EXPECT_FALSE(std::get<ServerMessage::Status>(down->value).connected);
}

// The tree-free reader takes the feed's ordinary messages itself, with the very row the
// strict tree reader gives, and declines whatever only the strict reader can judge.
TEST(ServerMessage, FastReaderTakesOrdinaryAlertsAndDeclinesTheRest) {
  // The reference route: parse the text into a tree, then read the message from it. It uses EXPECT
  // because ASSERT can't be used in a function that returns a value.
  const auto tree_row = [](const std::string& text) {
    auto value = parse_json_strict(text);
    EXPECT_TRUE(value) << value.error();
    auto message = read_server_message(*value);
    EXPECT_TRUE(message) << message.error();
    return std::get<ServerMessage::Alert>(message->value).row;
  };
  // Plain extra members before or behind "data" don't make the fast reader decline. The last text
  // puts an empty "reasoning" just behind the opening brace: the member is required, but its list
  // may be empty.
  const std::string taken[] = {
      R"({"type":"Alert","data":)" + kRow + "}",
      R"({"type":"Alert","seq":9,"note":null,"ok":true,"data":)" + kRow + R"(,"s":"x"})",
      R"(["Alert",)" + kRow + "]",
      R"({"type":"Alert","data":)" + row_without_reasoning().insert(1, R"("reasoning":[],)") + "}",
  };
  for (const auto& text : taken) {
    const auto fast = read_alert_message_fast(text);
    ASSERT_TRUE(fast.has_value()) << text;
    EXPECT_EQ(*fast, tree_row(text)) << text;
    const std::string buffer = text + std::string(kJsonPadding, ' ');
    // Compares the two optionals whole, so the padded variant must both take the text and give the
    // same row.
    EXPECT_EQ(read_alert_message_fast_padded(std::string_view(buffer.data(), text.size())), fast)
        << text;
  }
  // The row reader is also checked alone, without an envelope, against its tree-based counterpart.
  ASSERT_TRUE(read_alert_row_fast(kRow).has_value());
  EXPECT_EQ(*read_alert_row_fast(kRow), *read_alert_row(*parse_json_strict(kRow)));

  struct Declined {
    std::string name;
    std::string text;
    // Declining is no verdict on the message: where this is true the strict reader accepts what
    // the fast one passed over, and where it is false it refuses too.
    bool readable;  // by the strict reader
  };
  // The row without its opening brace, so that a case can put a member of its own in front:
  // {"symbol":"Y", followed by this tail holds the symbol twice.
  const std::string row_tail = kRow.substr(1);
  // The order matters in one place: the entry at index 3, the repeated row member, is picked out
  // again after the loop.
  const Declined declined[] = {
      {"data before type", R"({"data":)" + kRow + R"(,"type":"Alert"})", true},
      {"nested unknown member", R"({"type":"Alert","data":{"extra":{"k":1},)" + row_tail + "}",
       true},
      {"duplicate inside an unknown member",
       R"({"type":"Alert","data":{"extra":{"k":1,"k":2},)" + row_tail + "}", false},
      {"duplicate row member", R"({"type":"Alert","data":{"symbol":"Y",)" + row_tail + "}", false},
      {"duplicate unknown member", R"({"type":"Alert","data":{"x":1,"x":2,)" + row_tail + "}",
       false},
      {"duplicate type", R"({"type":"Alert","type":"Alert","data":)" + kRow + "}", false},
      {"raw newline between members", "{\"type\":\"Alert\",\n\"data\":" + kRow + "}", true},
      {"raw tab inside a text",
       R"({"type":"Alert","data":{"details2":"a)"
       "\t"
       R"(b",)" +
           row_tail + "}",
       false},
      {"text after the message", R"({"type":"Alert","data":)" + kRow + "} x", false},
      {"missing reasoning", R"({"type":"Alert","data":)" + row_without_reasoning() + "}", false},
      {"fraction in volume", R"({"type":"Alert","data":)" + with_fractional_volume() + "}", false},
      {"status", R"({"type":"Status","data":{"connected":true}})", true},
  };
  for (const auto& c : declined) {
    EXPECT_FALSE(read_alert_message_fast(c.text).has_value()) << c.name;
    const auto whole = parse_server_message(c.text);
    // parse_server_message must give the strict reader's answer for each declined text, so a
    // decline neither loses a valid message nor lets a bad one through.
    EXPECT_EQ(whole.ok(), c.readable) << c.name << ": " << (whole ? "" : whole.error());
  }
  // The declined duplicate still gets the strict reader's message with its position.
  const auto duplicate = parse_server_message(declined[3].text);
  ASSERT_FALSE(duplicate.ok());
  // The text stops before the column number, so the check doesn't depend on how long the row in
  // front of the second symbol is.
  EXPECT_NE(duplicate.error().find("duplicate field `symbol` at line 1, column "),
            std::string::npos)
      << duplicate.error();
}

TEST(ServerMessage, PongTextIsTheFifteenCharacterObject) {
  EXPECT_EQ(kPongText, R"({"type":"Pong"})");
  // One brace, six characters for "type" with its quotes, a colon, six for "Pong" and a brace make
  // 15, so there is no blank or line end in the text.
  EXPECT_EQ(kPongText.size(), 15u);
}

}  // namespace
}  // namespace ostrane_core
