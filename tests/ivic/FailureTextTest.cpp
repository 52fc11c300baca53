// Failures that used to come back without a word: each now says what failed, with the value, the
// file or the range, and says it the same way to a COM client (the error information of the call)
// and to a C client (tvorx4n_GetError). Every case runs against the instrument simulator over TCP,
// once through a COM driver object and once through an IVI-C session.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "DriverSessionFixture.h"
#include "include/TorvaneOrx4n.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/SafeArray.h"
#include "platform/os/Registry.h"
#include "support/HResults.h"
#include "support/Matchers.h"

namespace {

using orxtest::FailsWith;
using orxtest::HexHr;
using ::testing::AllOf;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Matcher;
using ::testing::StartsWith;

constexpr VARIANT_BOOL F = VARIANT_FALSE;

using orxtest::kCannotRecover;
using orxtest::kIoError;
using orxtest::kNoStepSelected;
using orxtest::kNullPointer;
constexpr const char* kNoStepText =
    "TorvaneOrx4n: No step is selected: select one with ITorvaneOrx4nStep::Select first.";
constexpr const char* kNoArrayText =
    "TorvaneOrx4n: Null pointer passed for method 'WriteBytes', parameter 'Buffer'.";

// Runs f while the process can open no further file: the limit on descriptors is lowered to the
// lowest free one for the call and put back afterwards.
template <class F>
auto WithoutFreeDescriptors(F f) {
  rlimit old{};
  EXPECT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  const int lowestFree = open("/dev/null", O_RDONLY | O_CLOEXEC);  // the kernel hands out the lowest
  EXPECT_GE(lowestFree, 0);
  close(lowestFree);
  rlimit none = old;
  none.rlim_cur = static_cast<rlim_t>(lowestFree);
  EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
  auto result = f();
  EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
  return result;
}

// A driver of a COM client and an IVI-C session, both on the simulator.
class FailureText : public ivictest::DriverSession {
 protected:
  void SetUp() override {
    DriverSession::SetUp();
    StartSimulator();
    char folder[] = "/tmp/orx-failure-text-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    m_folder = folder;
  }
  void TearDown() override {
    if (m_driver) (void)m_driver->Close();
    m_driver.Reset();
    DriverSession::TearDown();
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
  }

  std::string Resource() const { return "TCPIP::127.0.0.1::" + std::to_string(server->Port()) + "::SOCKET"; }

  // A new COM driver object (served in this process; its creation reads no file).
  com::ComPtr<IIviDriver> NewDriver() {
    com::ComPtr<IIviDriver> driver;
    EXPECT_EQ(CoCreateInstance(CLSID_TorvaneOrx4n, nullptr, CLSCTX_ALL, IIviDriver::kIid,
                               reinterpret_cast<void**>(driver.ReleaseAndGetAddressOf())),
              S_OK);
    return driver;
  }
  HRESULT InitializeCom(IIviDriver* driver, const std::string& options) {
    const com::Bstr resource = com::Bstr::FromUtf8(Resource());
    const com::Bstr text = com::Bstr::FromUtf8(options);
    return driver->Initialize(resource.Get(), F, F, text.Get());
  }
  ViStatus OpenC(const std::string& options, ViSession* vi) {
    const std::string resource = Resource();
    return tvorx4n_InitWithOptions(const_cast<ViChar*>(resource.c_str()), VI_FALSE, VI_FALSE, options.c_str(),
                                   vi);
  }

  // The COM client's driver, initialised on the simulator, and its faces (the table's calls reach
  // them).
 public:
  void OpenCom() {
    m_driver = NewDriver();
    ASSERT_EQ(InitializeCom(m_driver.Get(), ""), S_OK);
  }
  com::ComPtr<IIviDriverUtility> Utility() {
    com::ComPtr<IIviDriverUtility> utility;
    EXPECT_EQ(m_driver.As(&utility), S_OK);
    return utility;
  }
  template <class I>
  com::ComPtr<I> Face() {
    com::ComPtr<ITorvaneOrx4n> root;
    EXPECT_EQ(m_driver.As(&root), S_OK);
    com::ComPtr<ITorvaneOrx4nInputs> inputs;
    EXPECT_EQ(root->get_Inputs(inputs.ReleaseAndGetAddressOf()), S_OK);
    const com::Bstr name = com::Bstr::FromUtf8("Input1");
    com::ComPtr<ITorvaneOrx4nInput> input;
    EXPECT_EQ(inputs->get_Item(name.Get(), input.ReleaseAndGetAddressOf()), S_OK);
    com::ComPtr<I> face;
    if constexpr (std::is_same_v<I, ITorvaneOrx4nSystem> || std::is_same_v<I, ITorvaneOrx4nSense> ||
                  std::is_same_v<I, ITorvaneOrx4nData>)
      EXPECT_EQ(root->QueryInterface(I::kIid, reinterpret_cast<void**>(face.ReleaseAndGetAddressOf())), S_OK);
    else
      EXPECT_EQ(input->QueryInterface(I::kIid, reinterpret_cast<void**>(face.ReleaseAndGetAddressOf())),
                S_OK);
    return face;
  }

