/*
 * Reads strict JSON into value trees, writes trees back as text, and converts date-times to and
 * from RFC 3339. A parse drives the library's SAX parser with a position-tracking iterator and a
 * tree builder, so that a repeated member can be reported by line and column. Writers append to a
 * string the caller owns, and one set of templates serves both the sorted and the
 * insertion-ordered value type. Non-finite numbers are written as null, since JSON cannot express
 * them. Parsing and typed reads report failure through Result.
 */
#include "ostrane_core/json_util.hpp"
#include "ostrane_core/utf8.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

namespace ostrane_core {

namespace {

using nlohmann::json;

// ---------------------------------------------------------------------------------------
// Strict parsing

// An input iterator over the text that remembers the last character the lexer took, so
// that an error found by the DOM builder (a duplicate member) can name its position.
class TrackingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator() = default;
  // The lexer copies its iterators freely, so the position lives outside them: every copy writes
  // through the same last pointer, which must outlive the parse.
  TrackingIterator(const char* p, const char** last) : p_(p), last_(last) {}
  // Reading, not advancing, records the position. The stored pointer therefore stays on the
  // character taken last, even after the iterator has moved past it.
  reference operator*() const {
    *last_ = p_;
    return *p_;
  }
  TrackingIterator& operator++() {
    ++p_;
    return *this;
  }
  TrackingIterator operator++(int) {
    auto copy = *this;
    ++p_;
    return copy;
  }
  friend bool operator==(const TrackingIterator& a, const TrackingIterator& b) {
    return a.p_ == b.p_;
  }
  friend bool operator!=(const TrackingIterator& a, const TrackingIterator& b) {
    return a.p_ != b.p_;
  }

 private:
  const char* p_ = nullptr;
  const char** last_ = nullptr;
};

// Builds the value like nlohmann's own DOM parser, but refuses a member name that the
// enclosing object already has.
class StrictDomBuilder {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  // Returning false from one of these callbacks stops the parse. The scalar ones return true,
  // since place hands back the address of the value it stored.
  bool null() { return place(nullptr) != nullptr; }
  bool boolean(bool v) { return place(v) != nullptr; }
  bool number_integer(number_integer_t v) { return place(v) != nullptr; }
  bool number_unsigned(number_unsigned_t v) { return place(v) != nullptr; }
  bool number_float(number_float_t v, const string_t&) { return place(v) != nullptr; }
  // The lexer's string buffer may be moved from, which saves a copy of each string value.
  bool string(string_t& v) { return place(std::move(v)) != nullptr; }
  bool binary(binary_t& v) { return place(json::binary(std::move(v))) != nullptr; }

  bool start_object(std::size_t) {
    // The address stays good while the container is open. An array can relocate its elements only
    // when it gains another one, and by then the child that was open inside it has been popped.
    stack_.push_back(place(json::value_t::object));
    return true;
  }
  bool key(string_t& k) {
    auto& members = stack_.back()->get_ref<json::object_t&>();
    auto [it, inserted] = members.try_emplace(std::move(k));
    if (!inserted) {
      duplicate_ = it->first;
      return false;
    }
    // The new member holds null until the next value callback fills it through this pointer. The
    // object is a std::map, whose nodes do not move.
    member_ = &it->second;
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    stack_.push_back(place(json::value_t::array));
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = e.what();
    // Drop the library's "[json.exception.parse_error.101] " prefix.
    if (!error_.empty() && error_.front() == '[') {
      const auto close = error_.find("] ");
      if (close != std::string::npos) error_.erase(0, close + 2);
    }
    return false;
  }

  json& root() { return root_; }
  const std::string& error() const { return error_; }
  const std::optional<std::string>& duplicate() const { return duplicate_; }

 private:
  // Stores a value where the grammar stands now: as the root when no container is open, at the end
  // of an open array, or in the member that key has just made. The returned address is what
  // start_object and start_array push.
  template <class V>
  json* place(V&& v) {
    if (stack_.empty()) {
      root_ = json(std::forward<V>(v));
      return &root_;
    }
    json* top = stack_.back();
    if (top->is_array()) {
      auto& items = top->get_ref<json::array_t&>();
      items.emplace_back(std::forward<V>(v));
      return &items.back();
    }
    *member_ = json(std::forward<V>(v));
    return member_;
  }

