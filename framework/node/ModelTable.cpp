/*
 * Builds the model table from kModelSeriesRows once, on first use through GetModelTable, and
 * answers model and series membership from its two maps.
 */
#include "framework/node/ModelTable.h"

#include "platform/os/AtLoad.h"

CModelTable::CModelTable() {
  for (const ModelSeriesRow& row : kModelSeriesRows) {
    m_models.emplace(std::string(row.model), std::string(row.series));
    // An empty series leaves the model in m_models only: HasModel finds it, yet no series lists
    // it.
    if (!row.series.empty())
      m_series[std::string(row.series)].emplace(std::string(row.model), std::string(row.series));
  }
}

bool CModelTable::IsInSeries(const std::string& model, const std::string& series) const {
  const ModelMap* models = ModelsOf(series);
  return models && models->count(model) != 0;
}

const CModelTable::ModelMap* CModelTable::ModelsOf(const std::string& series) const {
  auto it = m_series.find(series);
  return it == m_series.end() ? nullptr : &it->second;
}

const CModelTable& GetModelTable() {
  return os::AtLoad<CModelTable>::Get();
}