 protected:
  std::string m_folder;
  com::ComPtr<IIviDriver> m_driver;
};

// --- Opening ---

struct OpenCase {
  std::string what;
  std::string options;
  std::function<void()> arrange;  // before both opens
  std::function<void()> undo;     // after both
  bool noFreeDescriptors;         // both opens run without a free file descriptor
  std::optional<HRESULT> hr;      // none: any failure
  Matcher<std::string> text;      // the same for both clients
};

TEST_F(FailureText, AnOpenThatCannotReachAFileNamesTheFileAndTheSystemsReason) {
  const std::string missing = m_folder + "/missing/t1";
  const std::string folderNamed = m_folder + "/afolder.xml";
  const std::string registryFile = registry.MachineFile();
  const std::string cannotLookUp =
      "TorvaneOrx4n: Cannot look up the trace listeners: registry file '" + registryFile + "' is corrupt: ";
  const std::string repairIt = ". Repair it, or move it aside and register again with orx-regsvr.";
  const std::vector<OpenCase> cases = {
      {"a trace file in a folder that does not exist", "DriverSetup=Trace=true, TraceName=" + missing,
       nullptr, nullptr, false, static_cast<HRESULT>(0x80070003),
       "TorvaneOrx4n: Cannot create the trace file '" + missing + ".xml': No such file or directory."},
      {"a trace file that cannot be written (a folder has its name)",
       "DriverSetup=Trace=true, TraceName=" + folderNamed,
       [&] { std::filesystem::create_directory(folderNamed); }, nullptr, false,
       static_cast<HRESULT>(0x80070005),
       "TorvaneOrx4n: Cannot create the trace file '" + folderNamed + "': Is a directory."},
      {"a registry file that is not XML", "", [&] { std::ofstream(registryFile) << "<registry"; },
       [&] { std::filesystem::remove(registryFile); }, false, REGDB_E_READREGDB,
       cannotLookUp + "Error parsing start element tag at byte 8" + repairIt},
      {"a registry file that breaks the format", "", [&] { std::ofstream(registryFile) << "<registry/>"; },
       [&] { std::filesystem::remove(registryFile); }, false, REGDB_E_READREGDB,
       cannotLookUp + "<registry> has no version" + repairIt},
      // Which file the open reaches first is not the point: whichever it is, its name and the
      // system's reason are in the text.
      {"no file descriptor left", "", nullptr, nullptr, true, std::nullopt,
       AllOf(StartsWith("TorvaneOrx4n: "), HasSubstr("'/"), HasSubstr("': Too many open files"))},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.arrange) c.arrange();
    const auto run = [&](auto open) { return c.noFreeDescriptors ? WithoutFreeDescriptors(open) : open(); };

    com::ComPtr<IIviDriver> driver = NewDriver();
    ASSERT_TRUE(driver);
    const HRESULT hr = run([&] { return InitializeCom(driver.Get(), c.options); });
    if (c.hr)
      EXPECT_EQ(HexHr(hr), HexHr(*c.hr));
    else
      EXPECT_TRUE(FAILED(hr)) << HexHr(hr);
    EXPECT_THAT(com::TakeErrorDescription(), c.text) << "through COM";
    VARIANT_BOOL initialized = VARIANT_TRUE;
    EXPECT_EQ(driver->get_Initialized(&initialized), S_OK);
    EXPECT_EQ(initialized, VARIANT_FALSE);

    ViSession vi = 0xDEAD;
    EXPECT_EQ(run([&] { return OpenC(c.options, &vi); }), VI_ERROR);
    EXPECT_EQ(vi, VI_NULL);
    const ivictest::SessionError error = ivictest::TakeSessionError(VI_NULL);
    EXPECT_EQ(error.code, VI_ERROR);
    EXPECT_THAT(error.text, c.text) << "through tvorx4n_GetError";

    if (c.undo) c.undo();
    // Nothing stays broken: the same driver opens once the cause is gone.
    if (c.options.empty()) {
      EXPECT_EQ(InitializeCom(driver.Get(), ""), S_OK) << com::TakeErrorDescription();
      EXPECT_EQ(driver->Close(), S_OK);
    }
  }
}

