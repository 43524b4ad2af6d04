// The program's command line: --record, --replay FILE, --speed N, and what is refused.
#include "app/command_line.hpp"

#include <gtest/gtest.h>

namespace ostrane_gui {
namespace {

TEST(CommandLine, ReadsTheOptionsItKnows) {
  struct Case {
    std::vector<std::string> args;
    bool record;
    std::optional<std::string> replay;
    double speed;
  };
  const std::vector<Case> cases = {
      {{}, false, std::nullopt, 1.0},
      {{"--record"}, true, std::nullopt, 1.0},
      {{"--automation"}, false, std::nullopt, 1.0},
      {{"--replay", "a.jsonl.gz"}, false, "a.jsonl.gz", 1.0},
      {{"--replay=b.gz", "--speed", "20"}, false, "b.gz", 20.0},
      {{"--speed=0.5", "--replay", "c.gz"}, false, "c.gz", 0.5},
      {{"--automation", "--replay", "d.gz", "--speed", "1e1"}, false, "d.gz", 10.0},
  };
  for (const auto& c : cases) {
    auto got = parse_command_line(c.args);
    ASSERT_TRUE(got) << testing::PrintToString(c.args) << ": " << got.error();
    EXPECT_EQ(got->record, c.record);
    EXPECT_EQ(got->replay ? std::optional<std::string>(got->replay->string()) : std::nullopt,
              c.replay);
    EXPECT_DOUBLE_EQ(got->speed, c.speed);
  }
}

TEST(CommandLine, RefusesWhatItDoesNotKnowOrCannotDo) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"file.gz"}, "unknown option file.gz"},
      {{"--record=yes"}, "unknown option --record=yes"},
      {{"--replay"}, "option --replay needs a value"},
      {{"--replay="}, "option --replay needs a file"},
      {{"--replay", "f", "--speed"}, "option --speed needs a value"},
      {{"--replay", "f", "--speed", "0"}, "--speed must be a positive number, not \"0\""},
      {{"--replay", "f", "--speed", "-2"}, "--speed must be a positive number, not \"-2\""},
      {{"--replay", "f", "--speed", "fast"}, "--speed must be a positive number, not \"fast\""},
      {{"--replay", "f", "--speed", "inf"}, "--speed must be a positive number, not \"inf\""},
      {{"--replay", "f", "--speed", "nan"}, "--speed must be a positive number, not \"nan\""},
      {{"--replay", "f", "--speed", "2x"}, "--speed must be a positive number, not \"2x\""},
      {{"--speed", "2"}, "--speed goes with --replay"},
      {{"--record", "--replay", "f"}, "--record and --replay do not go together"},
  };
  for (const auto& [args, reason] : cases) {
    auto got = parse_command_line(args);
    ASSERT_FALSE(got) << testing::PrintToString(args);
    EXPECT_EQ(got.error(), reason);
  }
  EXPECT_EQ(usage_line("ostrane"), "usage: ostrane [--record] [--replay FILE [--speed N]]");
}

}  // namespace
}  // namespace ostrane_gui
