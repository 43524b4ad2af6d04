#pragma once
// The settings as every task and command reads them.

#include <shared_mutex>

#include "settings/settings_record.hpp"

namespace ostrane_gui {

// Written only by update_settings, as a whole.
struct SharedSettings {
  explicit SharedSettings(RuntimeSettings initial) : value(std::move(initial)) {}
  mutable std::shared_mutex mutex;
  RuntimeSettings value;
  RuntimeSettings copy() const {
    std::shared_lock lock(mutex);
    return value;
  }
  void replace(RuntimeSettings next) {
    std::unique_lock lock(mutex);
    value = std::move(next);
  }
};

}  // namespace ostrane_gui