// A resource name that is no resource string says what is wrong with it; a name without "::" also
// says why the configuration store did not resolve it: no store, a missing store file (named), or
// the name there in another case (the one that exists). The same text for both clients.
TEST_F(FailureText, ANameThatIsNoResourceStringSaysWhatIsWrongAndWhatToDo) {
  const std::string parsing =
      "TorvaneOrx4n: I/O error: Invalid resource reference specified. Parsing error. (";
  const std::string failedOpen = ").\r\nFailed to open VISA resource.";
  const std::string notKnown =
      "the interface name 'MyLoad' is not known: a resource name starts with TCPIP, ASRL or USB";
  const std::string storeFile = store.Path();
  const std::string withModule =
      R"(<IviConfigurationStore><SoftwareModules><SoftwareModule name="tvorx4n"/></SoftwareModules>
         <DriverSessions><DriverSession name="Bench" simulate="true"/></DriverSessions>
         <LogicalNames><LogicalName name="myLoad" session="Bench"/></LogicalNames></IviConfigurationStore>)";
  const std::string moduleOnly =
      R"(<IviConfigurationStore><SoftwareModules><SoftwareModule name="tvorx4n"/></SoftwareModules>
         </IviConfigurationStore>)";
  const std::string withoutModule =
      R"(<IviConfigurationStore><DriverSessions><DriverSession name="MYLOAD" simulate="true"/></DriverSessions>
         </IviConfigurationStore>)";
  const std::string xdg = m_folder + "/xdg";
  const char* const xdgBefore = std::getenv("XDG_CONFIG_HOME");
  const std::optional<std::string> xdgSaved =
      xdgBefore ? std::optional<std::string>(xdgBefore) : std::nullopt;
  const struct {
    const char* what;
    std::string resource;
    std::function<void()> arrange;
    HRESULT hr;
    ViStatus status;
    std::string text;
  } cases[] = {
      {"a misspelt resource class", "TCPIP0::127.0.0.1::21310::SOKET", nullptr, kIoError,
       TVORX4N_ERROR_IO_GENERAL,
       parsing +
           "the resource class 'SOKET' is not known: a TCPIP resource is TCPIP[board]::host::port::SOCKET or "
           "TCPIP[board]::host[::device][::INSTR]" +
           failedOpen},
      {"the store file that the environment names is missing", "MyLoad", nullptr, kIoError,
       TVORX4N_ERROR_IO_GENERAL,
       parsing + notKnown + failedOpen +
           "\r\n'MyLoad' is no logical name or driver session either: the IVI Configuration Store file '" +
           storeFile +
           "', which ORX_IVI_CONFIG_STORE names, does not exist: correct ORX_IVI_CONFIG_STORE, or "
           "create that file."},
      {"no store is set", "MyLoad",
       [&] {
         unsetenv("ORX_IVI_CONFIG_STORE");
         unsetenv("ORX_IVI_MASTER_STORE");
         setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
       },
       kIoError, TVORX4N_ERROR_IO_GENERAL,
       parsing + notKnown + failedOpen +
           "\r\n'MyLoad' is no logical name or driver session either: there is no IVI Configuration Store "
           "(neither '" +
           xdg +
           "/ivi/IviConfigurationStore.xml' nor '/etc/ivi/IviConfigurationStore.xml' exists): set "
           "ORX_IVI_CONFIG_STORE to the store's file."},
      {"the store has the name in another case", "MyLoad", [&] { store.Write(withModule); }, kIoError,
       TVORX4N_ERROR_IO_GENERAL,
       parsing + notKnown + failedOpen +
           "\r\n'MyLoad' is no logical name or driver session either: the IVI Configuration Store '" +
           storeFile + "' has the logical name 'myLoad' (names compare with case): use that name."},
      {"the store does not have the name", "MyLoad", [&] { store.Write(moduleOnly); }, kIoError,
       TVORX4N_ERROR_IO_GENERAL,
       parsing + notKnown + failedOpen +
           "\r\n'MyLoad' is no logical name or driver session either: the IVI Configuration Store '" +
           storeFile + "' names none of that name."},
      {"a store without the driver's module has the name in another case", "MyLoad",
       [&] { store.Write(withoutModule); }, kCannotRecover, IVI_ERROR_CANNOT_RECOVER,
       "TorvaneOrx4n: Unrecoverable failure.\r\nSoftware module could not be loaded from the IVI "
       "Configuration Store.\r\nThe store " +
           storeFile +
           " names no driver session or logical name 'MyLoad' (it has the driver session 'MYLOAD': names "
           "compare with case) and has no software module 'tvorx4n': add <SoftwareModule name=\"tvorx4n\"/> "
           "to its SoftwareModules, or open one of its driver sessions or logical names."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.arrange) c.arrange();
    if (c.arrange && !std::getenv("ORX_IVI_MASTER_STORE") &&
        std::filesystem::exists("/etc/ivi/IviConfigurationStore.xml")) {
      ADD_FAILURE() << "this machine has a master store: the case cannot run here";
      continue;
    }
    const com::Bstr resource = com::Bstr::FromUtf8(c.resource);
    com::ComPtr<IIviDriver> driver = NewDriver();
    ASSERT_TRUE(driver);
    EXPECT_THAT(driver->Initialize(resource.Get(), F, F, nullptr), FailsWith(c.hr, c.text)) << "through COM";
    (void)com::TakeErrorDescription();

    ViSession vi = 0xDEAD;
    EXPECT_EQ(tvorx4n_InitWithOptions(const_cast<ViChar*>(c.resource.c_str()), VI_FALSE, VI_FALSE, "", &vi),
              c.status);
    EXPECT_EQ(vi, VI_NULL);
    const ivictest::SessionError error = ivictest::TakeSessionError(VI_NULL);
    EXPECT_EQ(error.code, c.status);
    EXPECT_EQ(error.text, c.text) << "through tvorx4n_GetError";

    setenv("ORX_IVI_CONFIG_STORE", storeFile.c_str(), 1);
    setenv("ORX_IVI_MASTER_STORE", (m_folder + "/no-master.xml").c_str(), 1);
    std::filesystem::remove(storeFile);
  }
  if (xdgSaved)
    setenv("XDG_CONFIG_HOME", xdgSaved->c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
}

