// The USBTMC link over a scripted system: the sysfs walk, the exact system
// calls and ioctls it makes, how reads end and how failures read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/usb/tmc.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/visa/ResourceName.h"
#include "platform/visa/UsbtmcDevice.h"
#include "platform/visa/UsbtmcTransport.h"

namespace visa {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using Log = std::vector<std::string>;

// Scripted UsbtmcSystem for the tests. The sysfs tree lives in two maps. Every open, close, read,
// write and ioctl is appended to `log` as text, so tests can compare the exact sequence of calls.
// Reads are served from the `reads` queue. Failures come back as a negative errno in the return
// value.
class FakeUsbtmcSystem final : public UsbtmcSystem {
 public:
  // One scripted answer to a read() call. The MSG_IN_ATTR ioctl that follows that read reports
  // `attributes` for it.
  struct ReadStep {
    std::string data;
    int error = 0;             // errno of read()
    int attributes = -ENOTTY;  // MSG_IN_ATTR: the attributes, or -errno
  };

  // Builds the sysfs layout the finder walks: a name under the usbmisc class directory, the USB
  // ids and serial one level above the `device` link, and bInterfaceNumber in the interface
  // directory itself. Each value ends in a newline, as sysfs files do. A null serial leaves the
  // serial file out.
  void AddDevice(const std::string& name, const char* vendor, const char* product, const char* serial,
                 const char* interface) {
    const std::string base = std::string(kUsbmiscClassPath) + "/" + name + "/device";
    m_dirs[kUsbmiscClassPath].push_back(name);
    m_files[base + "/../idVendor"] = std::string(vendor) + "\n";
    m_files[base + "/../idProduct"] = std::string(product) + "\n";
    if (serial) m_files[base + "/../serial"] = std::string(serial) + "\n";
    m_files[base + "/bInterfaceNumber"] = std::string(interface) + "\n";
  }
  // A class entry with no attribute files behind it, so the finder meets a name it cannot read
  // anything for.
  void AddEntry(const std::string& name) { m_dirs[kUsbmiscClassPath].push_back(name); }

  // An unknown path lists as empty; operator[] inserts the empty vector.
  std::vector<std::string> ListDirectory(const std::string& path) override { return m_dirs[path]; }
  std::optional<std::string> ReadAttribute(const std::string& path) override {
    const auto found = m_files.find(path);
    if (found == m_files.end()) return std::nullopt;
    return found->second;
  }
  // Returns `openResult` as the descriptor. A negative value is an open failure given as -errno.
  int Open(const std::string& path) override {
    log.push_back("open " + path);
    return openResult;
  }
  void Close(int fd) override { log.push_back("close " + std::to_string(fd)); }
  // With nothing queued, a read times out. The step is kept in m_lastRead so the next MSG_IN_ATTR
  // answers for this read. At most `count` bytes are copied, and any surplus in the step is
  // dropped rather than kept for the next read.
  ssize_t Read(int, void* buffer, size_t count) override {
    log.push_back("read " + std::to_string(count));
    if (reads.empty()) return -ETIMEDOUT;
    m_lastRead = reads.front();
    reads.pop_front();
    if (m_lastRead.error != 0) return -m_lastRead.error;
    const size_t n = std::min(count, m_lastRead.data.size());
    std::memcpy(buffer, m_lastRead.data.data(), n);
    return static_cast<ssize_t>(n);
  }
  // Queued results are returned in order. Once the queue is empty, every write reports its full
  // count.
  ssize_t Write(int, const void* data, size_t count) override {
    const std::string text(static_cast<const char*>(data), count);
    log.push_back("write '" + text + "'");
    if (writeResults.empty()) return static_cast<ssize_t>(count);
    const ssize_t result = writeResults.front();
    writeResults.pop_front();
    return result;
  }
  // Decodes the argument of each known request so the log shows the value handed over. MSG_IN_ATTR
  // fills in the last read's attributes, and READ_STB fills in `statusByte`.
  int Ioctl(int, unsigned long request, void* argument) override {
    std::string entry;
    if (request == USBTMC_IOCTL_SET_TIMEOUT) {
      entry = "SET_TIMEOUT " + std::to_string(*static_cast<uint32_t*>(argument));
    } else if (request == USBTMC_IOCTL_EOM_ENABLE) {
      entry = "EOM_ENABLE " + std::to_string(*static_cast<uint8_t*>(argument));
    } else if (request == USBTMC_IOCTL_CONFIG_TERMCHAR) {
      const auto* termChar = static_cast<usbtmc_termchar*>(argument);
      entry = "CONFIG_TERMCHAR " + std::to_string(termChar->term_char) + " " +
              std::to_string(termChar->term_char_enabled);
    } else if (request == USBTMC_IOCTL_MSG_IN_ATTR) {
      entry = "MSG_IN_ATTR";
      if (m_lastRead.attributes >= 0)
        *static_cast<uint8_t*>(argument) = static_cast<uint8_t>(m_lastRead.attributes);
    } else if (request == USBTMC488_IOCTL_READ_STB) {
      entry = "READ_STB";
      *static_cast<unsigned char*>(argument) = statusByte;
    } else if (request == USBTMC488_IOCTL_TRIGGER) {
      entry = "TRIGGER";
    } else if (request == USBTMC_IOCTL_CLEAR) {
      entry = "CLEAR";
    } else {
      entry = "unknown";
    }
    log.push_back("ioctl " + entry);
    // A negative attribute value fails MSG_IN_ATTR with that -errno before `ioctlErrors` is
    // consulted.
    if (request == USBTMC_IOCTL_MSG_IN_ATTR && m_lastRead.attributes < 0) return m_lastRead.attributes;
    // Any other request succeeds unless `ioctlErrors` holds an errno for it. A failed ioctl is
    // still logged.
    const auto error = ioctlErrors.find(request);
    return error == ioctlErrors.end() ? 0 : -error->second;
  }

