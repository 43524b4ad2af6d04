// Secret-store tests against a real Secret Service. They touch whatever session bus they
// are given, so they run only inside with-keyring.sh (see keyring.cmake), which sets
// OSTRANE_KEYRING_ENV; run anywhere else they skip.

#include <libsecret/secret.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "ostrane_core/log.hpp"
#include "settings/credentials.hpp"
#include "settings/settings.hpp"
#include "shared/profile.hpp"

namespace ostrane_gui {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

bool in_environment(const char* expected) {
  const char* env = std::getenv("OSTRANE_KEYRING_ENV");
  return env && std::string(env) == expected;
}

#define REQUIRE_ENVIRONMENT(name) \
  if (!in_environment(name)) GTEST_SKIP() << "run through with-keyring.sh (" name ")"

class LogCapture {
 public:
  explicit LogCapture(const std::string& module)
      : logger_(ostrane_core::logger(module)),
        sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_)) {
    sink_->set_pattern("%l %v");
    logger_->sinks().push_back(sink_);
  }
  ~LogCapture() { std::erase(logger_->sinks(), sink_); }
  std::string text() const { return stream_.str(); }

 private:
  std::ostringstream stream_;
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Looks the entry up by its two attributes only, as any other Secret Service client would.
std::optional<std::string> lookup_by_attributes(const std::string& service = keyring_service()) {
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(attributes, const_cast<char*>("username"), const_cast<char*>(kKeyringUser));
  GError* error = nullptr;
  gchar* secret = secret_password_lookupv_sync(nullptr, attributes, nullptr, &error);
  g_hash_table_unref(attributes);
  if (error) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
  }
  std::optional<std::string> out;
  if (secret) out = secret;
  secret_password_free(secret);
  return out;
}

const char* const kReadWarn = "warning Failed to read API key from keyring: ";

// ---------------------------------------------------------------------------------------
// A working Secret Service

TEST(SecretService, SetGetReplaceDelete) {
  REQUIRE_ENVIRONMENT("secret-service");
  LogCapture logs("ostrane_gui::credentials");
  EXPECT_EQ(keyring_get(), std::nullopt);  // no entry: absent, silently

  const std::string key = "k e y&#\xC3\xA9";
  ASSERT_TRUE(keyring_set(key));
  EXPECT_EQ(keyring_get(), key);
  EXPECT_EQ(lookup_by_attributes(), key);

  ASSERT_TRUE(keyring_set("second"));
  EXPECT_EQ(keyring_get(), "second");

  ASSERT_TRUE(keyring_delete());
  EXPECT_EQ(keyring_get(), std::nullopt);
  EXPECT_TRUE(keyring_delete());  // nothing to delete is not a failure
  EXPECT_EQ(logs.text(), "");
  EXPECT_EQ(logs.text().find("second"), std::string::npos);
}

// The demo runs as a profile: its key is an entry of its own, and saving it empty never
// deletes the key of the monitor without a profile.
TEST(SecretService, AProfileHasAnEntryOfItsOwn) {
  REQUIRE_ENVIRONMENT("secret-service");
  ASSERT_TRUE(keyring_set(OSTRANE_MARKER_KEY "-own"));
  setenv(kProfileVariable, "demo", 1);
  EXPECT_EQ(keyring_get(), std::nullopt);
  ASSERT_TRUE(keyring_set("demo key"));
  ASSERT_TRUE(keyring_delete());
  EXPECT_EQ(lookup_by_attributes("quarnvale-ostrane-gui-demo"), std::nullopt);
  unsetenv(kProfileVariable);
  EXPECT_EQ(keyring_get(), OSTRANE_MARKER_KEY "-own");
  EXPECT_EQ(lookup_by_attributes("quarnvale-ostrane-gui"), OSTRANE_MARKER_KEY "-own");
  ASSERT_TRUE(keyring_delete());
}

TEST(SecretService, ASecretThatIsNotUtf8IsNoKey) {
  REQUIRE_ENVIRONMENT("secret-service");
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "test.Binary";
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  SecretValue* value = secret_value_new("\xff\xfe", 2, "application/octet-stream");
  GError* error = nullptr;
  ASSERT_TRUE(secret_password_store_binary_sync(
      &schema, SECRET_COLLECTION_DEFAULT, "binary", value, nullptr, &error, "service",
      keyring_service().c_str(), "username", kKeyringUser, nullptr))
      << (error ? error->message : "");
  secret_value_unref(value);

  LogCapture logs("ostrane_gui::credentials");
  EXPECT_EQ(keyring_get(), std::nullopt);
  EXPECT_NE(logs.text().find(std::string(kReadWarn) + "the stored secret is not valid UTF-8"),
            std::string::npos)
      << logs.text();
  EXPECT_TRUE(keyring_delete());
}

