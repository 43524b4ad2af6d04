// Session recordings as --replay reads them: the header and message lines alone, and the
// whole input as the content of a compressed file. Reading never crashes or runs away;
// a message line that reads is written back as a line that reads to the same message.
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

#include "fuzz_common.hpp"
#include "ostrane_core/recording.hpp"

using namespace ostrane_core;
using ostrane_fuzz::fail;

namespace {

constexpr const char* kName = "recording_fuzz";

std::filesystem::path scratch() {
  static const std::filesystem::path file = [] {
    std::filesystem::path base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
    return base / ("ostrane-recording-fuzz-" + std::to_string(::getpid()) + ".jsonl.gz");
  }();
  return file;
}

void read_whole(std::string_view content) {
  const auto file = scratch();
  gzFile out = gzopen(file.c_str(), "wb1");
  if (!out) fail(kName, "cannot write the scratch file");
  if (!content.empty() && gzwrite(out, content.data(), static_cast<unsigned>(content.size())) <= 0)
    fail(kName, "cannot write the scratch file");
  gzclose(out);
  auto reader = RecordingReader::open(file);
  if (!reader) return;
  for (;;) {
    auto next = (*reader)->next();
    if (!next || !*next) break;
    if ((*next)->text.size() > kMaxFeedMessageBytes) fail(kName, "a message beyond the bound");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  spdlog::set_level(spdlog::level::off);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto header = parse_recording_header(input)) {
    auto again = parse_recording_header(recording_header_line(*header));
    if (!again || again->started != header->started) fail(kName, "header changed", input);
  }
  if (auto message = parse_recorded_message(input)) {
    const std::string line = recorded_message_line(*message);
    auto again = parse_recorded_message(std::string_view(line).substr(0, line.size() - 1));
    if (!again || again->at != message->at || again->feed != message->feed ||
        again->text != message->text)
      fail(kName, "message changed by a write and a read", input);
  }
  read_whole(input);
  return 0;
}
