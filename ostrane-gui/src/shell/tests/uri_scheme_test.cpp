// The page scheme's answers, against the page files really bundled into the program.

#include "uri_scheme.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>

namespace {

using ostrane_gui::shell::mime_type_for;
using ostrane_gui::shell::resolve_page_request;

// `mime` is compared only when `status` is 200; the other rows leave it empty.
struct RequestCase {
  const char* host;
  const char* path;
  int status;
  const char* mime;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RequestCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const RequestCase& c, std::ostream* os) {
  *os << c.host << " " << c.path;
}

class PageRequest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(PageRequest, AnswersWithStatusAndType) {
  const auto& c = GetParam();
  auto response = resolve_page_request(c.host, c.path);
  EXPECT_EQ(response.status, c.status) << c.host << " " << c.path;
  // A 200 must carry a type and a non-empty body; any other status must have no body at all.
  if (c.status == 200) {
    EXPECT_EQ(response.mime_type, c.mime);
    ASSERT_TRUE(response.body);
    EXPECT_GT(g_bytes_get_size(response.body.get()), 0u);
  } else {
    EXPECT_FALSE(response.body);
  }
}

// Escapes are decoded before the path is judged: "/bridge%2Ejs" finds bridge.js, while
// "/%2e%2e/index.html" and "..%2F" are refused like a plain "..". A broken escape such as "%zz", a
// "." segment and a trailing slash give 404 too, rather than being tidied into a valid path. The
// package files must not be reachable through the scheme.
INSTANTIATE_TEST_SUITE_P(
    Cases, PageRequest,
    ::testing::Values(
        RequestCase{"app", "/", 200, "text/html"},
        RequestCase{"app", "/index.html", 200, "text/html"},
        RequestCase{"app", "/bridge.js", 200, "text/javascript"},
        RequestCase{"app", "/bridge%2Ejs", 200, "text/javascript"},
        RequestCase{"app", "/missing.js", 404, ""}, RequestCase{"other", "/index.html", 404, ""},
        RequestCase{"", "/index.html", 404, ""}, RequestCase{"app", "/../index.html", 404, ""},
        RequestCase{"app", "/%2e%2e/index.html", 404, ""},
        RequestCase{"app", "/flags/..%2Findex.html", 404, ""},
        RequestCase{"app", "/./index.html", 404, ""}, RequestCase{"app", "/index.html/", 404, ""},
        RequestCase{"app", "/%zz", 404, ""}, RequestCase{"app", "/package.json", 404, ""},
        RequestCase{"app", "/package-lock.json", 404, ""},
        RequestCase{"app", "/node_modules/dompurify/package.json", 404, ""}));

// The bundle is compressed; what the scheme serves must be the file byte for byte.
TEST(PageRequest, ServesTheFileUncompressed) {
  // Read in binary mode from the source tree, so the comparison sees the exact bytes of the file.
  std::ifstream in(std::string(OSTRANE_SOURCE_DIR) + "/ostrane-gui/ui/bridge.js", std::ios::binary);
  ASSERT_TRUE(in);
  std::stringstream expected;
  expected << in.rdbuf();
  auto response = resolve_page_request("app", "/bridge.js");
  ASSERT_TRUE(response.body);
  gsize size = 0;
  auto* data = static_cast<const char*>(g_bytes_get_data(response.body.get(), &size));
  // Built with the explicit size, because the bytes are not null-terminated.
  EXPECT_EQ(std::string(data, size), expected.str());
}

TEST(MimeType, ByExtension) {
  // "icon.PNG" shows that case is ignored. Only what follows the last dot of the file name counts:
  // "archive.tar.xz" is looked up as xz, and the dot in "dir.v2/file" belongs to the directory, so
  // both get the fallback type.
  const std::pair<const char*, const char*> cases[] = {
      {"index.html", "text/html"},
      {"styles.css", "text/css"},
      {"main.js", "text/javascript"},
      {"lib/mod.mjs", "text/javascript"},
      {"flags/us.svg", "image/svg+xml"},
      {"icon.PNG", "image/png"},
      {"data.json", "application/json"},
      {"font.woff2", "font/woff2"},
      {"README", "application/octet-stream"},
      {"archive.tar.xz", "application/octet-stream"},
      {"dir.v2/file", "application/octet-stream"},
  };
  for (const auto& [path, mime] : cases) EXPECT_EQ(mime_type_for(path), mime) << path;
}

TEST(PageUrl, OnlyPageAddressesCount) {
  using ostrane_gui::shell::is_page_url;
  using ostrane_gui::shell::page_url;
  EXPECT_EQ(page_url("index.html"), "ostrane://app/index.html");
  EXPECT_TRUE(is_page_url("ostrane://app/index.html"));
  EXPECT_FALSE(is_page_url("ostrane://other/index.html"));
  // "application" begins with "app", so a prefix check that left out the slash after the host
  // would wrongly accept this.
  EXPECT_FALSE(is_page_url("ostrane://application/index.html"));
  EXPECT_FALSE(is_page_url("https://app/index.html"));
  EXPECT_FALSE(is_page_url("about:blank"));
}

TEST(WebAddress, OnlyHttpAndHttpsGoToTheBrowser) {
  using ostrane_gui::shell::is_web_address;
  const std::pair<const char*, bool> cases[] = {
      {"https://news.example/a?b=1", true},
      {"http://news.example/", true},
      {"HTTPS://news.example/", true},
      {"https://", false},
      {"javascript:alert(1)", false},
      {"data:text/html,<b>x</b>", false},
      {"file:///etc/passwd", false},
      {"ostrane://app/index.html", false},
      {"ftp://files.example/", false},
      {" https://news.example/", false},
      {"https://news.example/a b", false},
      {"https://news.example/\n", false},
      {"https://news.example/\x01", false},
      {"--help", false},
      {"", false},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(is_web_address(url), want) << url;
}

}  // namespace
