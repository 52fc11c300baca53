// The instrument models the driver knows and the series they belong to. The
// model tests of the nodes and the model-based keyword tables read it; every
// comparison is exact, case included.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

struct ModelSeriesRow {
  std::string_view model;
  std::string_view series;  // "" enters the model without a series
};

// clang-format off
inline constexpr ModelSeriesRow kModelSeriesRows[] = {
    {"ORX130N",    "4NSeries"},
    {"ORX270N",    "4NSeries"},
    {"ORX880N",    "4NSeries"},
    {"ORX9100NR",  "4NRSeries"},
    {"ORX14000NR", "4NRSeries"},
    {"ORX650NT",   "4NTSeries"},
    {"ORX1300NT",  "4NTSeries"},
    {"ORX2600NT",  "4NTSeries"},
    {"ORX9100NT",  "4NTSeries"},
    {"ORX14000NT", "4NTSeries"},
};
// clang-format on

class CModelTable {
 public:
  // model name to series name
  using ModelMap = std::unordered_map<std::string, std::string>;
  // series name to the models of the series (model name to series name)
  using SeriesMap = std::unordered_map<std::string, ModelMap>;

  CModelTable();

  const ModelMap& GetModelMap() const noexcept { return m_models; }
  const SeriesMap& GetSeriesMap() const noexcept { return m_series; }
  bool HasModel(const std::string& model) const { return m_models.count(model) != 0; }
  bool HasSeries(const std::string& series) const { return m_series.count(series) != 0; }
  // False when the series is not in the table.
  bool IsInSeries(const std::string& model, const std::string& series) const;
  // The models of a series, or null when the series is not in the table.
  const ModelMap* ModelsOf(const std::string& series) const;

 private:
  ModelMap m_models;
  SeriesMap m_series;
};

// The process-wide table, built on first use.
const CModelTable& GetModelTable();