TEST(SecretService, LoadMovesALegacyKeyOutOfTheFile) {
  REQUIRE_ENVIRONMENT("secret-service");
  const fs::path file = settings_path().value();
  fs::create_directories(file.parent_path());
  std::ofstream(file)
      << R"({"min_tier":"B","max_alerts":9,"audio_alerts":true,"api_key":")" OSTRANE_MARKER_KEY
         R"(-legacy"})";

  auto loaded = load();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->api_key, OSTRANE_MARKER_KEY "-legacy");
  EXPECT_EQ(keyring_get(), OSTRANE_MARKER_KEY "-legacy");
  auto on_disk = read_runtime_settings_text(read_file(file));
  ASSERT_TRUE(on_disk) << on_disk.error();
  EXPECT_EQ(on_disk->api_key, std::nullopt);
  EXPECT_EQ(read_file(file).find(OSTRANE_MARKER_KEY "-legacy"), std::string::npos);

  // The next start finds the key in the store only.
  loaded = load();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->api_key, OSTRANE_MARKER_KEY "-legacy");
  EXPECT_TRUE(keyring_delete());
}

// ---------------------------------------------------------------------------------------
// A session bus without a Secret Service

TEST(NoSecretService, ReadsNoKeyWithAWarning) {
  REQUIRE_ENVIRONMENT("no-service");
  LogCapture logs("ostrane_gui::credentials");
  const auto start = Clock::now();
  EXPECT_EQ(keyring_get(), std::nullopt);
  EXPECT_FALSE(keyring_set("k"));
  EXPECT_FALSE(keyring_delete());
  // An absent service is reported by the bus at once; the bound is only a backstop.
  EXPECT_LT(Clock::now() - start, 3 * (kKeyringTimeout + std::chrono::seconds(1)));
  EXPECT_NE(logs.text().find(kReadWarn), std::string::npos) << logs.text();
}

TEST(NoSecretService, LoadKeepsALegacyKeyThatCannotBeMoved) {
  REQUIRE_ENVIRONMENT("no-service");
  const fs::path file = settings_path().value();
  fs::create_directories(file.parent_path());
  const std::string text =
      R"({"min_tier":"B","max_alerts":9,"audio_alerts":true,"api_key":")" OSTRANE_MARKER_KEY
      R"(-legacy"})";
  std::ofstream(file) << text;
  auto loaded = load();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->api_key, OSTRANE_MARKER_KEY "-legacy");
  EXPECT_EQ(read_file(file), text);
}

// A stand-in Secret Service on a connection of its own that owns the service's name and
// answers calls as the test chooses (or not at all).
class FakeSecretService : public ::testing::Test {
 protected:
  void own_the_service_name() {
    if (!in_environment("no-service")) GTEST_SKIP() << "run through with-keyring.sh (no-service)";
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_TRUE(address) << error->message;
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    ASSERT_TRUE(connection_) << error->message;
    g_dbus_connection_add_filter(connection_, &on_message, this, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", 4u /* do not queue */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    ASSERT_TRUE(reply) << error->message;
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    ASSERT_EQ(result, 1u);  // primary owner
  }
  void TearDown() override {
    for (auto& t : answering_) t.join();
    if (connection_) g_object_unref(connection_);
  }

  // Returns the reply to send for a method call after `delay`, or null to leave it
  // unanswered. Runs on GDBus's worker thread.
  virtual GDBusMessage* answer(GDBusMessage* call, std::chrono::milliseconds& delay) = 0;

  static GDBusMessage* on_message(GDBusConnection* connection, GDBusMessage* message,
                                  gboolean incoming, gpointer self) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
      return message;
    auto* fake = static_cast<FakeSecretService*>(self);
    std::chrono::milliseconds delay{0};
    if (GDBusMessage* reply = fake->answer(message, delay)) {
      g_object_ref(connection);
      fake->answering_.emplace_back([connection, reply, delay] {
        std::this_thread::sleep_for(delay);
        g_dbus_connection_send_message(connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                       nullptr);
        g_object_unref(reply);
        g_object_unref(connection);
      });
    }
    g_object_unref(message);
    return nullptr;
  }