  json root_;
  // Open containers, outermost first, as pointers into root_. The root must not be moved before
  // the parse is over.
  std::vector<json*> stack_;
  // A single pointer is enough although objects nest, because a value follows its key directly and
  // the next key sets the pointer again.
  json* member_ = nullptr;
  std::string error_;
  // Set when key refuses a name. The parser then stops without calling parse_error, so error_
  // stays empty in that case.
  std::optional<std::string> duplicate_;
};

std::string position_text(std::string_view text, const char* at) {
  std::size_t line = 1, column = 1;
  for (const char* p = text.data(); p < at; ++p) {
    if (*p == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// ---------------------------------------------------------------------------------------
// Writing

constexpr char kHex[] = "0123456789abcdef";

// Appends s as a quoted JSON string and accepts arbitrary bytes, since those utf8_decode refuses
// are replaced. Well-formed non-ASCII text is copied as it is, not escaped.
void write_string(std::string& out, std::string_view s) {
  out.push_back('"');
  // Bytes that need nothing are copied in runs, not one by one.
  std::size_t run = 0;
  std::size_t i = 0;
  // Bytes from run up to i are accepted but not yet copied. Whoever writes something else must
  // call this first and then set run past the byte it replaced.
  const auto copy_run = [&] { out.append(s.data() + run, i - run); };
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      char32_t cp = 0;
      // Only the length matters here; a length of zero means that no valid sequence starts at i.
      const std::size_t len = utf8_decode(s, i, cp);
      if (len != 0) {
        i += len;
        continue;
      }
      copy_run();
      out += "\xEF\xBF\xBD";  // U+FFFD
      // Advances by one byte, so two refused bytes in a row give two replacement characters.
      run = ++i;
      continue;
    }
    copy_run();
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
    run = ++i;
  }
  // Copies the tail. A string with nothing to escape is written by this one append.
  copy_run();
  out.push_back('"');
}

// Uses the shortest text that reads back as the same double.
void write_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, d);
  const std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
  out += text;
  // Keeps a whole number recognisable as a float when it is read again: 2 becomes 2.0, while 1e+30
  // already has an exponent and is left alone.
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

template <class T>
void write_integer(std::string& out, T v) {
  // The longest 64-bit integer takes 20 characters with its sign, so the conversion cannot run out
  // of room and its error code needs no check.
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Everything but arrays and objects.
template <class J>
void write_scalar(std::string& out, const J& v) {
  switch (v.type()) {
    case json::value_t::null:
    case json::value_t::discarded:
      out += "null";
      break;
    case json::value_t::boolean:
      out += v.template get<bool>() ? "true" : "false";
      break;
    case json::value_t::number_integer:
      write_integer(out, v.template get<std::int64_t>());
      break;
    // Kept apart from the signed case so that values above the signed maximum, such as
    // 18446744073709551615, are not turned negative.
    case json::value_t::number_unsigned:
      write_integer(out, v.template get<std::uint64_t>());
      break;
    case json::value_t::number_float:
      write_double(out, v.template get<double>());
      break;
    case json::value_t::string:
      write_string(out, v.template get_ref<const typename J::string_t&>());
      break;
    case json::value_t::binary: {
      // Written as nlohmann does: an object with the bytes and the subtype.
      const auto& b = v.get_binary();
      // The bytes 1 and 2 without a subtype give {"bytes":[1,2],"subtype":null}.
      out += "{\"bytes\":[";
      for (std::size_t i = 0; i < b.size(); ++i) {
        if (i) out.push_back(',');
        write_integer(out, static_cast<unsigned>(b[i]));
      }
      out += "],\"subtype\":";
      if (b.has_subtype())
        write_integer(out, static_cast<std::uint64_t>(b.subtype()));
      else
        out += "null";
      out.push_back('}');
      break;
    }
    default:
      out += "null";
  }
}

// Iterative so that deeply nested values cannot exhaust the stack.
template <class J>
void write_compact(std::string& out, const J& root) {
  // One container in progress: the next child to write, and whether a comma has to precede it.
  struct Frame {
    const J* value;
    typename J::const_iterator it;
    bool first;
  };
  std::vector<Frame> stack;
  // Writes a scalar completely, but for a container only the opening bracket. The loop below
  // writes the children and the closing bracket when the new frame comes to the top.
  auto open = [&](const J& v) {
    if (v.is_object() || v.is_array()) {
      out.push_back(v.is_object() ? '{' : '[');
      stack.push_back(Frame{&v, v.cbegin(), true});
    } else {
      write_scalar(out, v);
    }
  };
  open(root);
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.it == f.value->cend()) {
      out.push_back(f.value->is_object() ? '}' : ']');
      stack.pop_back();
      continue;
    }
    if (!f.first) out.push_back(',');
    f.first = false;
    // The frame is brought up to date before open is called, because a push can reallocate the
    // stack and leave f dangling. The local copy of the iterator remains usable.
    const auto it = f.it++;
    if (f.value->is_object()) {
      write_string(out, it.key());
      out.push_back(':');
    }
    open(*it);  // may invalidate f
  }
}