// Initialize reads the identity whether or not an ID query was asked for, with the session's
// default timeout: an instrument slower than that to answer *IDN? cannot be opened, and the open
// says so with the timeout status (the README's "My instrument is slow" answer).
TEST_F(FailureText, InitializeAsksForTheIdentityEvenWithoutAnIdQuery) {
  StartSimulator();
  orx::sim::Faults faults;
  faults.replyDelay = std::chrono::milliseconds(2500);
  server->SetFaults(faults);
  ForgetTranscript();
  ViSession vi = 0xDEAD;
  EXPECT_EQ(OpenC("", &vi), TVORX4N_ERROR_IO_TIMEOUT);
  EXPECT_EQ(vi, VI_NULL);
  const ivictest::SessionError error = ivictest::TakeSessionError(VI_NULL);
  EXPECT_EQ(error.code, TVORX4N_ERROR_IO_TIMEOUT);
  EXPECT_EQ(error.text, "Timeout expired before operation completed. (127.0.0.1 port " +
                            std::to_string(server->Port()) + ": no complete reply before the timeout)");
  EXPECT_THAT(Sent(), ElementsAreArray({"*IDN?"}));
  server->SetFaults({});
}

// What the option string skips without a word (a pair with an empty side, text that is no pair) and
// what it refuses (a side of blanks only), and that a DriverSetup Model does not replace the model
// of a live instrument: as the README's option-string section says.
TEST_F(FailureText, AnOptionStringSkipsEmptySidesAndRefusesBlankOnes) {
  StartSimulator();
  const struct {
    const char* options;
    ViStatus status;
    const char* text;
    const char* model;  // of the session that opened
  } cases[] = {
      {"Simulate=", VI_SUCCESS, "", "ORX130N"},
      {"=true", VI_SUCCESS, "", "ORX130N"},
      {"Simulate==true", VI_SUCCESS, "", "ORX130N"},
      {"Simulate", VI_SUCCESS, "", "ORX130N"},
      {"DriverSetup=Model=ORX999N", VI_SUCCESS, "", "ORX130N"},
      {"Simulate= ", IVI_ERROR_INVALID_VALUE,
       "TorvaneOrx4n: Invalid value '0' for method 'ProcessInitOption', parameter 'strValueIn'.", nullptr},
      {" =true", IVI_ERROR_INVALID_VALUE,
       "TorvaneOrx4n: Invalid value '0' for method 'ProcessInitOption', parameter 'strNameIn'.", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    ViSession vi = VI_NULL;
    EXPECT_EQ(OpenC(c.options, &vi), c.status);
    if (!c.model) {
      EXPECT_EQ(vi, VI_NULL);
      EXPECT_EQ(ivictest::TakeSessionError(VI_NULL).text, c.text);
      continue;
    }
    ViBoolean simulate = VI_TRUE;
    EXPECT_EQ(tvorx4n_GetAttributeViBoolean(vi, "", TVORX4N_ATTR_SIMULATE, &simulate), VI_SUCCESS);
    EXPECT_EQ(simulate, VI_FALSE);
    ViChar model[64] = "";
    EXPECT_EQ(tvorx4n_GetAttributeViString(vi, "", TVORX4N_ATTR_INSTRUMENT_MODEL, sizeof model, model),
              VI_SUCCESS);
    EXPECT_STREQ(model, c.model);
    EXPECT_EQ(tvorx4n_close(vi), VI_SUCCESS);
  }
}

// Interchange checking, which the driver does not offer, is refused with the status of a refused
// option value and a text that names the option as written, not as an unknown value.
TEST_F(FailureText, InterchangeCheckingIsRefusedAsNotSupported) {
  StartSimulator();
  const struct {
    const char* options;
    const char* text;
  } cases[] = {
      {"InterchangeCheck=true",
       "TorvaneOrx4n: Does not support this class-compliant feature: interchange checking, asked for by "
       "'InterchangeCheck=true' in the option string."},
      {"interchangecheck = VI_TRUE, Simulate=false",
       "TorvaneOrx4n: Does not support this class-compliant feature: interchange checking, asked for by "
       "'InterchangeCheck=VI_TRUE' in the option string."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    ViSession vi = 0xDEAD;
    EXPECT_EQ(OpenC(c.options, &vi), IVI_ERROR_BAD_OPTION_VALUE);
    EXPECT_EQ(vi, VI_NULL);
    const ivictest::SessionError error = ivictest::TakeSessionError(VI_NULL);
    EXPECT_EQ(error.code, IVI_ERROR_BAD_OPTION_VALUE);
    EXPECT_EQ(error.text, c.text);
  }
}

// Without the class served in this process, creating the driver reads its registration: a registry
// that cannot be read names its file for both clients.
TEST(FailureTextOfActivation, ACorruptRegistryNamesItsFileWhenTheDriverIsCreated) {
  orxtest::TempRegistry registry;
  std::ofstream(registry.MachineFile()) << "not a registry";
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  const std::string text = "The registration of class " + com::FormatGuid(CLSID_TorvaneOrx4n) +
                           " cannot be read: registry file '" + registry.MachineFile() +
                           "' is corrupt: No document element found at byte 14. "
                           "Repair it, or move it aside and register again with orx-regsvr.";

  com::ComPtr<IUnknown> object;
  EXPECT_THAT(CoCreateInstance(CLSID_TorvaneOrx4n, nullptr, CLSCTX_ALL, IID_IUnknown,
                               reinterpret_cast<void**>(object.ReleaseAndGetAddressOf())),
              FailsWith(REGDB_E_READREGDB, text));
  (void)com::TakeErrorDescription();

  ViSession vi = 0xDEAD;
  EXPECT_EQ(tvorx4n_init(const_cast<ViChar*>("TCPIP::127.0.0.1::5025::SOCKET"), VI_FALSE, VI_FALSE, &vi),
            VI_ERROR);
  EXPECT_EQ(vi, VI_NULL);
  const ivictest::SessionError error = ivictest::TakeSessionError(VI_NULL);
  EXPECT_EQ(error.code, VI_ERROR);
  EXPECT_THAT(error.text, text);
  CoUninitialize();
}

// A client that runs before the driver is registered, or after the registered file went: both clients
// read what to do.
TEST(FailureTextOfActivation, AnUnregisteredDriverAndAGoneModuleSayWhatToDo) {
  orxtest::TempRegistry registry;
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  const std::string clsid = com::FormatGuid(CLSID_TorvaneOrx4n);
  const std::string gone = registry.Folder() + "/libtvorx4n.so.1";
  const struct {
    const char* what;
    std::function<void()> arrange;
    HRESULT hr;
    Matcher<std::string> com;
    Matcher<std::string> c;
  } cases[] = {
      {"not registered", nullptr, REGDB_E_CLASSNOTREG,
       "Class " + clsid +
           " is not registered: register the module that serves it (libtvorx4n.so.1 for the driver's "
           "classes) "
           "with orx-regsvr first.",
       "The driver class TorvaneOrx4n is not registered: register libtvorx4n.so.1 with orx-regsvr first."},
      {"a registration whose file is gone",
       [&] {
         const os::Status status = registry.Store().SetValue(
             os::RegRoot::kLocalMachine,
             std::string(os::kClassesKey) + "\\CLSID\\" + clsid + "\\InprocServer32", "",
             os::RegValue::Sz(gone));
         ASSERT_TRUE(status.IsOk()) << status.Text();
       },
       CO_E_DLLNOTFOUND,
       AllOf(
           StartsWith("In-process server \"" + gone + "\" of class " + clsid + " was not found: "),
           ::testing::EndsWith(". Register the module again with orx-regsvr where it is now, or remove this "
                               "registration with orx-regsvr --unregister '" +
                               gone + "'.")),
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.arrange) c.arrange();
    com::ComPtr<IUnknown> object;
    EXPECT_THAT(CoCreateInstance(CLSID_TorvaneOrx4n, nullptr, CLSCTX_ALL, IID_IUnknown,
                                 reinterpret_cast<void**>(object.ReleaseAndGetAddressOf())),
                FailsWith(c.hr, c.com));
    (void)com::TakeErrorDescription();
    ViSession vi = 0xDEAD;
    EXPECT_EQ(tvorx4n_init(const_cast<ViChar*>("TCPIP::127.0.0.1::5025::SOCKET"), VI_FALSE, VI_FALSE, &vi),
              VI_ERROR);
    const ivictest::SessionError error = ivictest::TakeSessionError(VI_NULL);
    EXPECT_EQ(error.code, VI_ERROR);
    EXPECT_THAT(error.text, c.arrange ? c.com : c.c);
  }
  CoUninitialize();
}

// --- Members ---

struct MemberCase {
  std::string what;
  bool stepThree;  // PROG1 with five steps and step 3 selected before the call
  std::function<HRESULT(FailureText&)> com;
  std::function<ViStatus(ViSession)> c;
  std::vector<std::string> sent;  // what the failing call put on the wire
  HRESULT hr;
  ViStatus status;
  std::string text;
};

TEST_F(FailureText, AMemberRefusedWithoutAMessageOfItsOwnSaysWhy) {
  const auto selectStep3 = [](ITorvaneOrx4nPrograms* programs, ITorvaneOrx4nProgram* program,
                              ITorvaneOrx4nStep* step) {
    const com::Bstr name = com::Bstr::FromUtf8("PROG1");
    ASSERT_EQ(programs->Select(name.Get()), S_OK);
    ASSERT_EQ(program->put_StepCount(5), S_OK);
    ASSERT_EQ(step->Select(3), S_OK);
  };
  const std::vector<MemberCase> cases = {
      {"a step setting while no step is selected",
       false,
       [](FailureText& t) {
         double time = 7;
         return t.Face<ITorvaneOrx4nStep>()->get_Time(&time);
       },
       [](ViSession vi) {
         ViReal64 time = 7;
         return tvorx4n_GetTime(vi, "", &time);
       },
       {},
       kNoStepSelected,
       IVI_ERROR_INVALID_RANGE_IN_SELECTOR,
       kNoStepText},
      {"a step trigger while no step is selected",
       false,
       [](FailureText& t) { return t.Face<ITorvaneOrx4nStepTrigger>()->ConfigureWaitImmediate(); },
       [](ViSession vi) { return tvorx4n_ConfigureWaitImmediate(vi, ""); },
       {},
       kNoStepSelected,
       IVI_ERROR_INVALID_RANGE_IN_SELECTOR,
       kNoStepText},
      {"a step number below 1",
       false,
       [](FailureText& t) { return t.Face<ITorvaneOrx4nStep>()->Select(0); },
       [](ViSession vi) { return tvorx4n_Select2(vi, "", 0); },
       {},
       E_INVALIDARG,
       VI_ERROR,
       "TorvaneOrx4n: Step number 0 is out of range: steps are numbered from 1 to the step count of the "
       "selected program."},
      {"a step number above the step count",
       true,
       [](FailureText& t) { return t.Face<ITorvaneOrx4nStep>()->Select(6); },
       [](ViSession vi) { return tvorx4n_Select2(vi, "", 6); },
       {"PROG:STEPS:COUN?"},
       E_INVALIDARG,
       VI_ERROR,
       "TorvaneOrx4n: Step number 6 is out of range: the selected program has steps 1 to 5."},
      {"a wait for an external condition without one",
       true,
       [](FailureText& t) { return t.Face<ITorvaneOrx4nStepTrigger>()->ConfigureWaitExternal(F, F, F); },
       [](ViSession vi) { return tvorx4n_ConfigureWaitExternal(vi, "", VI_FALSE, VI_FALSE, VI_FALSE); },
       {},
       E_INVALIDARG,
       VI_ERROR,
       "TorvaneOrx4n: ConfigureWaitExternal was given no condition to wait for: set at least one of "
       "TriggerInput, Digital2 and MutualSync."},
      {"a byte write without an array",
       false,
       [](FailureText& t) {
         SAFEARRAY* none = nullptr;
         int64_t written = -1;
         return t.Face<ITorvaneOrx4nSystem>()->WriteBytes(&none, &written);
       },
       [](ViSession vi) {
         ViInt64 written = -1;
         return tvorx4n_viWrite(vi, 4, nullptr, &written);
       },
       {},
       kNullPointer,
       IVI_ERROR_NULL_POINTER,
       kNoArrayText},
  };

  // After each failing call a query of the same client's follows on its connection: what arrived
  // before its reply is all that call sent.
  const auto sentUpTo = [this](const char* sync) {
    std::vector<std::string> sent = Sent();
    if (!sent.empty() && sent.back() == sync) sent.pop_back();
    return sent;
  };
  for (const MemberCase& c : cases) {
    SCOPED_TRACE(c.what);
    OpenCom();
    const ViSession vi = OpenOnSimulator();
    ASSERT_NE(vi, VI_NULL);
    if (c.stepThree) {
      selectStep3(Face<ITorvaneOrx4nPrograms>().Get(), Face<ITorvaneOrx4nProgram>().Get(),
                  Face<ITorvaneOrx4nStep>().Get());
      ASSERT_EQ(tvorx4n_Select(vi, "", "PROG1"), VI_SUCCESS);
      ASSERT_EQ(tvorx4n_Select2(vi, "", 3), VI_SUCCESS);
    }

    ForgetTranscript();
    EXPECT_THAT(c.com(*this), FailsWith(c.hr, c.text)) << "through COM";
    double aperture = 0;
    EXPECT_EQ(Face<ITorvaneOrx4nSense>()->get_Aperture(&aperture), S_OK);
    EXPECT_THAT(sentUpTo("SENS:APER?"), ElementsAreArray(c.sent));

    ForgetTranscript();
    EXPECT_EQ(c.c(vi), c.status);
    const ivictest::SessionError error = ivictest::TakeSessionError(vi);
    EXPECT_EQ(error.code, c.status);
    EXPECT_EQ(error.text, c.text) << "through tvorx4n_GetError";
    ViReal64 cAperture = 0;
    EXPECT_EQ(tvorx4n_GetAperture(vi, &cAperture), VI_SUCCESS);
    EXPECT_THAT(sentUpTo("SENS:APER?"), ElementsAreArray(c.sent));

    // The session is closed by the fixture; the driver here.
    ASSERT_EQ(m_driver->Close(), S_OK);
    m_driver.Reset();
  }
}

// --- Numbers the instrument answers with ---

// The instrument answers the self test, the reset and the point count of the data removal with bytes that
// hold no number: each fails with a text that quotes the reply, for both clients, with the status the
// engine gives an unreadable number.
TEST_F(FailureText, AnUnreadableNumberIsQuotedInTheText) {
  const std::string garbage = "'\\x01\\xfeGARBAGE\\xff'";
  const struct {
    std::string what;
    std::function<HRESULT(FailureText&)> com;
    std::function<ViStatus(ViSession)> c;
    std::string text;
  } cases[] = {
      {"the self test",
       [](FailureText& t) {
         int32_t result = 7;
         com::Bstr message;
         return t.Utility()->SelfTest(&result, message.ReleaseAndGetAddressOf());
       },
       [](ViSession vi) {
         ViInt16 result = 7;
         ViChar message[256] = "";
         return tvorx4n_self_test(vi, &result, message);
       },
       "TorvaneOrx4n: Method IIviDriverUtility.SelfTest could not read the instrument's reply " + garbage +
           "."},
      {"the reset", [](FailureText& t) { return t.Utility()->Reset(); },
       [](ViSession vi) { return tvorx4n_reset(vi); },
       "TorvaneOrx4n: Method IIviDriverUtility.Reset could not read the instrument's reply " + garbage + "."},
      {"the point count of the data removal",
       [](FailureText& t) {
         com::SafeArrayPtr data;
         return t.Face<ITorvaneOrx4nData>()->Remove(data.ReleaseAndGetAddressOf());
       },
       [](ViSession vi) {
         ViReal64 data[4] = {};
         ViInt32 actual = 0;
         return tvorx4n_Remove(vi, 4, data, &actual);
       },
       "TorvaneOrx4n: Method ITorvaneOrx4nData.Remove could not read the instrument's reply " + garbage +
           "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OpenCom();
    const ViSession vi = OpenOnSimulator();
    ASSERT_NE(vi, VI_NULL);
    orx::sim::Faults faults;
    faults.garbage = true;
    server->SetFaults(faults);
    EXPECT_THAT(c.com(*this), FailsWith(E_UNEXPECTED, c.text)) << "through COM";
    EXPECT_EQ(c.c(vi), VI_ERROR);
    const ivictest::SessionError error = ivictest::TakeSessionError(vi);
    EXPECT_EQ(error.code, VI_ERROR);
    EXPECT_EQ(error.text, c.text) << "through tvorx4n_GetError";
    server->SetFaults({});
    ASSERT_EQ(m_driver->Close(), S_OK);
    m_driver.Reset();
  }
}

// A member that times out and one whose connection is lost reach a C client as the I/O statuses of the C
// header, with the I/O layer's text; a COM client keeps VISA's HRESULTs.
TEST_F(FailureText, ATimeoutAndALostConnectionHaveStatusesOfTheirOwnInC) {
  OpenCom();
  const ViSession vi = OpenOnSimulator();
  ASSERT_NE(vi, VI_NULL);
  com::ComPtr<ITorvaneOrx4nSystem> system = Face<ITorvaneOrx4nSystem>();
  ASSERT_EQ(system->put_IOTimeout(300), S_OK);
  ASSERT_EQ(tvorx4n_SetAttributeViInt32(vi, "", TVORX4N_ATTR_SYSTEM_IO_TIMEOUT, 300), VI_SUCCESS);
  const std::string port = std::to_string(server->Port());
  orx::sim::Faults faults;
  faults.replyDelay = std::chrono::milliseconds(1000);
  server->SetFaults(faults);
  const std::string timeout = "Timeout expired before operation completed. (127.0.0.1 port " + port +
                              ": no complete reply before the timeout)";
  double aperture = 0;
  EXPECT_THAT(Face<ITorvaneOrx4nSense>()->get_Aperture(&aperture),
              FailsWith(static_cast<HRESULT>(0x80040015), timeout));
  ViReal64 cAperture = 0;
  EXPECT_EQ(tvorx4n_GetAperture(vi, &cAperture), TVORX4N_ERROR_IO_TIMEOUT);
  ivictest::SessionError error = ivictest::TakeSessionError(vi);
  EXPECT_EQ(error.code, TVORX4N_ERROR_IO_TIMEOUT);
  EXPECT_EQ(error.text, timeout);

  faults = {};
  faults.dropAfterBytes = 1;
  server->SetFaults(faults);
  const std::string lost = "The connection for the given session has been lost. (127.0.0.1 port " + port +
                           ": the peer closed the connection)";
  EXPECT_THAT(Face<ITorvaneOrx4nSense>()->get_Aperture(&aperture),
              FailsWith(static_cast<HRESULT>(0x800400A6), lost));
  EXPECT_EQ(tvorx4n_GetAperture(vi, &cAperture), TVORX4N_ERROR_IO_GENERAL);
  error = ivictest::TakeSessionError(vi);
  EXPECT_EQ(error.code, TVORX4N_ERROR_IO_GENERAL);
  EXPECT_EQ(error.text, lost);
  server->SetFaults({});
}

}  // namespace
