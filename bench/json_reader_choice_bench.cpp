// The two tree-free JSON readers considered for the alert feed's hot path, on the feed's
// own "Alert" message: simdjson's on-demand API and Boost.JSON's parser with a handler.
// Each walks the whole message and takes every value out (strings copied, numbers
// converted, keys matched against the row's member names), which is the work a reader
// into AlertRow does; the tree reader that came before and the chosen reader itself run
// beside them. Prints Google Benchmark's figures; nothing is asserted.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>
#include <simdjson.h>
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/src.hpp>  // Boost.JSON header-only: no library to link

#include "ostrane_core/server_message.hpp"

namespace {

// A row with every member present, as a busy live feed sends it, inside its message.
const std::string kMessage =
    R"({"type":"Alert","data":{"timestamp":"2026-01-02T09:30:00.123-05:00",)"
    R"("bar_timestamp":"2026-01-02T09:29:00-05:00","symbol":"ABCD","alert_type":"hod_break",)"
    R"("alert_type_code":"H","alert_type_display":"HOD Break","price":3.21,"move_amount":0.42,)"
    R"("move_percent":15.05,"volume":1234567,"volume_display":"1.2M","volume_ratio":4.5,)"
    R"("tier":"A","tier_display":"A","details":"New high of day on rising volume",)"
    R"("country":"US","float_display":"12.3M","float_shares":12345678,"short_percent":7.25,)"
    R"("reverse_split_date":"2025-06-01T04:00:00Z","market_cap_display":"$40M",)"
    R"("company_name":"Abcd Therapeutics Inc.","sector":"Health","industry":"Biotech",)"
    R"("data_source":"live","recommendation":"TAKE","confidence_score":0.87,)"
    R"("historical_win_rate":0.61,"sample_size":140,"reasoning":["Volume surge","Fresh high"],)"
    R"("reversal_signals":["wick"],"breaking_news_keywords":["fda"],"has_breaking_news":true,)"
    R"("news_sentiment":0.3,"latest_news_ts":"2026-01-02T14:25:00Z",)"
    R"("news_headline":"Abcd wins approval for its lead candidate","subscription_type":"pro",)"
    R"("break_count":3,"acceleration_ratio":1.8,"break_velocity":0.5,"move_from_close":22.5,)"
    R"("session_volume":9876543210,"session_volume_display":"9876.5M",)"
    R"("vwap_distance_pct":-1.25}})";

// A name's position here is also its slot in Taken's arrays and its bit in Taken::seen, so
// "timestamp" is 0 and "vwap_distance_pct" is 43. The names follow the order in which kMessage
// sends them. Adding one means raising the 44 here and in Taken together, and seen has room for
// 64.
constexpr std::array<std::string_view, 44> kMembers = {"timestamp",
                                                       "bar_timestamp",
                                                       "symbol",
                                                       "alert_type",
                                                       "alert_type_code",
                                                       "alert_type_display",
                                                       "price",
                                                       "move_amount",
                                                       "move_percent",
                                                       "volume",
                                                       "volume_display",
                                                       "volume_ratio",
                                                       "tier",
                                                       "tier_display",
                                                       "details",
                                                       "country",
                                                       "float_display",
                                                       "float_shares",
                                                       "short_percent",
                                                       "reverse_split_date",
                                                       "market_cap_display",
                                                       "company_name",
                                                       "sector",
                                                       "industry",
                                                       "data_source",
                                                       "recommendation",
                                                       "confidence_score",
                                                       "historical_win_rate",
                                                       "sample_size",
                                                       "reasoning",
                                                       "reversal_signals",
                                                       "breaking_news_keywords",
                                                       "has_breaking_news",
                                                       "news_sentiment",
                                                       "latest_news_ts",
                                                       "news_headline",
                                                       "subscription_type",
                                                       "break_count",
                                                       "acceleration_ratio",
                                                       "break_velocity",
                                                       "move_from_close",
                                                       "session_volume",
                                                       "session_volume_display",
                                                       "vwap_distance_pct"};

// A plain scan from the front, shared by both hand-written walks so that key lookup costs them the
// same. With all 44 members present, one message takes 1 + 2 + ... + 44 = 990 comparisons.
int member_index(std::string_view key) {
  for (std::size_t i = 0; i < kMembers.size(); ++i)
    if (kMembers[i] == key) return static_cast<int>(i);
  // Both callers test for a negative result before they shift or index with it.
  return -1;
}

// What both walks fill: every string copied, every number converted.
struct Taken {
  // The strings outlive an iteration, so later messages are copied into capacity that is already
  // there. A list member has one slot, and each item overwrites the one before: slot 29,
  // "reasoning", ends as "Fresh high".
  std::array<std::string, 44> strings;
  // Booleans land here too, as 1 or 0.
  std::array<double, 44> numbers{};
  // Bit i is set once member i's key has been met, even if its value is null. kMessage sets the
  // low 44 bits.
  std::uint64_t seen = 0;
  // Items over all list members; for kMessage 2 + 1 + 1 = 4.
  std::size_t list_items = 0;
};

// Walks the message with nested forward loops. Values are read where they stand, so each key must
// be taken before its value and each value before the next member. The parser stays outside the
// loop so that its buffers are reused.
void BM_SimdjsonOnDemand(benchmark::State& state) {
  simdjson::ondemand::parser parser;
  // simdjson reads in wide blocks and needs spare bytes after the text. This copy provides them
  // and is made once, outside the timed loop, so its cost is not in the figure.
  const simdjson::padded_string padded(kMessage);
  Taken t;
  for (auto _ : state) {
    // Only the mask and the counter build on their old value; the string and number slots are
    // simply overwritten.
    t.seen = 0;
    t.list_items = 0;
    auto doc = parser.iterate(padded);
    for (auto field : doc.get_object()) {
      std::string_view key = field.unescaped_key().value();
      // The "type" value is left unread, and the iterator steps over it when the loop advances.
      if (key != "data") continue;
      for (auto member : field.value().get_object()) {
        const int i = member_index(member.unescaped_key().value());
        if (i < 0) continue;
        // The one must be 64 bits wide before the shift, since member indexes go up to 43 and an
        // int would be too narrow.
        t.seen |= std::uint64_t{1} << i;
        auto v = member.value();
        // Asking for the type only looks at the start of the value, so the getter in the chosen
        // case can still read it. Null and nested objects fall to the default and store nothing.
        switch (v.type().value()) {
          case simdjson::ondemand::json_type::string:
            // The view points into the parser's own buffer, which the next iterate call reuses;
            // the assignment makes the copy that lasts.
            t.strings[i] = std::string_view(v.get_string().value());
            break;
          case simdjson::ondemand::json_type::number:
            // Integers are read as doubles as well, matching the casts in WalkHandler. 9876543210
            // is far below 2^53 and stays exact.
            t.numbers[i] = v.get_double().value();
            break;
          case simdjson::ondemand::json_type::array:
            for (auto item : v.get_array()) {
              t.strings[i] = std::string_view(item.get_string().value());
              ++t.list_items;
            }
            break;
          case simdjson::ondemand::json_type::boolean:
            t.numbers[i] = v.get_bool().value();
            break;
          default:
            break;
        }
      }
    }
    // Makes the compiler treat t as used, so the stores above cannot be dropped as dead.
    benchmark::DoNotOptimize(t);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kMessage.size()));
}
BENCHMARK(BM_SimdjsonOnDemand);

