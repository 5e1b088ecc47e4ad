#pragma once
// The settings of the mod that the workbench reads and edits: their names in
// reading order, what each accepts and its inclusive bounds.

#include <span>

namespace strandel::streams_reflowing {

enum class SettingKind { boolean, level, whole, decimal };

struct SettingSpec {
  const char* name;
  SettingKind kind;
  double min = 0;  // bounds of whole and decimal settings
  double max = 0;
};

std::span<const SettingSpec> setting_specs();
inline constexpr const char* kAccuracyLevels[] = {"POTATO", "LOW", "MEDIUM", "HIGH", "MAX", "EXTREME"};

}  // namespace strandel::streams_reflowing
