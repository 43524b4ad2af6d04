// Feeds arbitrary text to the alert-row and news-context readers. Whatever reads must
// write and read back to the same value, and the written text must be stable.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "ostrane_core/formatter.hpp"
#include "ostrane_core/json_util.hpp"

using namespace ostrane_core;

namespace {

// The abort is what makes the fuzzer count the input as a failure. The length goes with the text
// because a string_view need not end in a null byte.
[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "round trip failed: %s: %.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

// A non-finite 32-bit sentiment is written as null and so reads back as absent.
template <class T>
void drop_non_finite_sentiment(T& value) {
  if (value.news_sentiment && !std::isfinite(*value.news_sentiment)) value.news_sentiment.reset();
}

// Text the reader refuses passes at once; the property covers only text that reads.
void check_alert_row(std::string_view text) {
  auto first = parse_alert_row(text);
  if (!first) return;
  AlertRow expected = *first;
  drop_non_finite_sentiment(expected);
  // The untouched row is written, not `expected`, so the writer itself has to turn a non-finite
  // sentiment into null.
  const std::string written = dump_json(write_alert_row_ordered(*first));
  auto second = parse_alert_row(written);
  if (!second) fail(second.error().c_str(), written);
  if (!(*second == expected)) fail("alert row differs", written);
  // Equal rows must also give equal text, which catches a difference that the row's equality lets
  // through.
  if (dump_json(write_alert_row_ordered(*second)) != dump_json(write_alert_row_ordered(expected)))
    fail("alert row text", written);
  // The other writer's value goes straight to the reader, with no text in between, and must lose a
  // non-finite sentiment in the same way.
  auto from_value = read_alert_row(write_alert_row(*first));
  if (!from_value || !(*from_value == expected)) fail("alert row from value", written);
}

// The same steps as for an alert row, without the pass through a value.
void check_news_context(std::string_view text) {
  auto first = parse_news_context(text);
  if (!first) return;
  NewsContext expected = *first;
  drop_non_finite_sentiment(expected);
  const std::string written = dump_json(write_news_context_ordered(*first));
  auto second = parse_news_context(written);
  if (!second) fail(second.error().c_str(), written);
  if (!(*second == expected)) fail("news context differs", written);
  if (dump_json(write_news_context_ordered(*second)) !=
      dump_json(write_news_context_ordered(expected)))
    fail("news context text", written);
}

void check_json(std::string_view text) {
  auto value = parse_json_strict(text);
  if (!value) return;
  const std::string written = dump_json(*value);
  auto again = parse_json_strict(written);
  if (!again) fail(again.error().c_str(), written);
  if (*again != *value) fail("json value differs", written);
  // The second text is held against the first written one, not the input, whose spacing may differ
  // from the writer's.
  if (dump_json(*again) != written) fail("json text", written);
}

// Only the parsed values are compared, so the written form may differ from the input.
void check_date_time(std::string_view text) {
  auto value = parse_rfc3339(text);
  if (!value) return;
  const std::string written = format_rfc3339(*value);
  auto again = parse_rfc3339(written);
  if (!again) fail(again.error().c_str(), written);
  if (!(*again == *value)) fail("date-time differs", written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The view borrows the fuzzer's buffer, which has no closing null and lasts only for this call.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_alert_row(text);
  check_news_context(text);
  check_json(text);
  // Inputs of up to 63 bytes reach the date-time check; the other checks run at any length.
  if (size < 64) check_date_time(text);
  return 0;
}
