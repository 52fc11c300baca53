// What the member test tables share: a model of each series with the series'
// name and bit, and the texts of the messages that a member's checks raise.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "platform/com/Types.h"

namespace orxtest {

// Model series as a set.
enum Series : unsigned { kNone = 0, k4N = 1, k4NR = 2, k4NT = 4 };

// A model of a series, as the simulator and the driver's model table know it.
struct SeriesModel {
  const char* series;  // the series' name in the driver's model table, "4NSeries"
  const char* model;   // "ORX130N"
  Series bit;
};
inline constexpr SeriesModel kSeriesModels[] = {
    {"4NSeries", "ORX130N", k4N},
    {"4NRSeries", "ORX9100NR", k4NR},
    {"4NTSeries", "ORX650NT", k4NT},
};
// The model of the 4NT series, which refuses no member.
inline constexpr const SeriesModel& k4NTModel = kSeriesModels[2];

// Message 22 for a null out pointer of the member.
inline std::string NullPointerText(const std::string& member, const std::string& parameter = "val") {
  return "TorvaneOrx4n: Null pointer passed for method '" + member + "', parameter '" + parameter + "'.";
}
// Message 44 for a member that the model refuses.
inline std::string NotSupportedText(const std::string& member) {
  return "TorvaneOrx4n: Instrument model does not support this feature: " + member + ".";
}
// Message 8 for a value outside the member's range.
inline std::string InvalidValueText(const std::string& value, const std::string& member,
                                    const std::string& parameter) {
  return "TorvaneOrx4n: Invalid value '" + value + "' for method '" + member + "', parameter '" + parameter +
         "'.";
}

// A get of face whose value is carried as a double (enum and VARIANT_BOOL
// values exactly); a null `value` reaches the get as a null out pointer.
// `initial` is what the out variable holds before the call.
template <class I, class T>
HRESULT GetAsDouble(I* face, HRESULT (I::*get)(T*), double* value, std::type_identity_t<T> initial = T{}) {
  if (!value) return (face->*get)(nullptr);
  T out = initial;
  const HRESULT hr = (face->*get)(&out);
  *value = static_cast<double>(out);
  return hr;
}

// A put of face with a value carried as a double.
template <class I, class T>
HRESULT PutAsDouble(I* face, HRESULT (I::*put)(T), double value) {
  if constexpr (std::is_floating_point_v<T>)
    return (face->*put)(value);
  else
    return (face->*put)(static_cast<T>(static_cast<int32_t>(value)));
}

}  // namespace orxtest
