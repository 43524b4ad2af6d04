#pragma once
// Test support: a small valid alert row, told apart by its symbol.

#include <string>

#include "ostrane_core/formatter.hpp"

namespace ostrane_gui::test {

inline ostrane_core::AlertRow make_row(
    const std::string& symbol, ostrane_core::QualityTier tier = ostrane_core::QualityTier::B) {
  ostrane_core::AlertRow row;
  row.symbol = symbol;
  row.tier = tier;
  row.tier_display = std::string(ostrane_core::to_string(tier));
  row.alert_type_display = "HOD Break";
  row.volume_display = "1.2M";
  row.details = "test row";
  row.price = 3.25;
  row.reasoning = {"volume"};
  return row;
}

}  // namespace ostrane_gui::test
