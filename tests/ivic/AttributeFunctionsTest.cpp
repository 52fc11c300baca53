// Every property that an attribute writes on the inputs also has its own
// IVI-C Get and Set functions, so a setting added to the attribute list
// without its functions (or the other way round) shows by name. The two
// sides are the lists themselves: the attribute list and the export lists of
// the input interfaces, expanded here into tables.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace {

using ::testing::IsEmpty;

struct Attribute {
  std::string_view constant;
  std::string_view access;
  std::string_view iface;
  std::string_view property;
  std::string_view scope;
};

// clang-format off
constexpr Attribute kAttributes[] = {
#define TVORX4N_ATTRIBUTE(constant, id, type, access, iface, property, scope) {#constant, #access, #iface, #property, #scope},
#include "include/tvorx4n_attributes.def"
#undef TVORX4N_ATTRIBUTE
#undef TVORX4N_ATTRIBUTE_CONSTANT
#undef TVORX4N_FUNCTION
};
// clang-format on

// One accessor function of an export list: the interface and the member it calls.
using Accessor = std::pair<std::string_view, std::string_view>;

// clang-format off
#define TVORX4N_FUNCTION(result, name, params)
#define TVORX4N_METHOD(name, iface, member)
#define TVORX4N_ACTION(name, iface, member, params, args)
#define TVORX4N_QUERY(name, iface, member, params, args)
#define TVORX4N_GET(name, iface, member, type, param) {#iface, #member},
#define TVORX4N_SET(name, iface, member, type, param) {#iface, #member},
constexpr Accessor kAccessors[] = {
#include "include/tvorx4n_input.def"
#include "include/tvorx4n_input_sub.def"
#include "include/tvorx4n_programs.def"
};
#undef TVORX4N_FUNCTION
#undef TVORX4N_METHOD
#undef TVORX4N_ACTION
#undef TVORX4N_QUERY
#undef TVORX4N_GET
#undef TVORX4N_SET
// clang-format on

// The settable input properties that are published without functions of
// their own and are reached only through their attributes.
constexpr Accessor kAttributeOnly[] = {
    {"ITorvaneOrx4nInput", "PowerLimit"},   {"ITorvaneOrx4nInputPower", "Range"},
    {"ITorvaneOrx4nInputVoltage", "Range"}, {"ITorvaneOrx4nInputArbitary", "Response"},
    {"ITorvaneOrx4nSine", "Enabled"},
};

bool IsAttributeOnly(const Attribute& a) {
  return std::ranges::find(kAttributeOnly, Accessor{a.iface, a.property}) != std::end(kAttributeOnly);
}

TEST(AttributeFunctions, EverySettableInputAttributeHasItsGetAndSetFunctions) {
  const std::set<Accessor> accessors(std::begin(kAccessors), std::end(kAccessors));
  std::set<std::string> missing;
  for (const Attribute& a : kAttributes) {
    if (a.scope != "Inputs" || a.access != "ReadWrite" || IsAttributeOnly(a)) continue;
    for (const std::string_view prefix : {"get_", "put_"}) {
      const std::string member = std::string(prefix) + std::string(a.property);
      if (!accessors.contains({a.iface, member}))
        missing.insert(std::string(a.constant) + ": " + std::string(a.iface) + "::" + member);
    }
  }
  EXPECT_THAT(missing, IsEmpty());
}

// Each listed exception is a settable input attribute that indeed has no
// function, so the list cannot hide a property that gained its functions or
// lost its attribute.
TEST(AttributeFunctions, EveryAttributeOnlyPropertyIsASettableInputAttributeWithoutFunctions) {
  const std::set<Accessor> accessors(std::begin(kAccessors), std::end(kAccessors));
  for (const Accessor& only : kAttributeOnly) {
    SCOPED_TRACE(std::string(only.first) + "." + std::string(only.second));
    const auto* attribute = std::ranges::find_if(
        kAttributes, [&](const Attribute& a) { return a.iface == only.first && a.property == only.second; });
    ASSERT_NE(attribute, std::end(kAttributes));
    EXPECT_EQ(attribute->scope, "Inputs");
    EXPECT_EQ(attribute->access, "ReadWrite");
    for (const std::string_view prefix : {"get_", "put_"})
      EXPECT_FALSE(accessors.contains({only.first, std::string(prefix) + std::string(only.second)}))
          << prefix;
  }
}

}  // namespace
