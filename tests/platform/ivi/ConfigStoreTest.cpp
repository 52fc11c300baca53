/*
 * Tests ivi::ConfigStore, which reads an XML configuration store of driver sessions, logical
 * names, software modules and hardware assets. It checks that a complete store reads correctly,
 * that lookups fail with the right codes, and that typed values accept their forms. It checks that
 * malformed or hostile text is refused with "name:line:" messages while the previously loaded
 * content is kept, and how unreadable files are classed as "no store" or not. It bounds the memory
 * a read takes, using a replaced global operator new, and checks how store locations follow from
 * environment variables. The fixture gives each test a private temporary folder and clears those
 * variables around it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ivi/ConfigStore.h"
#include "platform/ivi/VisaTypes.h"  // compiled here to keep it self-contained
#include "support/Matchers.h"

namespace {

// The largest block that the calling thread asked of operator new while a
// watch of its own was on (this program replaces the global operator new).
constinit thread_local bool t_watchingAllocations = false;
// Reset by each AllocationWatch; being thread_local, it ignores allocations made by other threads.
constinit thread_local std::size_t t_largestAllocation = 0;

// Construction resets the running maximum and starts recording, and destruction stops it. Both
// thread-local variables are shared, so a thread should run one watch at a time.
class AllocationWatch {
 public:
  AllocationWatch() {
    t_largestAllocation = 0;
    t_watchingAllocations = true;
  }
  ~AllocationWatch() { t_watchingAllocations = false; }
  AllocationWatch(const AllocationWatch&) = delete;
  AllocationWatch& operator=(const AllocationWatch&) = delete;
  std::size_t Largest() const { return t_largestAllocation; }
};

}  // namespace

// The default array operator new forwards here, so array allocations are measured too. A size of 0
// still asks malloc for 1 byte so that a distinct block comes back, and failure throws bad_alloc
// as operator new must.
void* operator new(std::size_t size) {
  if (t_watchingAllocations && size > t_largestAllocation) t_largestAllocation = size;
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
// Every block comes from malloc, so both the plain and the sized delete hand it to free.
void operator delete(void* block) noexcept {
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}

namespace {

using ivi::ConfigStore;
using ivi::DataKind;
using orxtest::FailsWithCode;
using orxtest::Succeeds;
namespace fs = std::filesystem;

// One store with every section filled. BenchSession writes its six flags in mixed forms (false,
// TRUE, 1, 0, true, true). A data component name and value carry padding, a range spans the whole
// 32-bit span with a "+7" start, and "Shadowed" is both a session and a logical name that points
// to Bare.
constexpr char kCompleteStore[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<IviConfigurationStore>
  <HardwareAssets>
    <HardwareAsset name="BenchLoad" ioResourceDescriptor="TCPIP0::192.168.1.20::5025::SOCKET"/>
    <HardwareAsset name="SpareLoad"/>
  </HardwareAssets>
  <SoftwareModules>
    <SoftwareModule name="tvorx4n">
      <PhysicalNames>
        <PhysicalName name="Input1" repCapName="Input"/>
        <PhysicalName name="Input2" repCapName="Input"/>
      </PhysicalNames>
      <DataComponents>
        <DataComponent name="Configurable Initial Settings" type="Structure">
          <DataComponent name="Model" type="String" value="ORX130N"/>
        </DataComponent>
      </DataComponents>
    </SoftwareModule>
  </SoftwareModules>
  <DriverSessions>
    <DriverSession name="BenchSession" softwareModule="tvorx4n" hardwareAsset="BenchLoad"
                   cache="false" interchangeCheck="TRUE" queryInstrStatus="1"
                   rangeCheck="0" recordCoercions="true" simulate="true"
                   driverSetup="Model=ORX270N, TraceName=bench">
      <VirtualNames>
        <VirtualName name="Load" mapTo="Input1"/>
        <VirtualName name="Ch" mapTo="Input">
          <VirtualRange min="1" max="2" startingPhysicalIndex="1"/>
          <VirtualRange min="-2147483648" max="2147483647" startingPhysicalIndex="+7"/>
        </VirtualName>
      </VirtualNames>
      <DataComponents>
        <DataComponent name="Configurable Initial Settings" type="Structure">
          <DataComponent name=" Model " type="String" value=" ORX270N "/>
          <DataComponent name="SafeStart" type="Boolean" value="true"/>
          <DataComponent name="Inputs" type="Integer" value="-2147483648"/>
          <DataComponent name="SettleTime" type="Real" value="0.25"/>
          <DataComponent name="Monitor" type="APIReference" value="MonitorSession"/>
          <DataComponent name="Limits" type="Structure">
            <DataComponent name="MaxCurrent" type="Real" value="-1.5e1"/>
          </DataComponent>
        </DataComponent>
      </DataComponents>
    </DriverSession>
    <DriverSession name="Bare"/>
    <DriverSession name="Shadowed" softwareModule="tvorx4n" hardwareAsset="SpareLoad"/>
  </DriverSessions>
  <LogicalNames>
    <LogicalName name="MyLoad" session="BenchSession"/>
    <LogicalName name="Shadowed" session="Bare"/>
  </LogicalNames>
</IviConfigurationStore>
)";

// The store's names, for the lookup table.
std::string Names(const auto& collection) {
  // Names in collection order, joined with commas, for example "BenchSession,Bare,Shadowed".
  std::string names;
  for (const auto& item : collection) names += (names.empty() ? "" : ",") + item.Name();
  return names;
}

// One digit per flag in the order Cache, InterchangeCheck, QueryInstrStatus, RangeCheck,
// RecordCoercions, Simulate. BenchSession's false, TRUE, 1, 0, true, true gives "011011"; Bare's
// defaults give "100100".
std::string Flags(const ivi::DriverSession& s) {
  std::string flags;
  for (bool flag : {s.Cache(), s.InterchangeCheck(), s.QueryInstrStatus(), s.RangeCheck(),
                    s.RecordCoercions(), s.Simulate()}) {
    flags += flag ? '1' : '0';
  }
  return flags;
}

// The component at a path of names below a collection, or null.
const ivi::DataComponent* Component(const ivi::Collection<ivi::DataComponent>& top,
                                    std::initializer_list<const char*> path) {
  // Each name found moves the lookup one level down, into that component's children. The first
  // missing name ends it with null, and an empty path also returns null.
  const ivi::Collection<ivi::DataComponent>* level = &top;
  const ivi::DataComponent* component = nullptr;
  for (const char* name : path) {
    if (FAILED(level->Item(name, &component))) return nullptr;
    level = &component->DataComponents();
  }
  return component;
}

// Points the store's environment variables at a private temporary folder
// and puts them back afterwards.
class ConfigStoreTest : public ::testing::Test {
 protected:
  // The four variables the store takes its locations from; SetUp saves and clears them, and
  // TearDown restores them.
  static constexpr const char* kVariables[] = {"ORX_IVI_CONFIG_STORE", "ORX_IVI_MASTER_STORE",
                                               "XDG_CONFIG_HOME", "HOME"};

  void SetUp() override {
    for (const char* name : kVariables) {
      const char* value = std::getenv(name);
      // nullopt records a variable that was unset, so TearDown can tell it from one that was set
      // but empty.
      m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(name);
    }
    std::string pattern = (fs::temp_directory_path() / "orx-ivi-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the writable buffer with a unique name and creates the
    // folder.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_dir = pattern;
  }
  void TearDown() override {
    for (const auto& [name, value] : m_saved) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    std::error_code ignored;
    // The owner's rights on the folder are restored before removal; the error_code forms keep
    // cleanup from throwing.
    fs::permissions(m_dir, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(m_dir, ignored);
  }

  std::string Write(const std::string& relative, std::string_view text) {
    const fs::path path = m_dir / relative;
    fs::create_directories(path.parent_path());
    // Written in binary so the test's bytes reach the file unchanged.
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  // A store with one session of the given name.
  std::string WriteStore(const std::string& relative, const std::string& session) {
    // For example, session "s" gives a store holding only <DriverSession name="s"/>.
    return Write(relative, "<IviConfigurationStore><DriverSessions><DriverSession name=\"" + session +
                               "\"/></DriverSessions></IviConfigurationStore>");
  }
  std::string Path(const std::string& relative) const { return (m_dir / relative).string(); }

  fs::path m_dir;
  std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

TEST_F(ConfigStoreTest, ReadsACompleteStore) {
  ConfigStore store;
  ASSERT_THAT(store.Deserialize(Write("store.xml", kCompleteStore)), Succeeds()) << store.ErrorText();
  EXPECT_EQ(store.ErrorText(), "");

  const ivi::DriverSession* bench = nullptr;
  const ivi::DriverSession* bare = nullptr;
  const ivi::DriverSession* shadowed = nullptr;
  const ivi::SoftwareModule* module = nullptr;
  // Items are numbered from 1, so index 2 is Bare and index 3 is Shadowed.
  ASSERT_THAT(store.DriverSessions().Item("BenchSession", &bench), Succeeds());
  ASSERT_THAT(store.DriverSessions().Item(2, &bare), Succeeds());
  ASSERT_THAT(store.DriverSessions().Item(3, &shadowed), Succeeds());
  ASSERT_THAT(store.SoftwareModules().Item("tvorx4n", &module), Succeeds());
  const ivi::VirtualName* ch = nullptr;
  ASSERT_THAT(bench->VirtualNames().Item("Ch", &ch), Succeeds());
  const auto& settings = bench->DataComponents();

  // Shows a range as "min..max@start", or "none" when the index has no range; the "+7" start reads
  // as 7.
  auto range = [&](int32_t index) {
    const ivi::VirtualRange* r = nullptr;
    if (FAILED(ch->VirtualRanges().Item(index, &r))) return std::string("none");
    return std::to_string(r->Min()) + ".." + std::to_string(r->Max()) + "@" +
           std::to_string(r->StartingPhysicalIndex());
  };
  // Starts with the type and appends whichever typed accessor returns a value; for a structure it
  // appends its children's names.
  auto value = [&](std::initializer_list<const char*> path) -> std::string {
    const ivi::DataComponent* c = Component(settings, path);
    if (!c) return "missing";
    std::string text = std::string(c->Type()) + ":";
    if (c->BooleanValue()) text += *c->BooleanValue() ? "true" : "false";
    if (c->IntegerValue()) text += std::to_string(*c->IntegerValue());
    if (c->RealValue()) text += std::to_string(*c->RealValue());
    if (c->StringValue()) text += *c->StringValue();
    if (c->ApiReferenceValue()) text += "ref " + *c->ApiReferenceValue();
    if (c->Kind() == DataKind::Structure) text += Names(c->DataComponents());
    return text;
  };
  // Resolves a name through the store: logical names first, then session names, each compared
  // exactly.
  auto sessionOf = [&](const char* name) {
    const ivi::DriverSession* session = nullptr;
    return SUCCEEDED(store.GetDriverSession(name, &session)) ? session->Name() : "none";
  };

  // Every actual value is computed while the table is built, so the ASSERTs above must already
  // have made bench, bare, shadowed, module and ch non-null.
  const struct {
    const char* what;
    std::string actual;
    std::string expected;
  } cases[] = {
      {"sessions", Names(store.DriverSessions()), "BenchSession,Bare,Shadowed"},
      {"logical names", Names(store.LogicalNames()), "MyLoad,Shadowed"},
      {"modules", Names(store.SoftwareModules()), "tvorx4n"},
      {"assets", Names(store.HardwareAssets()), "BenchLoad,SpareLoad"},
      {"flags as written", Flags(*bench), "011011"},
      {"flags by default", Flags(*bare), "100100"},
      {"descriptor", bench->HardwareAsset()->IoResourceDescriptor(), "TCPIP0::192.168.1.20::5025::SOCKET"},
      {"asset without descriptor", shadowed->HardwareAsset()->IoResourceDescriptor(), ""},
      {"no asset", bare->HardwareAsset() ? "asset" : "null", "null"},
      {"no module", bare->SoftwareModule() ? "module" : "null", "null"},
      {"session module", bench->SoftwareModule() == module ? "linked" : "other", "linked"},
      {"driver setup", bench->DriverSetup(), "Model=ORX270N, TraceName=bench"},
      {"empty driver setup", bare->DriverSetup(), ""},
      {"virtual names", Names(bench->VirtualNames()), "Load,Ch"},
      {"map to", ch->MapTo(), "Input"},
      {"range 1", range(1), "1..2@1"},
      {"range 2", range(2), "-2147483648..2147483647@7"},
      {"range 3", range(3), "none"},
      {"name without range", std::to_string(bench->VirtualNames().begin()->VirtualRanges().Count()), "0"},
      {"physical names", Names(module->PhysicalNames()), "Input1,Input2"},
      {"rep cap", module->PhysicalNames().begin()->RepCapName(), "Input"},
      {"string kept as written", value({"Configurable Initial Settings", " Model "}), "String: ORX270N "},
      {"boolean", value({"Configurable Initial Settings", "SafeStart"}), "Boolean:true"},
      {"integer", value({"Configurable Initial Settings", "Inputs"}), "Integer:-2147483648"},
      {"real", value({"Configurable Initial Settings", "SettleTime"}), "Real:0.250000"},
      {"api reference", value({"Configurable Initial Settings", "Monitor"}),
       "APIReference:ref MonitorSession"},
      {"structure", value({"Configurable Initial Settings"}),
       "Structure: Model ,SafeStart,Inputs,SettleTime,Monitor,Limits"},
      {"nested", value({"Configurable Initial Settings", "Limits", "MaxCurrent"}), "Real:-15.000000"},
      {"module structure",
       *Component(module->DataComponents(), {"Configurable Initial Settings", "Model"})->StringValue(),
       "ORX130N"},
      {"session by logical name", sessionOf("MyLoad"), "BenchSession"},
      {"session by its name", sessionOf("BenchSession"), "BenchSession"},
      {"logical name first", sessionOf("Shadowed"), "Bare"},
      {"names compare exactly", sessionOf("myload"), "none"},
      {"unknown name", sessionOf("Nobody"), "none"},
  };
  // SCOPED_TRACE names the row, so a failure reports which case it came from.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.actual, c.expected);
  }
}

TEST_F(ConfigStoreTest, CollectionLookupsFailCleanly) {
  ConfigStore store;
  ASSERT_THAT(store.DeserializeText(kCompleteStore, "store.xml"), Succeeds()) << store.ErrorText();
  // The out pointer starts non-null to prove that each failed lookup writes null into it.
  const ivi::DriverSession* session = &*store.DriverSessions().begin();
  // With three sessions numbered from 1, index 0, a negative index, 4 and both int32 extremes all
  // lie outside the range.
  for (int32_t index : {0, -1, 4, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(index);
    EXPECT_THAT(store.DriverSessions().Item(index, &session), FailsWithCode(ivi::kBadIndex));
    EXPECT_EQ(session, nullptr);
  }
  session = &*store.DriverSessions().begin();
  // Name lookup is case-sensitive, so the lower-case name is not found.
  EXPECT_THAT(store.DriverSessions().Item("benchsession", &session), FailsWithCode(ivi::kItemNotFound));
  EXPECT_EQ(session, nullptr);
  EXPECT_THAT(store.DriverSessions().Item(1, nullptr), FailsWithCode(E_POINTER));
  EXPECT_THAT(store.GetDriverSession("MyLoad", nullptr), FailsWithCode(E_POINTER));

  const ivi::DataComponent* inputs = Component(store.DriverSessions().begin()->DataComponents(),
                                               {"Configurable Initial Settings", "Inputs"});
  ASSERT_NE(inputs, nullptr);
  // An Integer component answers only IntegerValue; every other accessor is null, and it has no
  // children.
  EXPECT_EQ(inputs->BooleanValue(), nullptr);
  EXPECT_EQ(inputs->RealValue(), nullptr);
  EXPECT_EQ(inputs->StringValue(), nullptr);
  EXPECT_EQ(inputs->ApiReferenceValue(), nullptr);
  EXPECT_EQ(inputs->DataComponents().Count(), 0);
}

TEST_F(ConfigStoreTest, TypedValuesAcceptTheirForms) {
  const struct {
    const char* type;
    const char* value;
    std::string expected;
  } cases[] = {
      {"Boolean", "true", "1"},
      {"Boolean", "False", "0"},
      {"Boolean", "1", "1"},
      {"Boolean", " 0 ", "0"},
      {"Integer", "2147483647", "2147483647"},
      {"Integer", "+12", "12"},
      {"Integer", " -7 ", "-7"},
      {"Real", "1e3", "1000"},
      {"Real", "-.5", "-0.5"},
      {"Real", "+2.5E-1", "0.25"},
      {"Real", "42", "42"},
      {"String", "", ""},
      {"String", "a&amp;b &#x263A;", "a&b \u263A"},
      {"APIReference", "Other", "Other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.value);
    ConfigStore store;
    // Each form gets its own one-component store, so the cases cannot affect one another.
    const std::string text =
        std::string("<IviConfigurationStore><SoftwareModules><SoftwareModule name=\"m\">") +
        "<DataComponents><DataComponent name=\"x\" type=\"" + c.type + "\" value=\"" + c.value +
        "\"/></DataComponents></SoftwareModule></SoftwareModules>" + "</IviConfigurationStore>";
    ASSERT_THAT(store.DeserializeText(text, "s"), Succeeds()) << store.ErrorText();
    const ivi::DataComponent& x = *store.SoftwareModules().begin()->DataComponents().begin();
    EXPECT_EQ(x.Type(), c.type);
    std::string actual;
    if (x.BooleanValue()) actual = *x.BooleanValue() ? "1" : "0";
    if (x.IntegerValue()) actual = std::to_string(*x.IntegerValue());
    if (x.RealValue()) {
      std::ostringstream out;
      // Default stream output uses six significant digits and drops trailing zeros, so 1e3 prints
      // as "1000" and -.5 as "-0.5".
      out << *x.RealValue();
      actual = out.str();
    }
    if (x.StringValue()) actual = *x.StringValue();
    if (x.ApiReferenceValue()) actual = *x.ApiReferenceValue();
    EXPECT_EQ(actual, c.expected);
  }
}

// Wraps elements into a store: {S} becomes a session, {M} a module's data
// components, {N} a session's virtual names.
std::string Store(std::string_view body) {
  // Only a mark at the very start is replaced. For example, "{S}<DriverSession name=\"s\"/>" ends
  // up inside <DriverSessions> under the root, and text without a mark is returned unchanged.
  std::string text(body);
  const struct {
    std::string_view mark, before, after;
  } wraps[] = {
      {"{S}", "<IviConfigurationStore><DriverSessions>", "</DriverSessions></IviConfigurationStore>"},
      {"{M}", "<IviConfigurationStore><SoftwareModules><SoftwareModule name=\"m\"><DataComponents>",
       "</DataComponents></SoftwareModule></SoftwareModules></IviConfigurationStore>"},
      {"{N}", "<IviConfigurationStore><DriverSessions><DriverSession name=\"s\"><VirtualNames>",
       "</VirtualNames></DriverSession></DriverSessions></IviConfigurationStore>"},
  };
  for (const auto& w : wraps) {
    if (text.starts_with(w.mark))
      return std::string(w.before) + text.substr(w.mark.size()) + std::string(w.after);
  }
  return text;
}

std::string Repeat(std::string_view unit, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += unit;
  return text;
}

std::string NumberedSessions(size_t count) {
  std::string text = "<IviConfigurationStore><DriverSessions>";
  // The names s0, s1, … are all distinct, so only the element count limit can trip.
  for (size_t i = 0; i < count; ++i) text += "<DriverSession name=\"s" + std::to_string(i) + "\"/>";
  return text + "</DriverSessions></IviConfigurationStore>";
}

std::string NestedStructures(int depth) {
  std::string text = "<IviConfigurationStore><SoftwareModules><SoftwareModule name=\"m\"><DataComponents>";
  // Opens depth nested Structure components and closes all of them, giving well-formed nesting
  // exactly depth levels deep.
  for (int i = 0; i < depth; ++i) text += "<DataComponent name=\"s\" type=\"Structure\">";
  text += Repeat("</DataComponent>", static_cast<size_t>(depth));
  return text + "</DataComponents></SoftwareModule></SoftwareModules></IviConfigurationStore>";
}

// Each case first loads the good store, so the check after a failure shows that the earlier
// content survives. Messages begin with the given name "s" and the line of the fault.
TEST_F(ConfigStoreTest, RejectsMalformedAndHostileStores) {
  const struct {
    const char* what;
    std::string text;
    std::string error;
  } cases[] = {
      {"empty", "", "s:1: malformed XML: No document element found"},
      {"not XML", "hello", "s:1: malformed XML: No document element found"},
      {"unclosed", "<IviConfigurationStore>\n<DriverSessions>",
       "s:2: malformed XML: Start-end tags mismatch"},
      {"wrong root", "<Store/>", "s:1: the root element is <Store>, not <IviConfigurationStore>"},
      {"second root", "<IviConfigurationStore/>\n<IviConfigurationStore/>",
       "s:2: a second root element <IviConfigurationStore>"},
      {"root attribute", "<IviConfigurationStore version=\"2\"/>",
       "s:1: <IviConfigurationStore> has an unknown attribute 'version'"},
      {"unknown section", "<IviConfigurationStore><Drivers/></IviConfigurationStore>",
       "s:1: unexpected element <Drivers> in <IviConfigurationStore>"},
      {"section twice", "<IviConfigurationStore><LogicalNames/>\n<LogicalNames/></IviConfigurationStore>",
       "s:2: <IviConfigurationStore> holds <LogicalNames> twice"},
      {"text", "<IviConfigurationStore>stray</IviConfigurationStore>",
       "s:1: <IviConfigurationStore> holds text"},
      {"cdata", "{S}<DriverSession name=\"s\"><![CDATA[x]]></DriverSession>",
       "s:1: <DriverSession> holds text"},
      {"wrong item", "{S}<LogicalName name=\"a\" session=\"s\"/>",
       "s:1: unexpected element <LogicalName> in <DriverSessions>"},
      {"unknown attribute", "{S}<DriverSession name=\"s\" simulte=\"true\"/>",
       "s:1: <DriverSession> has an unknown attribute 'simulte'"},
      {"attribute twice", "{S}<DriverSession name=\"s\" cache=\"1\" cache=\"0\"/>",
       "s:1: <DriverSession> has the attribute 'cache' twice"},
      {"no name", "{S}<DriverSession/>", "s:1: <DriverSession> lacks the attribute 'name'"},
      {"empty name", "{S}<DriverSession name=\"\"/>", "s:1: <DriverSession> has an empty 'name'"},
      {"duplicate name", "{S}<DriverSession name=\"s\"/>\n<DriverSession name=\"s\"/>",
       "s:2: a second <DriverSession> named 's'"},
      {"bad flag", "{S}<DriverSession name=\"s\" simulate=\"maybe\"/>",
       "s:1: <DriverSession> attribute 'simulate': 'maybe' is not a boolean (true, false, 1 or 0)"},
      {"no module", "{S}<DriverSession name=\"s\" softwareModule=\"x\"/>",
       "s:1: <DriverSession> 's' names the software module 'x', which is not in <SoftwareModules>"},
      {"no asset", "{S}<DriverSession name=\"s\" hardwareAsset=\"x\"/>",
       "s:1: <DriverSession> 's' names the hardware asset 'x', which is not in <HardwareAssets>"},
      {"no session",
       "<IviConfigurationStore><LogicalNames><LogicalName name=\"a\" session=\"x\"/></LogicalNames>"
       "</IviConfigurationStore>",
       "s:1: <LogicalName> 'a' names the driver session 'x', which is not in <DriverSessions>"},
      {"virtual name without mapTo", "{N}<VirtualName name=\"v\"/>",
       "s:1: <VirtualName> lacks the attribute 'mapTo'"},
      {"range not a number",
       "{N}<VirtualName name=\"v\" mapTo=\"p\"><VirtualRange min=\"one\" max=\"2\" "
       "startingPhysicalIndex=\"1\"/></VirtualName>",
       "s:1: <VirtualRange> attribute 'min': 'one' is not a 32-bit integer"},
      {"range overflows",
       "{N}<VirtualName name=\"v\" mapTo=\"p\"><VirtualRange min=\"1\" max=\"2147483648\" "
       "startingPhysicalIndex=\"1\"/></VirtualName>",
       "s:1: <VirtualRange> attribute 'max': '2147483648' is not a 32-bit integer"},
      {"range incomplete",
       "{N}<VirtualName name=\"v\" mapTo=\"p\"><VirtualRange min=\"1\" max=\"2\"/></VirtualName>",
       "s:1: <VirtualRange> lacks the attribute 'startingPhysicalIndex'"},
      {"unknown type", "{M}<DataComponent name=\"x\" type=\"Float\" value=\"1\"/>",
       "s:1: <DataComponent> attribute 'type': 'Float' is not one of Boolean, Integer, Real, String, "
       "APIReference, Structure"},
      {"type in other case", "{M}<DataComponent name=\"x\" type=\"integer\" value=\"1\"/>",
       "s:1: <DataComponent> attribute 'type': 'integer' is not one of Boolean, Integer, Real, String, "
       "APIReference, Structure"},
      {"integer text", "{M}<DataComponent name=\"x\" type=\"Integer\" value=\"12abc\"/>",
       "s:1: <DataComponent> attribute 'value': '12abc' is not a 32-bit integer"},
      {"integer too big", "{M}<DataComponent name=\"x\" type=\"Integer\" value=\"99999999999\"/>",
       "s:1: <DataComponent> attribute 'value': '99999999999' is not a 32-bit integer"},
      {"integer as real", "{M}<DataComponent name=\"x\" type=\"Integer\" value=\"1.5\"/>",
       "s:1: <DataComponent> attribute 'value': '1.5' is not a 32-bit integer"},
      {"integer double sign", "{M}<DataComponent name=\"x\" type=\"Integer\" value=\"+-1\"/>",
       "s:1: <DataComponent> attribute 'value': '+-1' is not a 32-bit integer"},
      {"real text", "{M}<DataComponent name=\"x\" type=\"Real\" value=\"1.5.2\"/>",
       "s:1: <DataComponent> attribute 'value': '1.5.2' is not a real number"},
      {"real decimal comma", "{M}<DataComponent name=\"x\" type=\"Real\" value=\"1,5\"/>",
       "s:1: <DataComponent> attribute 'value': '1,5' is not a real number"},
      {"real too big", "{M}<DataComponent name=\"x\" type=\"Real\" value=\"1e999\"/>",
       "s:1: <DataComponent> attribute 'value': '1e999' is not a real number"},
      {"boolean text", "{M}<DataComponent name=\"x\" type=\"Boolean\" value=\"yes\"/>",
       "s:1: <DataComponent> attribute 'value': 'yes' is not a boolean (true, false, 1 or 0)"},
      {"no value", "{M}<DataComponent name=\"x\" type=\"String\"/>",
       "s:1: <DataComponent> of type String lacks the attribute 'value'"},
      {"structure with value", "{M}<DataComponent name=\"x\" type=\"Structure\" value=\"1\"/>",
       "s:1: a Structure <DataComponent> has a 'value'"},
      {"value with members",
       "{M}<DataComponent name=\"x\" type=\"Real\" value=\"1\"><DataComponent/></DataComponent>",
       "s:1: unexpected element <DataComponent> in <DataComponent>"},
      {"duplicate setting",
       "{M}<DataComponent name=\"x\" type=\"Real\" value=\"1\"/>"
       "<DataComponent name=\"x\" type=\"Real\" value=\"2\"/>",
       "s:1: a second <DataComponent> named 'x'"},
      {"structures 8 deep", NestedStructures(8), ""},
      {"structures 9 deep", NestedStructures(9), "s:1: structures nested more than 8 deep"},
      {"10000 items", NumberedSessions(10000), ""},
      {"10001 items", NumberedSessions(10001), "s:1: <DriverSessions> holds more than 10000 elements"},
      {"deep unknown nesting",
       "<IviConfigurationStore>" + Repeat("<a>", 100000) + Repeat("</a>", 100000) +
           "</IviConfigurationStore>",
       "s:1: unexpected element <a> in <IviConfigurationStore>"},
      {"long name", "{S}<" + std::string(100, 'x') + "/>",
       "s:1: unexpected element <" + std::string(64, 'x') + "...> in <DriverSessions>"},
      {"too large",
       "<IviConfigurationStore>" + std::string(ivi::kMaxStoreBytes, ' ') + "</IviConfigurationStore>",
       "s: is larger than 4194304 bytes"},
      {"not UTF-8", "<IviConfigurationStore>\n<\xC0\xAF/></IviConfigurationStore>",
       "s:2: the text is not valid UTF-8"},
      {"UTF-16", std::string("\xFF\xFE<\0I\0", 6), "s:1: the file holds a NUL byte"},
      {"NUL byte", std::string("<IviConfigurationStore/>\0<x/>", 29), "s:1: the file holds a NUL byte"},
      {"surrogate reference", "{S}<DriverSession name=\"&#xD800;\"/>",
       "s:1: the character reference '&#xD800;' stands for the surrogate U+D800, which XML 1.0 does not "
       "allow"},
      {"entity", "<!DOCTYPE x [<!ENTITY a \"aaaa\">]><IviConfigurationStore>&a;</IviConfigurationStore>",
       "s:1: the entity reference '&a;' is not defined (only &amp; &lt; &gt; &quot; &apos; are)"},
  };
  // Rows whose expected error is empty must load; the store then holds their sessions, so the
  // check on the kept names is skipped.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ConfigStore store;
    ASSERT_THAT(store.DeserializeText(kCompleteStore, "good"), Succeeds());
    const HRESULT hr = store.DeserializeText(Store(c.text), "s");
    EXPECT_EQ(store.ErrorText(), c.error);
    if (c.error.empty()) {
      EXPECT_THAT(hr, Succeeds());
      continue;
    }
    EXPECT_THAT(hr, FailsWithCode(ivi::kStoreInvalid));
    // An invalid store counts as a store that exists and is wrong, not as an absent one.
    EXPECT_FALSE(ivi::IsNoStore(hr));
    // A failed load keeps what the store held.
    EXPECT_EQ(Names(store.DriverSessions()), "BenchSession,Bare,Shadowed");
  }
}

TEST_F(ConfigStoreTest, RefusesReferencesAndCharactersXmlForbids) {
  const std::string nul = "the character reference '&#0;' stands for the control character U+0000";
  const std::string undefined =
      "the entity reference '&lol9;' is not defined (only &amp; &lt; &gt; &quot; &apos; are)";
  const std::string notAllowed = ", which XML 1.0 does not allow";
  const struct {
    const char* what;
    std::string text;
    std::string error;
  } cases[] = {
      {"&#0; in a module name",
       "<IviConfigurationStore>\n<SoftwareModules>\n<SoftwareModule name=\"tvorx4n&#0;garbage\"/>\n"
       "</SoftwareModules>\n</IviConfigurationStore>",
       "s:3: " + nul + notAllowed},
      {"&#x0; in a session's driverSetup",
       "{S}\n<DriverSession name=\"s\" driverSetup=\"Model=A&#x0;, Simulate=1\"/>",
       "s:2: the character reference '&#x0;' stands for the control character U+0000" + notAllowed},
      {"&#1; in a String value", "{M}\n\n<DataComponent name=\"x\" type=\"String\" value=\"a&#1;\"/>",
       "s:3: the character reference '&#1;' stands for the control character U+0001" + notAllowed},
      {"&#0; in an Integer value", "{M}\n<DataComponent name=\"x\" type=\"Integer\" value=\"1&#0;2\"/>",
       "s:2: " + nul + notAllowed},
      {"undefined entity in a logical name",
       "<IviConfigurationStore>\n<LogicalNames>\n<LogicalName name=\"&lol9;\" session=\"s\"/>\n"
       "</LogicalNames>\n</IviConfigurationStore>",
       "s:3: " + undefined},
      {"undefined entity in a value", "{M}\n<DataComponent name=\"x\" type=\"String\" value=\"&lol9;\"/>",
       "s:2: " + undefined},
      {"&#0; in text", "<IviConfigurationStore>\n&#0;</IviConfigurationStore>", "s:2: " + nul + notAllowed},
      {"stray ampersand", "{S}\n<DriverSession name=\"R & D\"/>",
       "s:2: an '&' starts no entity or character reference (write '&amp;' for the character itself)"},
      {"raw control character in a value",
       "{M}\n<DataComponent name=\"x\" type=\"String\" value=\"\x1B[0m\"/>",
       "s:2: the file holds the control character U+001B" + notAllowed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ConfigStore store;
    ASSERT_THAT(store.DeserializeText(kCompleteStore, "good"), Succeeds());
    EXPECT_THAT(store.DeserializeText(Store(c.text), "s"), FailsWithCode(ivi::kStoreInvalid));
    EXPECT_EQ(store.ErrorText(), c.error);
    EXPECT_EQ(Names(store.DriverSessions()), "BenchSession,Bare,Shadowed");
  }

  // The references XML allows still read as the characters they stand for.
  ConfigStore store;
  // The references XML permits decode to their characters, up to the last code point U+10FFFF.
  ASSERT_THAT(store.DeserializeText(Store("{S}<DriverSession name=\"R&amp;D &#65;&#x263A;&lt;&gt;\" "
                                          "driverSetup=\"&quot;&apos;&#9;&#x10FFFF;\"/>"),
                                    "s"),
              Succeeds())
      << store.ErrorText();
  const ivi::DriverSession& session = *store.DriverSessions().begin();
  EXPECT_EQ(session.Name(), "R&D A\u263A<>");
  EXPECT_EQ(session.DriverSetup(), "\"'\t\U0010FFFF");
}

TEST_F(ConfigStoreTest, AMissingOrUnreadableFileIsNoStore) {
  // These cases fall into two groups. Absent paths, including a path that runs through a regular
  // file, give kStoreNotFound. Existing paths that cannot be read as a regular file give
  // kStoreUnreadable. Both groups count as no store and leave it empty.
  const std::string dir = Path("dir");
  fs::create_directories(dir);
  // A FIFO must be refused by its type, because opening it for reading would wait for a writer.
  const std::string fifo = Path("fifo.xml");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string file = WriteStore("file.xml", "s");
  const std::string locked = WriteStore("locked.xml", "s");
  // With every permission removed, opening the file fails for any user but root.
  fs::permissions(locked, fs::perms::none);
  struct Case {
    const char* what;
    std::string location;
    HRESULT hr;
    std::string error;
  };
  std::vector<Case> cases = {
      {"no location", "", ivi::kStoreNotFound, "no IVI configuration store location is set"},
      {"missing file", Path("none.xml"), ivi::kStoreNotFound, "'" + Path("none.xml") + "' does not exist"},
      {"missing folder", Path("none/store.xml"), ivi::kStoreNotFound,
       "'" + Path("none/store.xml") + "' does not exist"},
      {"file as folder", file + "/store.xml", ivi::kStoreNotFound, "'" + file + "/store.xml' does not exist"},
      {"folder", dir, ivi::kStoreUnreadable, "'" + dir + "' is not a regular file"},
      {"fifo", fifo, ivi::kStoreUnreadable, "'" + fifo + "' is not a regular file"},
      {"device", "/dev/zero", ivi::kStoreUnreadable, "'/dev/zero' is not a regular file"},
  };
  if (::geteuid() != 0) {  // root reads files whatever their permissions
    cases.push_back({"no permission", locked, ivi::kStoreUnreadable,
                     "'" + locked + "' cannot be opened: Permission denied"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ConfigStore store;
    const HRESULT hr = store.Deserialize(c.location);
    EXPECT_THAT(hr, FailsWithCode(c.hr));
    // Each of these failures counts as no store.
    EXPECT_TRUE(ivi::IsNoStore(hr));
    EXPECT_EQ(store.ErrorText(), c.error);
    // A failed read leaves the store holding nothing.
    EXPECT_EQ(store.DriverSessions().Count(), 0);
  }
}

// A store the process could not even try to open is not "no store": the
// file may hold a configuration the user wrote.
TEST_F(ConfigStoreTest, AStoreThatCannotBeOpenedForWantOfADescriptorIsNotNoStore) {
  const std::string file = WriteStore("file.xml", "s");
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  // The lowest unused descriptor, found by opening one and closing it again.
  const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);  // the kernel hands out the lowest
  ASSERT_GE(lowestFree, 0);
  ::close(lowestFree);
  rlimit none = old;
  // A limit equal to that number lets no new descriptor be opened. For example, if descriptors 0
  // to 4 are open, the value found is 5; with a limit of 5 every open fails with EMFILE.
  none.rlim_cur = static_cast<rlim_t>(lowestFree);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
  ConfigStore store;
  const HRESULT hr = store.Deserialize(file);
  // The old limit is restored before anything is checked, so a failed check cannot leave later
  // tests without descriptors.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
  EXPECT_THAT(hr, FailsWithCode(ivi::kStoreCannotOpen));
  EXPECT_FALSE(ivi::IsNoStore(hr));
  EXPECT_EQ(store.ErrorText(), "cannot open the IVI configuration store '" + file + "': Too many open files");
  // With a descriptor free again, the same store reads.
  EXPECT_EQ(store.Deserialize(file), S_OK);
  EXPECT_EQ(store.DriverSessions().Count(), 1);
}

TEST_F(ConfigStoreTest, RefusesAnOversizedFileBeforeReadingIt) {
  // The file is one byte over the cap; the message names the path and carries no line number.
  const std::string path = Write("big.xml", std::string(ivi::kMaxStoreBytes + 1, ' '));
  ConfigStore store;
  EXPECT_THAT(store.Deserialize(path), FailsWithCode(ivi::kStoreInvalid));
  EXPECT_EQ(store.ErrorText(), "'" + path + "' is larger than 4194304 bytes");
}

// A store is read into a buffer as large as the file, never one as large as
// the cap: reading a small store must not cost the 4 MiB that the largest
// store may hold (zeroed, at each read), and a large one not much more than
// its own size.
TEST_F(ConfigStoreTest, ReadingAStoreTakesMemoryForWhatTheFileHoldsNotForTheCap) {
  const std::string complete = kCompleteStore;
  // The 1 MiB comment goes after the XML declaration, which must stay first in the document.
  const size_t afterDeclaration = complete.find("?>") + 2;
  const std::string large = complete.substr(0, afterDeclaration) + "\n<!--" + std::string(1u << 20, 'x') +
                            "-->" + complete.substr(afterDeclaration);
  const struct {
    const char* name;
    const std::string& text;
  } cases[] = {{"a small store", complete}, {"a store of 1 MiB", large}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Write("sized.xml", c.text);
    ConfigStore store;
    HRESULT hr = E_FAIL;
    size_t largest = 0;
    {
      AllocationWatch watch;
      hr = store.Deserialize(path);
      largest = watch.Largest();
    }
    EXPECT_THAT(hr, Succeeds()) << store.ErrorText();
    EXPECT_EQ(store.DriverSessions().Count(), 3);
    // The largest single block may be at most twice the file plus 4 KiB: a file of 1 MiB allows
    // just over 2 MiB, well below the 4 MiB cap.
    EXPECT_LE(largest, 2 * c.text.size() + 4096) << "for a file of " << c.text.size() << " bytes";
  }
}

TEST_F(ConfigStoreTest, ReportsTheFileAndLineOfAFault) {
  const std::string path =
      Write("bad.xml", "<IviConfigurationStore>\n\n<Bogus/>\n</IviConfigurationStore>\n");
  ConfigStore store;
  EXPECT_THAT(store.Deserialize(path), FailsWithCode(ivi::kStoreInvalid));
  EXPECT_EQ(store.ErrorText(), path + ":3: unexpected element <Bogus> in <IviConfigurationStore>");
}

// The store a driver opens: the process-default location, else the master.
std::string OpenedSession(HRESULT* hr) {
  // Takes the process-default location, falling back to the master when it is empty; reports the
  // HRESULT and returns the first session's name, or "" on failure.
  std::string location = ConfigStore::ProcessDefaultLocation();
  if (location.empty()) location = ConfigStore::MasterLocation();
  ConfigStore store;
  *hr = store.Deserialize(location);
  return SUCCEEDED(*hr) ? store.DriverSessions().begin()->Name() : "";
}

// As the rows show, a set ORX_IVI_CONFIG_STORE wins. Otherwise the per-user file counts, but only
// if it exists: under XDG_CONFIG_HOME when that is absolute, else under HOME/.config. The master
// comes from ORX_IVI_MASTER_STORE, else /etc/ivi. An empty variable counts as unset.
TEST_F(ConfigStoreTest, LocationsComeFromTheEnvironment) {
  const struct {
    const char* what;
    std::function<void()> setup;
    std::string processDefault;
    std::string master;
    std::string opened;  // the session the opened store holds, or "" for no store
  } cases[] = {
      {"explicit files, process default first",
       [&] {
         ::setenv("ORX_IVI_CONFIG_STORE", WriteStore("process.xml", "process").c_str(), 1);
         ::setenv("ORX_IVI_MASTER_STORE", WriteStore("master.xml", "master").c_str(), 1);
       },
       Path("process.xml"), Path("master.xml"), "process"},
      {"per-user store before master",
       [&] {
         ::setenv("XDG_CONFIG_HOME", Path("config").c_str(), 1);
         // The returned path is not needed, because the location follows from XDG_CONFIG_HOME.
         WriteStore("config/ivi/IviConfigurationStore.xml", "user");
         ::setenv("ORX_IVI_MASTER_STORE", WriteStore("master.xml", "master").c_str(), 1);
       },
       Path("config/ivi/IviConfigurationStore.xml"), Path("master.xml"), "user"},
      {"per-user store under HOME",
       [&] {
         ::setenv("HOME", Path("home").c_str(), 1);
         ::setenv("XDG_CONFIG_HOME", "relative/is/ignored", 1);
         // The per-user store is found under HOME because the relative XDG_CONFIG_HOME is ignored.
         WriteStore("home/.config/ivi/IviConfigurationStore.xml", "home");
       },
       Path("home/.config/ivi/IviConfigurationStore.xml"), "/etc/ivi/IviConfigurationStore.xml", "home"},
      {"no per-user store: master",
       [&] {
         ::setenv("XDG_CONFIG_HOME", Path("config").c_str(), 1);
         ::setenv("ORX_IVI_CONFIG_STORE", "", 1);
         ::setenv("ORX_IVI_MASTER_STORE", WriteStore("master.xml", "master").c_str(), 1);
       },
       "", Path("master.xml"), "master"},
      {"process default pointing at nothing: no store",
       [&] {
         ::setenv("ORX_IVI_CONFIG_STORE", Path("nothing.xml").c_str(), 1);
         ::setenv("ORX_IVI_MASTER_STORE", WriteStore("master.xml", "master").c_str(), 1);
       },
       Path("nothing.xml"), Path("master.xml"), ""},
      {"master pointing at nothing: no store",
       [&] {
         ::setenv("XDG_CONFIG_HOME", Path("config").c_str(), 1);
         ::setenv("ORX_IVI_MASTER_STORE", Path("nothing.xml").c_str(), 1);
       },
       "", Path("nothing.xml"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from unset variables and an empty folder, so files and settings from
    // earlier rows cannot leak into it.
    for (const char* name : kVariables) ::unsetenv(name);
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
    c.setup();
    EXPECT_EQ(ConfigStore::ProcessDefaultLocation(), c.processDefault);
    EXPECT_EQ(ConfigStore::MasterLocation(), c.master);
    HRESULT hr = S_OK;
    EXPECT_EQ(OpenedSession(&hr), c.opened);
    // A process default or master that points at a missing file does not fall back further; the
    // open fails with kStoreNotFound.
    if (c.opened.empty()) {
      EXPECT_THAT(hr, FailsWithCode(ivi::kStoreNotFound));
    }
  }
}

}  // namespace