// Puts each top-level member on its own line, indented by two spaces, and writes its value
// compactly however deep it is. Arrays, scalars and the empty object have no members to spread out
// and come out as in the compact form.
template <class J>
std::string dump_pretty(const J& value) {
  if (!value.is_object() || value.empty()) {
    std::string out;
    write_compact(out, value);
    return out;
  }
  std::string out = "{\n";
  bool first = true;
  for (auto it = value.cbegin(); it != value.cend(); ++it) {
    if (!first) out += ",\n";
    first = false;
    out += "  ";
    write_string(out, it.key());
    out += ": ";
    write_compact(out, *it);
  }
  out += "\n}";
  return out;
}

// ---------------------------------------------------------------------------------------
// Date-times

constexpr std::int64_t kSecondsPerDay = 86400;
// Whole seconds whose nanosecond count still fits a 64-bit signed integer.
constexpr std::int64_t kMaxSeconds = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
// The spare second at each end leaves room for the fraction: 9223372035 seconds plus 999999999
// nanoseconds is still below 9223372036854775807.
constexpr std::int64_t kMinSeconds = std::numeric_limits<std::int64_t>::min() / 1'000'000'000 + 1;

// Reads exactly count ASCII digits at pos, with no sign or space allowed. It checks the bounds
// itself and leaves out untouched on failure, so callers may probe past the end of the text.
bool digits(std::string_view s, std::size_t pos, std::size_t count, int& out) {
  if (pos + count > s.size()) return false;
  int v = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

// Rounds towards minus infinity, where plain division rounds towards zero. For -1 and 86400 the
// quotient 0 is lowered to -1, so the second before the epoch belongs to the day before it.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Pads with zeros to at least width and never cuts: 7 in width 2 gives 07. The value must not be
// negative, since a minus sign would land after the zeros.
void append_padded(std::string& out, std::int64_t v, int width) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  for (auto n = r.ptr - buf; n < width; ++n) out.push_back('0');
  out.append(buf, r.ptr);
}

}  // namespace

Result<nlohmann::json> parse_json_strict(std::string_view text) {
  StrictDomBuilder builder;
  const char* last = text.data();
  const TrackingIterator first(text.data(), &last);
  // Only compared against, never read; it shares last just to have the same type.
  const TrackingIterator end(text.data() + text.size(), &last);
  bool ok = false;
  try {
    // The two flags demand that nothing follows the value and that comments count as errors.
    ok = json::sax_parse(first, end, &builder, json::input_format_t::json, true, false);
  } catch (const std::exception& e) {
    return Error{e.what()};
  }
  if (ok) return std::move(builder.root());
  // Asked first because a refused member leaves no parser message behind; otherwise the caller
  // would get just the general text at the end.
  if (builder.duplicate())
    return Error{"duplicate field `" + *builder.duplicate() + "` at " + position_text(text, last)};
  if (!builder.error().empty()) return Error{builder.error()};
  return Error{"invalid JSON"};
}

void append_json_string(std::string& out, std::string_view text) {
  write_string(out, text);
}

void append_json_double(std::string& out, double value) {
  write_double(out, value);
}

void append_json_float32(std::string& out, float value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // Through the float's own shortest text, then written as that double: the same text as
  // float32_json gives.
  char buf[32];
  // For 0.1f the text is 0.1, which reads back as the double 0.1. Converting the float directly
  // would print 0.10000000149011612.
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  double d = 0;
  std::from_chars(buf, r.ptr, d);
  write_double(out, d);
}

void append_json_int(std::string& out, std::int64_t value) {
  write_integer(out, value);
}

void append_json_uint(std::string& out, std::uint64_t value) {
  write_integer(out, value);
}

// Members come out sorted by name, the order in which this value type stores them.
std::string dump_json(const nlohmann::json& value) {
  std::string out;
  write_compact(out, value);
  return out;
}

// Members keep the order in which they were inserted.
std::string dump_json_ordered(const nlohmann::ordered_json& value) {
  std::string out;
  write_compact(out, value);
  return out;
}

std::string dump_json_pretty(const nlohmann::json& value) {
  return dump_pretty(value);
}
std::string dump_json_pretty_ordered(const nlohmann::ordered_json& value) {
  return dump_pretty(value);
}