  GDBusConnection* connection_ = nullptr;
  std::vector<std::thread> answering_;  // touched by GDBus's worker thread only
};

// Owns the name but never answers: every call must still return.
class HungSecretService : public FakeSecretService {
 protected:
  void SetUp() override { own_the_service_name(); }
  GDBusMessage* answer(GDBusMessage*, std::chrono::milliseconds&) override { return nullptr; }
};

// Opens sessions at once but answers a search only after a person would have dealt with
// an unlock prompt: longer than the bound for a service that never answers.
class PromptingSecretService : public FakeSecretService {
 protected:
  static constexpr std::chrono::milliseconds kPersonAnswersAfter = kKeyringTimeout + 1500ms;
  void SetUp() override { own_the_service_name(); }
  static bool offers_plain_session(GDBusMessage* call) {
    const gchar* algorithm = nullptr;
    GVariant* input = nullptr;
    g_variant_get(g_dbus_message_get_body(call), "(&sv)", &algorithm, &input);
    const bool plain = std::string(algorithm) == "plain";
    g_variant_unref(input);
    return plain;
  }
  GDBusMessage* answer(GDBusMessage* call, std::chrono::milliseconds& delay) override {
    const std::string member = g_dbus_message_get_member(call);
    GDBusMessage* reply = g_dbus_message_new_method_reply(call);
    if (member == "OpenSession" && !offers_plain_session(call)) {
      // Clients ask for an encrypted session first and fall back to a plain one.
      g_object_unref(reply);
      reply = g_dbus_message_new_method_error(call, "org.freedesktop.DBus.Error.NotSupported",
                                              "only plain sessions");
    } else if (member == "OpenSession") {
      g_dbus_message_set_body(reply, g_variant_new("(vo)", g_variant_new_string(""),
                                                   "/org/freedesktop/secrets/session/s1"));
    } else if (member == "GetAll") {
      g_dbus_message_set_body(reply, g_variant_new("(a{sv})", nullptr));
    } else if (member == "SearchItems") {
      // Nothing stored: an empty unlocked and locked list.
      g_dbus_message_set_body(reply, g_variant_new("(aoao)", nullptr, nullptr));
      delay = kPersonAnswersAfter;
    } else {
      g_object_unref(reply);
      reply = g_dbus_message_new_method_error(call, "org.freedesktop.DBus.Error.UnknownMethod",
                                              "not offered by this stand-in");
    }
    return reply;
  }
};

TEST_F(PromptingSecretService, AReadWaitsForThePersonAtThePrompt) {
  LogCapture logs("ostrane_gui::credentials");
  const auto start = Clock::now();
  EXPECT_EQ(keyring_get(), std::nullopt);  // answered: nothing stored
  EXPECT_GE(Clock::now() - start, kPersonAnswersAfter) << logs.text();
  EXPECT_EQ(logs.text().find("no answer from the secret store"), std::string::npos) << logs.text();
}

TEST_F(HungSecretService, CallsGiveUpAtTheTimeout) {
  LogCapture logs("ostrane_gui::credentials");
  auto start = Clock::now();
  EXPECT_EQ(keyring_get(), std::nullopt);
  auto took = Clock::now() - start;
  EXPECT_GE(took, kKeyringTimeout);
  EXPECT_LT(took, kKeyringTimeout + std::chrono::seconds(5));
  EXPECT_NE(logs.text().find(std::string(kReadWarn) + "no answer from the secret store within " +
                             std::to_string(kKeyringTimeout.count()) + " ms"),
            std::string::npos)
      << logs.text();

  start = Clock::now();
  EXPECT_FALSE(keyring_set("k"));
  EXPECT_LT(Clock::now() - start, kKeyringTimeout + std::chrono::seconds(5));
}

// ---------------------------------------------------------------------------------------
// No session bus at all

TEST(NoSessionBus, ReportsThatNoStoreIsUsable) {
  REQUIRE_ENVIRONMENT("no-bus");
  LogCapture logs("ostrane_gui::credentials");
  EXPECT_EQ(keyring_get(), std::nullopt);
  EXPECT_NE(logs.text().find("warning Failed to create keyring entry: "), std::string::npos)
      << logs.text();
  EXPECT_FALSE(keyring_set("k"));
}

}  // namespace
}  // namespace ostrane_gui
