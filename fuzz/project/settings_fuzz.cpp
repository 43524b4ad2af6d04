// Settings text from a file or the page: reading must never crash, and a record that
// reads must survive being written and read again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "ostrane_core/json_util.hpp"
#include "settings/settings_record.hpp"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "settings_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = ostrane_gui::read_runtime_settings_text(text);
  if (!read) {
    if (read.error().empty()) fail("a refusal without a reason");
    return 0;
  }

  // Through the page's form: compact text.
  const auto written = ostrane_gui::write_runtime_settings(*read);
  const std::string compact = ostrane_core::dump_json(written);
  auto again = ostrane_gui::read_runtime_settings_text(compact);
  if (!again) fail("written record does not read back");
  if (!(*again == *read)) fail("record changed by a round trip");
  if (ostrane_core::dump_json(ostrane_gui::write_runtime_settings(*again)) != compact)
    fail("writing is not stable");

  // Through the file layout.
  auto file_text = ostrane_gui::settings_file_text(*read);
  if (!file_text) fail("file text not written");
  auto from_file = ostrane_gui::read_runtime_settings_text(*file_text);
  if (!from_file) fail("file text does not read back");
  if (!(*from_file == *read)) fail("record changed by the file layout");
  return 0;
}