// Boost.JSON's push parser: values arrive as calls, strings possibly in parts.
struct WalkHandler {
  // basic_parser requires these four limits from its handler and fails the parse when one is
  // exceeded.
  static constexpr std::size_t max_object_size = 1000;
  static constexpr std::size_t max_array_size = 1000;
  static constexpr std::size_t max_key_size = 1 << 16;
  static constexpr std::size_t max_string_size = 1 << 20;

  Taken* t = nullptr;
  // Counts open objects and arrays: 1 is the outer message, 2 the row's members, 3 the items of a
  // list member. Begin and end calls balance over a complete document, so it is back at 0 for the
  // next one.
  int depth = 0;
  // Set by each key at depth 2 and kept until the next, which is how the items of a list know
  // their member.
  int member = -1;
  // Shared by keys and strings, because one is always finished before the other starts.
  std::string part;

  // Returning true from a callback tells the parser to go on.
  bool on_document_begin(boost::system::error_code&) { return true; }
  bool on_document_end(boost::system::error_code&) { return true; }
  bool on_object_begin(boost::system::error_code&) { return ++depth, true; }
  bool on_object_end(std::size_t, boost::system::error_code&) { return --depth, true; }
  bool on_array_begin(boost::system::error_code&) { return ++depth, true; }
  bool on_array_end(std::size_t, boost::system::error_code&) { return --depth, true; }
  bool on_key_part(std::string_view s, std::size_t, boost::system::error_code&) {
    part.append(s);
    return true;
  }
  bool on_key(std::string_view s, std::size_t, boost::system::error_code&) {
    // Depth stands in for the name "data" that the other walk checks: the outer keys sit at depth
    // 1 and are passed over.
    if (depth == 2) {
      if (!part.empty()) {
        part.append(s);
        // From here s looks into part, so part may be cleared only after the lookup.
        s = part;
      }
      member = member_index(s);
      if (member >= 0) t->seen |= std::uint64_t{1} << member;
    }
    // Cleared at every depth, or the pieces of an ignored key would end up in front of the next
    // string.
    part.clear();
    return true;
  }
  bool on_string_part(std::string_view s, std::size_t, boost::system::error_code&) {
    part.append(s);
    return true;
  }
  bool on_string(std::string_view s, std::size_t, boost::system::error_code&) {
    // The depth test matters from the second message on: member still holds 43 from the last row
    // when "Alert" arrives at depth 1, and would otherwise send it to that slot.
    if (member >= 0 && depth >= 2) {
      if (!part.empty()) {
        part.append(s);
        s = part;
      }
      t->strings[member] = s;
      if (depth == 3) ++t->list_items;
    }
    part.clear();
    return true;
  }
  // The digits can be ignored, because the converted value follows in one of the three number
  // calls below.
  bool on_number_part(std::string_view, boost::system::error_code&) { return true; }
  // Whole numbers that fit a signed 64-bit integer come here, larger ones through on_uint64.
  // Numbers inside lists, at depth 3, are not stored.
  bool on_int64(std::int64_t v, std::string_view, boost::system::error_code&) {
    if (member >= 0 && depth == 2) t->numbers[member] = static_cast<double>(v);
    return true;
  }
  bool on_uint64(std::uint64_t v, std::string_view, boost::system::error_code&) {
    if (member >= 0 && depth == 2) t->numbers[member] = static_cast<double>(v);
    return true;
  }
  bool on_double(double v, std::string_view, boost::system::error_code&) {
    if (member >= 0 && depth == 2) t->numbers[member] = v;
    return true;
  }
  bool on_bool(bool v, boost::system::error_code&) {
    if (member >= 0 && depth == 2) t->numbers[member] = v;
    return true;
  }
  // The slot keeps its old content, while on_key has already set the seen bit, as in the other
  // walk.
  bool on_null(boost::system::error_code&) { return true; }
  bool on_comment_part(std::string_view, boost::system::error_code&) { return true; }
  bool on_comment(std::string_view, boost::system::error_code&) { return true; }
};

