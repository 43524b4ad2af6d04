// Replacing a file the user chose (an export): where a link points, what a read-only file
// keeps.
#include "settings/files.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace ostrane_gui {
namespace {

namespace fs = std::filesystem;

class UserFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("ostrane-files-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path dir_;
};

// A link chosen before its target exists stays a link, and its target is created.
TEST_F(UserFileTest, ALinkToAMissingTargetIsFollowedAndTheTargetCreated) {
  const auto target = dir_ / "later.csv";
  const auto link = dir_ / "to-later.csv";
  const auto chain = dir_ / "to-link.csv";
  fs::create_symlink(target.filename(), link);
  fs::create_symlink(link, chain);  // absolute, through the first link
  for (const auto& chosen : {link, chain}) {
    SCOPED_TRACE(chosen.string());
    ASSERT_TRUE(replace_user_file(chosen, "a,b\r\n"));
    EXPECT_TRUE(fs::is_symlink(link)) << "the link was replaced by a file";
    EXPECT_TRUE(fs::is_symlink(chain));
    EXPECT_EQ(read(target), "a,b\r\n");
    fs::remove(target);
  }
  const auto loop = dir_ / "loop.csv";
  fs::create_symlink(loop.filename(), loop);
  EXPECT_FALSE(replace_user_file(loop, "x"));
  EXPECT_TRUE(fs::is_symlink(loop));
}

// A file its owner made read-only is left as it is, with the reason (whoever runs it).
TEST_F(UserFileTest, AReadOnlyFileIsRefusedAndKept) {
  const auto locked = dir_ / "locked.csv";
  { std::ofstream(locked) << "old"; }
  fs::permissions(locked, fs::perms::owner_read | fs::perms::group_read);
  auto refused = replace_user_file(locked, "new");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the file is read-only");
  EXPECT_EQ(read(locked), "old");
  EXPECT_EQ(fs::status(locked).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::group_read);

  const auto writable = dir_ / "writable.csv";
  { std::ofstream(writable) << "old"; }
  ASSERT_TRUE(replace_user_file(writable, "new"));
  EXPECT_EQ(read(writable), "new");
}

}  // namespace
}  // namespace ostrane_gui
