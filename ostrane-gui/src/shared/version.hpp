/*
 * Fixed identity strings of the program; kVersion must begin with three dotted numbers, which
 * automation.cpp scans.
 */
#pragma once

namespace ostrane_gui {

inline constexpr const char* kProductName = "quarnvale Monitor";
inline constexpr const char* kVersion = "0.9.330 (60ee8749)";
inline constexpr const char* kApplicationId = "com.quarnvale.ostrane";

}  // namespace ostrane_gui
