// The program's command line: --record, --replay FILE, --speed N, and what is refused.
#include "app/command_line.hpp"

#include "shared/version.hpp"

#include <gtest/gtest.h>

namespace ostrane_gui {
namespace {

// Checks the command-line parser through tables of argument lists, each paired with the fields or
// the exact error text it must give. Every list goes to parse_command_line without the program's
// name, and the result is either the options or a reason for refusing. The tests also pin the
// usage, help and version texts, and the clamping of speeds outside the replay's range.
TEST(CommandLine, ReadsTheOptionsItKnows) {
  struct Case {
    std::vector<std::string> args;
    bool record;
    std::optional<std::string> replay;
    double speed;
  };
  // A value may follow its option as the next argument or after an equals sign, and the options
  // may come in either order. --automation is accepted but changes none of the fields compared
  // here. The speed may use an exponent: "1e1" gives 10.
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
    // The path is turned into a string so that a missing file and a named one compare directly
    // with the table.
    EXPECT_EQ(got->replay ? std::optional<std::string>(got->replay->string()) : std::nullopt,
              c.replay);
    EXPECT_DOUBLE_EQ(got->speed, c.speed);
  }
}

TEST(CommandLine, RefusesWhatItDoesNotKnowOrCannotDo) {
  // "--replay" with nothing after it and "--replay=" with an empty value have different messages.
  // The whole speed text must be a finite number above zero, so "2x", "inf" and "nan" are refused
  // like "0". The last two cases hold valid options that are refused for their combination.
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

TEST(CommandLine, HelpAndVersionWinOverEverythingAfterThem) {
  struct Case {
    std::vector<std::string> args;
    bool help;
    bool version;
  };
  // Reading stops at the first --help or --version: the unknown --bogus and the speed of 0 behind
  // them raise no error, and of the two options the earlier one wins.
  const std::vector<Case> cases = {
      {{"--help"}, true, false},
      {{"-h"}, true, false},
      {{"--version"}, false, true},
      {{"--record", "--help", "--bogus"}, true, false},
      {{"--version", "--help"}, false, true},
      {{"--replay", "f", "--version", "--speed", "0"}, false, true},
  };
  for (const auto& c : cases) {
    auto got = parse_command_line(c.args);
    ASSERT_TRUE(got) << testing::PrintToString(c.args) << ": " << got.error();
    EXPECT_EQ(got->help, c.help) << testing::PrintToString(c.args);
    EXPECT_EQ(got->version, c.version) << testing::PrintToString(c.args);
  }
  // Help is a plain flag, so giving it a value is refused.
  EXPECT_FALSE(parse_command_line({"--help=yes"}));
  const auto text = usage_text("ostrane-gui");
  EXPECT_EQ(text.rfind(usage_line("ostrane-gui") + "\n", 0), 0u) << text;
  // The two spaces before and the one after match an option's own entry in the list, not its
  // mention in the usage line.
  for (const char* option : {"--record", "--replay FILE", "--speed N", "--help", "--version"})
    EXPECT_NE(text.find("  " + std::string(option) + " "), std::string::npos) << option;
  EXPECT_EQ(version_text(), "quarnvale Monitor " + std::string(kVersion) + "\n");
}

// A speed the replay cannot keep is clamped, and the clamp is said.
TEST(CommandLine, AnOutOfRangeSpeedIsClampedAndNoted) {
  struct Case {
    const char* text;
    double speed;
    bool noted;
  };
  // The limits 0.01 and 1000 belong to the range, so they pass without a notice. 1e-300 is tiny
  // but still positive, so it is raised to 0.01 and not refused as 0 is.
  const std::vector<Case> cases = {
      {"1e300", 1000.0, true}, {"1e-300", 0.01, true}, {"1000", 1000.0, false},
      {"0.01", 0.01, false},   {"3", 3.0, false},
  };
  for (const auto& c : cases) {
    auto got = parse_command_line({"--replay", "f", "--speed", c.text});
    ASSERT_TRUE(got) << c.text << ": " << got.error();
    EXPECT_DOUBLE_EQ(got->speed, c.speed) << c.text;
    EXPECT_EQ(got->notice.has_value(), c.noted) << c.text;
  }
  auto got = parse_command_line({"--replay", "f", "--speed", "1e300"});
  ASSERT_TRUE(got);
  // The notice quotes the speed as it was typed, then gives the one actually used.
  EXPECT_EQ(got->notice.value_or(""), "--speed 1e300 is out of range; replaying at 1000 times");
}

}  // namespace
}  // namespace ostrane_gui
