/*
 * Derives the program's identity names from one environment variable. The three name functions go
 * through with_profile, which appends the profile, if there is one, to a fixed base. An unusable
 * value counts as no profile there; check_profile is what reports it.
 */
#include "shared/profile.hpp"

#include <algorithm>
#include <cstdlib>

#include "shared/version.hpp"

namespace ostrane_gui {

namespace {

// The empty test must precede the look at name[0]. Digits and "-" are refused in first place, so
// "2demo" fails and "demo-2" passes.
bool usable_name(const std::string& name) {
  if (name.empty() || name.size() > 32 || name[0] < 'a' || name[0] > 'z') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

std::string with_profile(std::string base, char separator) {
  if (auto name = profile()) {
    base += separator;
    base += *name;
  }
  return base;
}

}  // namespace

std::optional<std::string> profile() {
  const char* v = std::getenv(kProfileVariable);
  if (!v || !*v || !usable_name(v)) return std::nullopt;
  return std::string(v);
}

ostrane_core::Status check_profile() {
  const char* v = std::getenv(kProfileVariable);
  if (!v || !*v || usable_name(v)) return ostrane_core::ok_status();
  return ostrane_core::Error{std::string(kProfileVariable) +
                             " must be a lower-case letter followed by at most 31 lower-case "
                             "letters, digits or \"-\""};
}

// Profile "demo-2" gives "com.quarnvale.ostrane.demo_2"; the base holds no "-", so the replacement
// alters just the profile part.
std::string application_id() {
  std::string id = with_profile(kApplicationId, '.');
  std::replace(id.begin(), id.end(), '-', '_');
  return id;
}

std::string data_folder_name() {
  return with_profile("ostrane-gui", '-');
}

std::string keyring_service() {
  return with_profile("quarnvale-ostrane-gui", '-');
}

}  // namespace ostrane_gui