  // The default descriptor 5 is what shows up later as "close 5".
  int openResult = 5;
  std::deque<ReadStep> reads;
  std::deque<ssize_t> writeResults;
  std::map<unsigned long, int> ioctlErrors;
  unsigned char statusByte = 0;
  Log log;

 private:
  std::map<std::string, std::vector<std::string>> m_dirs;
  std::map<std::string, std::string> m_files;
  // Default-constructed, so its attributes are -ENOTTY until the first read.
  ReadStep m_lastRead;
};

// Fixture with one matching node, usbtmc0. `device` is declared after `system`, so the system it
// refers to already exists when the device is built.
class UsbtmcDeviceTest : public ::testing::Test {
 protected:
  UsbtmcDeviceTest() { system.AddDevice("usbtmc0", "0957", "1755", "MY123", "00"); }
  // Opens with a 2000 ms timeout, then clears the log so each test sees only the calls made after
  // Open. The later expectations show that the EOM switch, the timeout and the termination
  // character are handed to the driver at the first write or read, not here.
  void Open() {
    UsbtmcOptions options{0x0957, 0x1755, "MY123", std::nullopt, 2000};
    ASSERT_EQ(device.Open(options), kSuccess) << device.LastError();
    system.log.clear();
  }
  Status Write(const std::string& text) {
    size_t written = 0;
    return device.Write({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, &written);
  }

  FakeUsbtmcSystem system;
  UsbtmcDevice device{system};
};

// `lp0` and `usbtmcx` are class entries that must not match. The "present: 5" text counts only the
// five usbtmcN nodes. Serials and hex ids compare without regard to case, so "my123" finds MY123
// and 0x1AB1 finds "1ab1". When no interface is asked for and both usbtmc12 and usbtmc3 fit, the
// expected node is usbtmc3, even though usbtmc12 is listed first.
TEST(UsbtmcFind, MatchesIdsSerialAndInterfaceThroughSysfs) {
  FakeUsbtmcSystem system;
  system.AddEntry("lp0");
  system.AddEntry("usbtmcx");
  system.AddDevice("usbtmc0", "0957", "1755", "MY123", "00");
  system.AddDevice("usbtmc1", "0957", "1755", "OTHER", "00");
  system.AddDevice("usbtmc12", "1ab1", "04ce", "DS1Z", "01");
  system.AddDevice("usbtmc3", "1AB1", "04CE", "DS1Z", "00");
  system.AddDevice("usbtmc4", "0957", "1755", nullptr, "00");
  struct Case {
    uint16_t vendor, product;
    const char* serial;
    std::optional<uint8_t> interface;
    const char* node;
  } cases[] = {
      {0x0957, 0x1755, "MY123", std::nullopt, "/dev/usbtmc0"},
      {0x0957, 0x1755, "my123", std::nullopt, "/dev/usbtmc0"},
      {0x0957, 0x1755, "OTHER", 0, "/dev/usbtmc1"},
      {0x1AB1, 0x04CE, "DS1Z", std::nullopt, "/dev/usbtmc3"},
      {0x1AB1, 0x04CE, "DS1Z", 1, "/dev/usbtmc12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.node);
    std::string node, error;
    EXPECT_EQ(FindUsbtmcNode(system, {c.vendor, c.product, c.serial, c.interface, 0}, &node, &error),
              kSuccess)
        << error;
    EXPECT_EQ(node, c.node);
  }
  std::string node, error;
  // Interface 2 exists on neither DS1Z node, so the search fails, and the error text still reports
  // how many nodes were seen.
  EXPECT_EQ(FindUsbtmcNode(system, {0x1AB1, 0x04CE, "DS1Z", 2, 0}, &node, &error), kErrorResourceNotFound);
  EXPECT_EQ(error, "no USBTMC device matches USB device 0x1AB1::0x04CE::DS1Z::2 (USBTMC devices present: 5)");
  // An empty class directory gives a different text, one that points at the connection and the
  // kernel module.
  FakeUsbtmcSystem empty;
  EXPECT_EQ(FindUsbtmcNode(empty, {0x0957, 0x1755, "MY123", std::nullopt, 0}, &node, &error),
            kErrorResourceNotFound);
  EXPECT_EQ(error,
            "no USBTMC device is present (USB device 0x0957::0x1755::MY123 wanted); is the instrument "
            "connected and "
            "the usbtmc kernel module loaded?");
}

// The fake returns -errno from Open. EACCES maps to kErrorNoPermission with advice on access,
// ENOENT to not found, and any other errno to kErrorIo. After each failure the device must not
// count as open, because the same device is opened again in the next case.
TEST_F(UsbtmcDeviceTest, OpenFailuresNameTheNodeAndTheAccessNeeded) {
  struct Case {
    int error;
    Status status;
    const char* text;
  } cases[] = {
      {EACCES, kErrorNoPermission,
       "cannot open /dev/usbtmc0: permission denied; the user needs read and write access to /dev/usbtmc0, "
       "for "
       "example through a udev rule or membership in its group"},
      {ENOENT, kErrorResourceNotFound, "cannot open /dev/usbtmc0: No such file or directory"},
      {EIO, kErrorIo, "open on /dev/usbtmc0 failed: Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    system.openResult = -c.error;
    EXPECT_EQ(device.Open({0x0957, 0x1755, "MY123", std::nullopt, 2000}), c.status);
    EXPECT_EQ(device.LastError(), c.text);
    EXPECT_FALSE(device.IsOpen());
  }
}

// The first write is preceded by EOM_ENABLE 1 and the 2000 ms timeout. The second write needs no
// ioctl because nothing changed. SetSendEnd(false) issues EOM_ENABLE 0 just before the next write,
// and the empty write makes no system call at all.
TEST_F(UsbtmcDeviceTest, WriteHandsSendEndToTheDriverOnlyWhenItChanges) {
  Open();
  EXPECT_EQ(Write("*IDN?\n"), kSuccess) << device.LastError();
  EXPECT_EQ(Write("*CLS\n"), kSuccess);
  device.SetSendEnd(false);
  EXPECT_EQ(Write("#15abcde"), kSuccess);
  EXPECT_EQ(Write(""), kSuccess);
  EXPECT_THAT(system.log, ElementsAre("ioctl EOM_ENABLE 1", "ioctl SET_TIMEOUT 2000", "write '*IDN?\n'",
                                      "write '*CLS\n'", "ioctl EOM_ENABLE 0", "write '#15abcde'"));
}

// The first write takes 3 of the 6 bytes, so the device writes the remaining "DEF". That write
// times out, and `written` still reports the 3 bytes already accepted.
TEST_F(UsbtmcDeviceTest, WriteGoesOnAfterAPartialWriteAndReportsFailures) {
  Open();
  system.writeResults = {3, -ETIMEDOUT};
  size_t written = 0;
  const std::string text = "ABCDEF";
  EXPECT_EQ(device.Write({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, &written),
            kErrorTimeout);
  EXPECT_EQ(written, 3u);
  EXPECT_EQ(device.LastError(), "write on /dev/usbtmc0 failed: Connection timed out");
  // The second write gets what is left of the deadline; how much that is
  // depends on the machine's speed, so later timeout updates are left out.
  std::vector<std::string> calls;
  // The first two entries are always kept. Later SET_TIMEOUT entries are dropped because their
  // values depend on the clock.
  for (const std::string& call : system.log)
    if (calls.size() < 2 || call.rfind("ioctl SET_TIMEOUT", 0) != 0) calls.push_back(call);
  EXPECT_THAT(calls,
              ElementsAre("ioctl EOM_ENABLE 1", "ioctl SET_TIMEOUT 2000", "write 'ABCDEF'", "write 'DEF'"));
}

// As the expected statuses show, attribute 1 marks EOM and 2 marks the termination character. EOM
// on the last byte of the count still reads as plain success, not as max count. A short transfer
// without EOM makes the device read again for the 8 bytes still free.
TEST_F(UsbtmcDeviceTest, ReadEndsOnEomOnTheTerminationCharacterOrOnTheCount) {
  using Step = FakeUsbtmcSystem::ReadStep;
  struct Case {
    const char* name;
    std::vector<Step> steps;
    size_t bufferSize;
    bool termCharEnabled;
    Status status;
    std::string data;
    Log log;
  } cases[] = {
      {"EOM", {{"hello\n", 0, 1}}, 100, false, kSuccess, "hello\n", {"read 100", "ioctl MSG_IN_ATTR"}},
      {"termination character",
       {{"1.5\n", 0, 2}},
       100,
       true,
       kSuccessTermChar,
       "1.5\n",
       {"ioctl CONFIG_TERMCHAR 10 1", "read 100", "ioctl MSG_IN_ATTR"}},
      {"count", {{"abcd", 0, 0}}, 4, false, kSuccessMaxCount, "abcd", {"read 4", "ioctl MSG_IN_ATTR"}},
      {"EOM on the last byte of the count",
       {{"abcd", 0, 1}},
       4,
       false,
       kSuccess,
       "abcd",
       {"read 4", "ioctl MSG_IN_ATTR"}},
      {"transfer ended early without EOM",
       {{"ab", 0, 0}, {"cd", 0, 1}},
       10,
       false,
       kSuccess,
       "abcd",
       {"read 10", "ioctl MSG_IN_ATTR", "read 8", "ioctl MSG_IN_ATTR"}},
  };
  // The termination character is set once for all cases, which is why the CONFIG_TERMCHAR entries
  // carry 10.
  Open();
  device.SetTermChar('\n');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    system.log.clear();
    system.reads.assign(c.steps.begin(), c.steps.end());
    device.SetTermCharEnabled(c.termCharEnabled);
    std::vector<uint8_t> buffer(c.bufferSize);
    size_t received = 0;
    EXPECT_EQ(device.Read(buffer, &received), c.status) << device.LastError();
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(received)), c.data);
    // The first read also hands over the timeout and the termination character.
    Log log = system.log;
    // These two calls appear only in whichever case reads first, so they are removed before
    // comparing. "CONFIG_TERMCHAR 10 1" is kept because it appears when enabling the character
    // changes the setting.
    std::erase(log, "ioctl SET_TIMEOUT 2000");
    std::erase(log, "ioctl CONFIG_TERMCHAR 10 0");
    EXPECT_THAT(log, ElementsAreArray(c.log));
  }
}

// The driver rejects MSG_IN_ATTR here, so the device tells where a message ends by length. 6 bytes
// returned for a read of 100 count as the end, and a full read of 4 counts as the count reached.
// The log shows MSG_IN_ATTR only once: after the driver refuses it, the device stops asking.
TEST_F(UsbtmcDeviceTest, ReadWithoutMessageAttributesTellsEndByAShortRead) {
  Open();
  system.reads = {{"hello\n", 0, -ENOTTY}, {"abcd", 0, -ENOTTY}};
  std::vector<uint8_t> buffer(100);
  size_t received = 0;
  EXPECT_EQ(device.Read(buffer, &received), kSuccess);
  EXPECT_EQ(received, 6u);
  EXPECT_EQ(device.Read(std::span(buffer).first(4), &received), kSuccessMaxCount);
  EXPECT_THAT(system.log, ElementsAre("ioctl CONFIG_TERMCHAR 10 0", "ioctl SET_TIMEOUT 2000", "read 100",
                                      "ioctl MSG_IN_ATTR", "read 4"));
}

// Before each case, ioctlErrors is cleared, the device is opened again, the termination character
// is disabled and END is enabled. Each setup then changes only what its failure needs.
TEST_F(UsbtmcDeviceTest, FailuresGiveTheirStatusAndText) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::function<Status()> run;
    Status status;
    const char* text;
  } cases[] = {
      {"read timeout",
       [&] {
         // A step with ETIMEDOUT makes read() return -ETIMEDOUT.
         system.reads = {{"", ETIMEDOUT}};
       },
       [&] {
         std::vector<uint8_t> buffer(8);
         size_t received = 0;
         return device.Read(buffer, &received);
       },
       kErrorTimeout, "read on /dev/usbtmc0 failed: Connection timed out"},
      {"unplugged",
       [&] {
         // ENODEV, a vanished device, maps to a lost connection rather than a plain I/O error.
         system.reads = {{"", ENODEV}};
       },
       [&] {
         std::vector<uint8_t> buffer(8);
         size_t received = 0;
         return device.Read(buffer, &received);
       },
       kErrorConnectionLost, "read on /dev/usbtmc0 failed: No such device"},
      {"no TermChar capability",
       [&] {
         // EINVAL from CONFIG_TERMCHAR is read as the instrument lacking the TermChar capability.
         device.SetTermCharEnabled(true);
         system.ioctlErrors[USBTMC_IOCTL_CONFIG_TERMCHAR] = EINVAL;
       },
       [&] {
         std::vector<uint8_t> buffer(8);
         size_t received = 0;
         return device.Read(buffer, &received);
       },
       kErrorUnsupportedAttributeState,
       "/dev/usbtmc0 cannot end reads at a termination character (the instrument lacks the TermChar "
       "capability)"},
      {"no EOM switch",
       [&] {
         // A write without END needs EOM_ENABLE 0. ENOTTY from that ioctl means the driver has no
         // such switch, so the write is refused.
         device.SetSendEnd(false);
         system.ioctlErrors[USBTMC_IOCTL_EOM_ENABLE] = ENOTTY;
       },
       [&] { return Write("x"); }, kErrorUnsupportedAttributeState,
       "the kernel's usbtmc driver cannot write to /dev/usbtmc0 without END; it has no EOM switch"},
      {"status byte stalled", [&] { system.ioctlErrors[USBTMC488_IOCTL_READ_STB] = EPIPE; },
       [&] {
         uint8_t statusByte = 0;
         return device.ReadStatusByte(&statusByte);
       },
       kErrorIo, "reading the status byte on /dev/usbtmc0 failed: Broken pipe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    system.ioctlErrors.clear();
    Open();
    device.SetTermCharEnabled(false);
    device.SetSendEnd(true);
    c.setup();
    EXPECT_EQ(c.run(), c.status);
    EXPECT_EQ(device.LastError(), c.text);
  }
  // A driver without the EOM switch still writes with END.
  system.ioctlErrors = {{USBTMC_IOCTL_EOM_ENABLE, ENOTTY}};
  Open();
  // END is still enabled from the loop's last case, so the ENOTTY from the EOM switch does not
  // stop this write.
  EXPECT_EQ(Write("x"), kSuccess);
}

// The 2000 ms timeout goes to the driver before the first ioctl, and TRIGGER does not resend it. A
// 50 ms timeout goes out as 100, and an infinite one as 2147483647. Close releases descriptor 5.
TEST_F(UsbtmcDeviceTest, StatusByteTriggerClearAndTimeoutsUseTheIoctls) {
  system.statusByte = 0x51;
  Open();
  uint8_t statusByte = 0;
  EXPECT_EQ(device.ReadStatusByte(&statusByte), kSuccess);
  EXPECT_EQ(statusByte, 0x51);
  EXPECT_EQ(device.Trigger(), kSuccess);
  device.SetTimeout(50);  // under the driver's minimum
  EXPECT_EQ(device.Clear(), kSuccess);
  device.SetTimeout(kTimeoutInfinite);
  EXPECT_EQ(device.Trigger(), kSuccess);
  device.Close();
  EXPECT_THAT(system.log, ElementsAre("ioctl SET_TIMEOUT 2000", "ioctl READ_STB", "ioctl TRIGGER",
                                      "ioctl SET_TIMEOUT 100", "ioctl CLEAR", "ioctl SET_TIMEOUT 2147483647",
                                      "ioctl TRIGGER", "close 5"));
}

// The transport finds the node from a parsed resource name. A Never deadline reaches the driver as
// the infinite timeout 2147483647.
TEST(UsbtmcTransport, OpensByResourceAndMapsStatuses) {
  FakeUsbtmcSystem system;
  system.AddDevice("usbtmc2", "0957", "1755", "MY123", "00");
  const ParseResult parsed = ParseResource("USB0::0x0957::0x1755::MY123::INSTR");
  ASSERT_TRUE(parsed.resource) << parsed.error;
  IoStatus status = IoStatus::kIoError;
  std::string detail;
  auto transport = UsbtmcTransport::OpenWith(system, *parsed.resource, status, detail);
  ASSERT_TRUE(transport) << detail;
  EXPECT_EQ(status, IoStatus::kSuccess);

  const std::string query = "*IDN?\n";
  EXPECT_EQ(
      transport
          ->Write({reinterpret_cast<const uint8_t*>(query.data()), query.size()}, true, Deadline::Never())
          .status,
      IoStatus::kSuccess);
  // Attribute 1 maps to kEnd and 2 to kTermChar. A full read of 3 without attributes maps to
  // kCountReached, and a read error of ETIMEDOUT maps to kTimeout.
  system.reads = {{"ORX,130N\n", 0, 1}, {"1.5\n", 0, 2}, {"#18", 0, 0}, {"", ETIMEDOUT}};
  struct Case {
    EndRule rule;
    size_t count;
    IoStatus status;
    std::string data;
  } cases[] = {
      {{}, 64, IoStatus::kEnd, "ORX,130N\n"},
      {{true, '\n', 0}, 64, IoStatus::kTermChar, "1.5\n"},
      {{}, 3, IoStatus::kCountReached, "#18"},
      {{}, 64, IoStatus::kTimeout, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    std::vector<uint8_t> buffer(c.count);
    const IoResult read = transport->Read(buffer, c.rule, Deadline::Never());
    EXPECT_EQ(read.status, c.status);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(read.count)), c.data);
  }
  // The failure text of the last read is kept and can be fetched after the call.
  EXPECT_EQ(transport->ErrorDetail(), "read on /dev/usbtmc2 failed: Connection timed out");
  EXPECT_THAT(system.log,
              ElementsAre("open /dev/usbtmc2", "ioctl EOM_ENABLE 1", "ioctl SET_TIMEOUT 2147483647",
                          "write '*IDN?\n'", "ioctl CONFIG_TERMCHAR 10 0", "read 64", "ioctl MSG_IN_ATTR",
                          "ioctl CONFIG_TERMCHAR 10 1", "read 64", "ioctl MSG_IN_ATTR",
                          "ioctl CONFIG_TERMCHAR 10 0", "read 3", "ioctl MSG_IN_ATTR", "read 64"));

  // The same resource opened with EACCES yields no transport; the status is kAccessDenied and the
  // detail carries the access advice.
  system.openResult = -EACCES;
  EXPECT_FALSE(UsbtmcTransport::OpenWith(system, *parsed.resource, status, detail));
  EXPECT_EQ(status, IoStatus::kAccessDenied);
  EXPECT_THAT(detail, HasSubstr("the user needs read and write access to /dev/usbtmc2"));
}

}  // namespace
}  // namespace visa