void BM_BoostJsonHandler(benchmark::State& state) {
  Taken t;
  boost::json::basic_parser<WalkHandler> parser(boost::json::parse_options{});
  // The parser builds its handler itself, so the target is set afterwards and before the first
  // write.
  parser.handler().t = &t;
  for (auto _ : state) {
    t.seen = 0;
    t.list_items = 0;
    // Readies the parser for a new document but leaves the handler's own fields as the last one
    // left them.
    parser.reset();
    boost::system::error_code ec;
    // The false says that no more input follows, so the end of this buffer is the end of the
    // document. The text is read from kMessage directly, with no padded copy.
    parser.write_some(false, kMessage.data(), kMessage.size(), ec);
    benchmark::DoNotOptimize(t);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kMessage.size()));
}
BENCHMARK(BM_BoostJsonHandler);

// The reader the consumers use: the message straight into a row.
void BM_ServerMessageReader(benchmark::State& state) {
  for (auto _ : state) {
    // The result is built and destroyed in each iteration, so unlike the two walks, which reuse
    // one Taken, this figure includes that cost.
    auto message = ostrane_core::parse_server_message(kMessage);
    benchmark::DoNotOptimize(message);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kMessage.size()));
}
BENCHMARK(BM_ServerMessageReader);

// The tree reader that came before: strict document tree, then the row from the tree.
void BM_TreeReader(benchmark::State& state) {
  for (auto _ : state) {
    // Both steps are timed, along with freeing the tree and the message.
    auto tree = ostrane_core::parse_json_strict(kMessage);
    auto message = ostrane_core::read_server_message(*tree);
    benchmark::DoNotOptimize(message);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kMessage.size()));
}
BENCHMARK(BM_TreeReader);

}  // namespace

BENCHMARK_MAIN();
