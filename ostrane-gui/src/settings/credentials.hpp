#pragma once
// The API key in the desktop's secret store (Secret Service over D-Bus): one entry under
// service keyring_service() ("quarnvale-ostrane-gui" without a profile), user "api-key".
// The key is never logged.
//
// Two bounds. The service must answer at all (open a session) within kKeyringTimeout: a
// service that never answers costs seconds, not a hung settings operation. Reading,
// writing and deleting may then show an unlock prompt for a locked keyring, and a person
// needs time to answer it: those calls get kKeyringPromptTimeout. Callers run them off
// the window's thread (start-up and Save keep the window responsive meanwhile).

#include <chrono>
#include <optional>
#include <string>

#include "ostrane_core/result.hpp"

namespace ostrane_gui {

inline constexpr const char* kKeyringUser = "api-key";
inline constexpr std::chrono::milliseconds kKeyringTimeout{3000};
inline constexpr std::chrono::milliseconds kKeyringPromptTimeout{120'000};

// The stored key, or absent: for no entry (silently), or after a failure, a timeout or
// a secret that is not valid UTF-8 (each with a WARN line).
std::optional<std::string> keyring_get();
// Stores the key, replacing any earlier one. Callers may ignore the result: a failure
// is never logged.
ostrane_core::Status keyring_set(const std::string& api_key);
// Deletes the entry; a missing entry is success. Never logged.
ostrane_core::Status keyring_delete();

// Where the settings operations keep the key; the system store in the program, an
// in-memory one in tests so they never touch the user's secret store.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  virtual std::optional<std::string> get() = 0;
  virtual ostrane_core::Status set(const std::string& api_key) = 0;
  virtual ostrane_core::Status remove() = 0;
};

// keyring_get / keyring_set / keyring_delete.
SecretStore& system_secret_store();

}  // namespace ostrane_gui
