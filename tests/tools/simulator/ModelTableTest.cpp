// The simulator poses as exactly the models the driver knows, each in the
// driver's series: the two tables are written apart (the simulator stands for
// the instrument and takes nothing of the driver), so this test keeps them one.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "framework/node/ModelTable.h"
#include "tools/simulator/ModelTable.h"

namespace {

TEST(ModelTables, TheSimulatorPosesAsEveryModelOfTheDriverInItsSeries) {
  ASSERT_EQ(std::size(kModelSeriesRows), orx::sim::kModels.size());
  for (std::size_t i = 0; i < orx::sim::kModels.size(); ++i) {
    const ModelSeriesRow& driver = kModelSeriesRows[i];
    const orx::sim::ModelInfo& simulated = orx::sim::kModels[i];
    SCOPED_TRACE("row " + std::to_string(i) + ": " + std::string(driver.model));
    EXPECT_EQ(simulated.name, driver.model);
    EXPECT_EQ(simulated.series, driver.series);
  }
  EXPECT_NE(orx::sim::FindModel(orx::sim::kDefaultModel), nullptr);
}

}  // namespace
