#pragma once
// A profile: a second, separate identity of the program on the same account, chosen by
// the environment variable OSTRANE_PROFILE (the demo runs as "demo"). A profile has its
// own application id (so it runs beside the monitor without a profile), its own folders
// for settings, cache and recordings, and its own entry in the secret store. Without the
// variable, or with it empty, the names are the program's usual ones.

#include <optional>
#include <string>

#include "ostrane_core/result.hpp"

namespace ostrane_gui {

inline constexpr const char* kProfileVariable = "OSTRANE_PROFILE";

// The profile's name: a lower-case letter, then up to 31 lower-case letters, digits or
// "-"; nothing without one. Read from the environment at each call.
std::optional<std::string> profile();
// The reason OSTRANE_PROFILE is not a usable name; ok when it is unset, empty or usable.
ostrane_core::Status check_profile();

// "com.quarnvale.ostrane", or "com.quarnvale.ostrane.<profile>" ("-" becomes "_", which
// an application id accepts in every element).
std::string application_id();
// The folder name under the configuration and data directories: "ostrane-gui", or
// "ostrane-gui-<profile>".
std::string data_folder_name();
// The secret store's "service" attribute: "quarnvale-ostrane-gui", or
// "quarnvale-ostrane-gui-<profile>".
std::string keyring_service();

}  // namespace ostrane_gui
