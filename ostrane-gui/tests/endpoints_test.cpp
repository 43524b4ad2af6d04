/*
 * Pins down, as exact strings, how server addresses are built from the settings: the default host,
 * the WebSocket address derived from an API base, the key added to it and the key taken out again
 * for logs. The cases feed one another in that order, since a derived address is what gets the key
 * and the keyed address is what gets redacted. No connection is opened and no state is shared, so
 * the tests can run in any order.
 */
#include "settings/endpoints.hpp"

#include <gtest/gtest.h>

#include "settings/settings.hpp"

namespace ostrane_gui {
namespace {

TEST(Endpoints, BuiltInsUseTheDefaultHost) {
  EXPECT_EQ(built_in_api_url(), "https://" + default_server_host());
  EXPECT_EQ(default_quic_url(), "quic://" + default_server_host() + ":4433");
  // Freshly constructed settings carry no API address, which is the one state here that selects
  // the built-in one.
  RuntimeSettings s;
  EXPECT_EQ(api_url_or_default(s), built_in_api_url());
  s.api_url = "";
  EXPECT_EQ(api_url_or_default(s), "");  // an empty text is used as it is
  // The trailing slash survives this step; derive_ws_url is what strips it.
  s.api_url = "http://h:1/";
  EXPECT_EQ(api_url_or_default(s), "http://h:1/");
}

TEST(Endpoints, DeriveWsUrl) {
  struct Case {
    const char* base;
    std::string_view path;
    const char* expected;
  };
  const Case cases[] = {
      {"https://host/", kNewsWsPath, "wss://host/api/ws/news"},
      {"https://host//", kNewsWsPath, "wss://host/api/ws/news"},
      {"http://host:8080", kAlertsWsPath, "ws://host:8080/api/ws/alerts"},
      {"https://host/prefix", kPatternsWsPath, "wss://host/prefix/api/ws/patterns"},
      {"HTTPS://host", kAlertsWsPath, "HTTPS://host/api/ws/alerts"},
      {"ftp://host/", kAlertsWsPath, "ftp://host/api/ws/alerts"},
      {"host", kAlertsWsPath, "host/api/ws/alerts"},
      {"", kAlertsWsPath, "/api/ws/alerts"},
      {"///", kNewsWsPath, "/api/ws/news"},
      // Every occurrence is replaced, wherever it stands.
      {"http://a/?next=https://b", kAlertsWsPath, "ws://a/?next=wss://b/api/ws/alerts"},
  };
  for (const auto& c : cases) EXPECT_EQ(derive_ws_url(c.base, c.path), c.expected) << c.base;
}

TEST(Endpoints, BuildWsUrlWithAuth) {
  struct Case {
    const char* url;
    std::optional<std::string> key;
    const char* expected;
  };
  // The separator depends on whether the address already has a query. Escaping works byte by byte,
  // so the two UTF-8 bytes C3 A9 become "%C3%A9". An empty key and a missing one both add nothing,
  // not even "api_key=".
  const Case cases[] = {
      {"wss://host/api/ws/alerts", "abcXYZ019", "wss://host/api/ws/alerts?api_key=abcXYZ019"},
      {"wss://host/path?x=1", "k", "wss://host/path?x=1&api_key=k"},
      {"wss://h/a", "a b&c#d", "wss://h/a?api_key=a%20b%26c%23d"},
      {"wss://h/a", "-._~+/=%", "wss://h/a?api_key=-._~%2B%2F%3D%25"},
      {"wss://h/a", "\xC3\xA9", "wss://h/a?api_key=%C3%A9"},
      {"wss://h/a", "", "wss://h/a"},
      {"wss://h/a", std::nullopt, "wss://h/a"},
  };
  for (const auto& c : cases) EXPECT_EQ(build_ws_url_with_auth(c.url, c.key), c.expected) << c.url;
}

TEST(Endpoints, RedactRemovesOnlyTheKey) {
  struct Case {
    const char* url;
    const char* expected;
  };
  // Names must match whole, after percent-decoding. When no parameter is left the "?" goes too,
  // and a fragment is kept as it is.
  const Case cases[] = {
      {"wss://h/a?api_key=secret", "wss://h/a"},
      {"wss://h/a?x=1&api_key=secret", "wss://h/a?x=1"},
      {"wss://h/a?api_key=secret&x=1", "wss://h/a?x=1"},
      {"wss://h/a?x=1&api_key=s&y=2#frag", "wss://h/a?x=1&y=2#frag"},
      {"wss://h/a?api_key", "wss://h/a"},
      {"wss://h/a?api_key=1&api_key=2", "wss://h/a"},
      {"wss://h/a?my_api_key=1&api_keys=2", "wss://h/a?my_api_key=1&api_keys=2"},
      {"wss://h/a?api%5Fkey=secret&x=1", "wss://h/a?x=1"},  // the server decodes the name
      {"wss://h/a#api_key=1", "wss://h/a#api_key=1"},
      {"wss://h/a", "wss://h/a"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_url_for_log(c.url), c.expected) << c.url;

  // Ties the two functions together: with "&" left unescaped in the key, redaction would end there
  // and leave "c#r" in the log.
  const std::string with_key = build_ws_url_with_auth("wss://h/a?x=1", "s e&c#r");
  EXPECT_EQ(redact_url_for_log(with_key), "wss://h/a?x=1");
}

TEST(Endpoints, ReconnectMessagesFollowTheSettings) {
  RuntimeSettings s;
  s.api_url = "http://h:8080/";
  s.api_key = "k";
  s.protocol = "quic";
  s.quic_url = "quic://h:4433";
  // The key travels in its own field, not inside the address, and the WebSocket address is filled
  // in even when the protocol is "quic".
  EXPECT_EQ(reconnect_config(s),
            (ReconnectConfig{"ws://h:8080/api/ws/alerts", "k", "quic", "quic://h:4433"}));
  EXPECT_EQ(ws_reconnect_config(s, kPatternsWsPath),
            (WsReconnectConfig{"ws://h:8080/api/ws/patterns", "k"}));
  EXPECT_EQ(ws_reconnect_config(s, kNewsWsPath),
            (WsReconnectConfig{"ws://h:8080/api/ws/news", "k"}));
}

}  // namespace
}  // namespace ostrane_gui
