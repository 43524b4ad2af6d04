// Addresses the program builds encode the same bytes under every locale. GTK sets the
// locale from the environment, and under an 8-bit one the C library counts bytes from
// 0x80 up as letters.

#include <cctype>
#include <clocale>
#include <string>

#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "ostrane_core/url.hpp"
#include "settings/endpoints.hpp"

namespace ostrane_gui {
namespace {

TEST(PercentEncoding, EveryAddressEncodesBytesAbove0x7FUnderALatin1Locale) {
  // scripts/setup.sh generates this locale.
  ASSERT_NE(std::setlocale(LC_ALL, "en_US.ISO-8859-1"), nullptr)
      << "the en_US.ISO-8859-1 locale is missing";
  ASSERT_TRUE(std::isalpha(0xE9)) << "the locale does not treat 0xE9 as a letter";

  const std::string value = "Ca\xE9-\xC0.b_c~\xFF";
  const std::string encoded = "Ca%E9-%C0.b_c~%FF";
  // Request paths and queries of the server queries.
  EXPECT_EQ(ostrane_core::percent_encode(value), encoded);
  // The key on a WebSocket URL.
  EXPECT_EQ(build_ws_url_with_auth("wss://h/api/ws/news", value),
            "wss://h/api/ws/news?api_key=" + encoded);
  // The chart page.
  EXPECT_EQ(tradingview_url(value), "https://www.tradingview.com/chart/?symbol=" + encoded);
  std::setlocale(LC_ALL, "C");
}

}  // namespace
}  // namespace ostrane_gui