nlohmann::json float32_json(float value) {
  if (!std::isfinite(value)) return nullptr;
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  double d = 0;
  std::from_chars(buf, r.ptr, d);
  return d;
}

// Storing null instead of a NaN or an infinity keeps the value's type in step with what the writer
// would print for it.
nlohmann::json float64_json(double value) {
  if (!std::isfinite(value)) return nullptr;
  return value;
}

// Reads fixed columns up to the seconds, then an optional fraction and a required offset that must
// end the text. Lower-case t and z are accepted. The result keeps the instant and the offset
// apart, so formatting can show the original local time again.
Result<DateTime> parse_rfc3339(std::string_view s) {
  // Quotes at most 64 bytes of the input, which bounds the message for oversized text.
  const auto fail = [&](const char* why) {
    return Error{std::string("invalid RFC 3339 date-time \"") + std::string(s.substr(0, 64)) +
                 "\": " + why};
  };
  int year, month, day, hour, minute, second;
  if (!digits(s, 0, 4, year) || s.size() < 5 || s[4] != '-' || !digits(s, 5, 2, month) ||
      s.size() < 8 || s[7] != '-' || !digits(s, 8, 2, day))
    return fail("expected YYYY-MM-DD");
  if (s.size() < 11 || (s[10] != 'T' && s[10] != 't')) return fail("expected T after the date");
  if (!digits(s, 11, 2, hour) || s.size() < 14 || s[13] != ':' || !digits(s, 14, 2, minute) ||
      s.size() < 17 || s[16] != ':' || !digits(s, 17, 2, second))
    return fail("expected hh:mm:ss");
  const std::chrono::year_month_day ymd{std::chrono::year{year},
                                        std::chrono::month{static_cast<unsigned>(month)},
                                        std::chrono::day{static_cast<unsigned>(day)}};
  // Catches what the digit checks cannot, such as month 13 or 2023-02-29, before the date is
  // turned into a day count.
  if (!ymd.ok()) return fail("no such date");
  // A leap second is accepted and simply added, so 23:59:60 becomes 00:00:00 of the next day.
  if (hour > 23 || minute > 59 || second > 60) return fail("time out of range");

  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    // The value of the next digit in nanoseconds: .25 adds 200000000 and then 50000000. After nine
    // digits it reaches zero, so further digits are accepted but cut off, not rounded.
    std::int64_t scale = 100'000'000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      nanos += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return fail("expected digits after the decimal point");
  }

  int offset_minutes = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    const int sign = s[pos] == '-' ? -1 : 1;
    int oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !digits(s, pos + 4, 2, om))
      return fail("expected an offset +hh:mm or -hh:mm");
    if (oh > 23 || om > 59) return fail("offset out of range");
    // The sign covers hours and minutes alike: -05:30 is -330.
    offset_minutes = sign * (oh * 60 + om);
    pos += 6;
  } else {
    return fail("expected an offset (Z, +hh:mm or -hh:mm)");
  }
  if (pos != s.size()) return fail("unexpected text after the offset");

  const std::int64_t days = std::chrono::sys_days(ymd).time_since_epoch().count();
  const std::int64_t local_seconds =
      days * kSecondsPerDay + hour * 3600 + minute * 60 + static_cast<std::int64_t>(second);
  // A positive offset means local time is ahead, so it is subtracted: 12:00 at +02:00 is 10:00
  // UTC.
  const std::int64_t utc_seconds = local_seconds - offset_minutes * 60;
  // Must precede the multiplication below, which would overflow outside these limits.
  if (utc_seconds < kMinSeconds || utc_seconds > kMaxSeconds || local_seconds < kMinSeconds ||
      local_seconds > kMaxSeconds)
    return fail("outside the supported range of years 1677 to 2262");

  DateTime out;
  // The fraction counts forwards before 1970 too: half a second before the epoch is second -1 plus
  // 500000000 nanoseconds.
  out.utc = std::chrono::sys_time<std::chrono::nanoseconds>(
      std::chrono::nanoseconds(utc_seconds * 1'000'000'000 + nanos));
  out.offset = std::chrono::minutes(offset_minutes);
  return out;
}

std::string format_rfc3339(const DateTime& value) {
  std::string out;
  // The longest usual form: 19 characters to the seconds, 10 for the fraction and 6 for the
  // offset.
  out.reserve(35);
  append_rfc3339(out, value);
  return out;
}

void append_rfc3339(std::string& out, const DateTime& value) {
  using namespace std::chrono;
  const std::int64_t total = value.utc.time_since_epoch().count();
  // Rounding down keeps the fraction between 0 and 999999999 for instants before 1970: -500000000
  // splits into second -1 and 500000000.
  const std::int64_t utc_seconds = floor_div(total, 1'000'000'000);
  const std::int64_t nanos = total - utc_seconds * 1'000'000'000;
  const std::int64_t offset = value.offset.count();
  // Adds back the offset the parser took off, so the fields below show local time.
  const std::int64_t local_seconds = utc_seconds + offset * 60;
  const std::int64_t days = floor_div(local_seconds, kSecondsPerDay);
  const std::int64_t of_day = local_seconds - days * kSecondsPerDay;
  const year_month_day ymd{sys_days{std::chrono::days{days}}};

  append_padded(out, static_cast<int>(ymd.year()), 4);
  out.push_back('-');
  append_padded(out, static_cast<unsigned>(ymd.month()), 2);
  out.push_back('-');
  append_padded(out, static_cast<unsigned>(ymd.day()), 2);
  out.push_back('T');
  // of_day runs from 0 to 86399; 3661, for example, gives 01:01:01.
  append_padded(out, of_day / 3600, 2);
  out.push_back(':');
  append_padded(out, of_day / 60 % 60, 2);
  out.push_back(':');
  append_padded(out, of_day % 60, 2);
  // Uses the shortest of three, six or nine digits that loses nothing: 500000000 gives .500,
  // 250000 gives .000250 and 1500 gives .000001500.
  if (nanos != 0) {
    out.push_back('.');
    if (nanos % 1'000'000 == 0)
      append_padded(out, nanos / 1'000'000, 3);
    else if (nanos % 1000 == 0)
      append_padded(out, nanos / 1000, 6);
    else
      append_padded(out, nanos, 9);
  }
  // An offset of +00:00 or -00:00 read by the parser therefore comes back as Z.
  if (offset == 0) {
    out.push_back('Z');
  } else {
    // The sign is taken off first, as division and remainder of a negative number would both be
    // negative.
    const std::int64_t a = offset < 0 ? -offset : offset;
    out.push_back(offset < 0 ? '-' : '+');
    append_padded(out, a / 60, 2);
    out.push_back(':');
    append_padded(out, a % 60, 2);
  }
}

// Keeps the instant and changes just the offset it will be shown with.
DateTime to_utc(const DateTime& value) {
  return DateTime{value.utc, std::chrono::minutes(0)};
}

// The names are string literals, so the returned view stays valid after the value is gone.
std::string_view json_kind_name(const nlohmann::json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer";
    case json::value_t::number_float:
      return "floating number";
    case json::value_t::string:
      return "string";
    case json::value_t::array:
      return "array";
    case json::value_t::object:
      return "object";
    case json::value_t::binary:
      return "binary";
    default:
      return "discarded value";
  }
}

// Accepts both integer kinds as well as floats. Integers beyond 2^53 are rounded: 9007199254740993
// becomes 9007199254740992.
Result<double> json_double(const nlohmann::json& value) {
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (!std::isfinite(d)) return Error{"number out of range"};
    return d;
  }
  // Must come before the signed test, which the library also answers with true for unsigned
  // values; the largest of those would not fit a signed integer.
  if (value.is_number_unsigned()) return static_cast<double>(value.get<std::uint64_t>());
  if (value.is_number_integer()) return static_cast<double>(value.get<std::int64_t>());
  return Error{"invalid type: " + std::string(json_kind_name(value)) + ", expected a number"};
}

float narrow_to_float32(double d) {
  // Halfway between the largest float and the next power of two: from there on a
  // rounding conversion gives infinity. Done explicitly to stay clear of undefined casts.
  constexpr double kOverflow = 0x1.ffffffp127;
  // A NaN fails both comparisons and passes through the cast as a NaN.
  if (d >= kOverflow) return std::numeric_limits<float>::infinity();
  if (d <= -kOverflow) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

// A number too large for a float, such as 1e39, becomes infinity and is not an error.
Result<float> json_float32(const nlohmann::json& value) {
  auto d = json_double(value);
  if (!d) return Error{d.error()};
  return narrow_to_float32(*d);
}

Result<std::string> json_string(const nlohmann::json& value) {
  if (!value.is_string())
    return Error{"invalid type: " + std::string(json_kind_name(value)) + ", expected a string"};
  return value.get<std::string>();
}

// Nothing is coerced: 0, 1 and the string "true" are refused.
Result<bool> json_bool(const nlohmann::json& value) {
  if (!value.is_boolean())
    return Error{"invalid type: " + std::string(json_kind_name(value)) + ", expected a boolean"};
  return value.get<bool>();
}

}  // namespace ostrane_core
