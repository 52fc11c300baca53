// The load models the simulator can pose as, with the ratings that scale the
// limits of its settings (a level's maximum is a fraction of a rating).
#pragma once

#include <array>
#include <string_view>

namespace orx::sim {

struct ModelInfo {
  std::string_view name;    // as "*IDN?" reports it
  std::string_view series;  // "4NSeries", "4NRSeries" or "4NTSeries"
  double current;           // rated current, A
  double voltage;           // rated voltage, V
  double power;             // rated power, W
};

inline constexpr std::array kModels = {
    ModelInfo{"ORX130N", "4NSeries", 26.0, 150.0, 130.0},
    ModelInfo{"ORX270N", "4NSeries", 54.0, 150.0, 270.0},
    ModelInfo{"ORX880N", "4NSeries", 176.0, 150.0, 880.0},
    ModelInfo{"ORX9100NR", "4NRSeries", 1820.0, 150.0, 9100.0},
    ModelInfo{"ORX14000NR", "4NRSeries", 2800.0, 150.0, 14000.0},
    ModelInfo{"ORX650NT", "4NTSeries", 130.0, 150.0, 650.0},
    ModelInfo{"ORX1300NT", "4NTSeries", 260.0, 150.0, 1300.0},
    ModelInfo{"ORX2600NT", "4NTSeries", 520.0, 150.0, 2600.0},
    ModelInfo{"ORX9100NT", "4NTSeries", 1820.0, 150.0, 9100.0},
    ModelInfo{"ORX14000NT", "4NTSeries", 2800.0, 150.0, 14000.0},
};

inline constexpr std::string_view kManufacturer = "Torvane";
inline constexpr std::string_view kDefaultModel = "ORX130N";

// The model of that exact name, or null.
constexpr const ModelInfo* FindModel(std::string_view name) {
  for (const auto& model : kModels) {
    if (model.name == name) return &model;
  }
  return nullptr;
}

}  // namespace orx::sim
