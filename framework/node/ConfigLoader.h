// Loading the driver's configuration from the IVI Configuration Store
// (platform/ivi/ConfigStore.h). The CDriver members that do it
// (LoadConfiguration and the loaders) are defined in ConfigLoader.cpp.
//
// The store is read from its process-default location, else its master
// location. No store there (no file, or nothing readable) means the
// resource name is an I/O resource descriptor and only the option string
// applies; a store file that is not valid fails with InvalidFileFormat (25) and the
// file's own error text (file, line, fault), since silently ignoring a
// configuration the user wrote would run the instrument with other settings.
// For the same reason a store file that the process could not even try to
// open (no file descriptor or memory left) fails the open with its name and
// the system's reason.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/com/Types.h"

namespace ivi {
class ConfigStore;
}

namespace orx {

// The name of the structure of initial settings of a session or module.
inline constexpr const char* kInitialSettingsName = "Configurable Initial Settings";
// A virtual range may name at most this many instances.
inline constexpr int64_t kMaxVirtualRangeNames = 10000;
// All virtual names of one session together, ranges expanded.
inline constexpr int64_t kMaxVirtualNames = 100000;

// Loads the store of this process. The ConfigStore result codes: IsNoStore
// for no store, kStoreInvalid (with store->ErrorText()) for a broken one.
[[nodiscard]] HRESULT OpenConfigurationStore(std::unique_ptr<ivi::ConfigStore>& store);
// The file that OpenConfigurationStore reads: the process default, else the master.
std::string ConfigurationStoreLocation();

}  // namespace orx
