/*
 * Checks the resource-name parser in three ways. Valid names of each accepted interface must parse
 * to a kind and a canonical text that parses back to itself. A socket name and a serial name must
 * yield their fields. Bad names must fail with an error holding a given reason, or, for some
 * names, equal to it. Each table runs case by case under SCOPED_TRACE, so a failure names its
 * input.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/visa/ResourceName.h"
#include "platform/visa/VisaStatus.h"

namespace visa {
namespace {

// One accepted input, the kind it must parse to and its expected canonical text.
struct ValidCase {
  std::string text;
  ResourceKind kind;
  std::string canonical;
};

// Each valid name is parsed twice: once from the table and once from its own canonical text, which
// must come back unchanged.
TEST(ResourceName, ValidNamesParseToTheirCanonicalForm) {
  // The rules shown: the board defaults to 0 and surrounding blanks go. Keywords take upper case,
  // while host names and IPv6 digits take lower case. A port loses leading zeros (05025 becomes
  // 5025), and an INSTR device defaults to inst0. USB ids become 0x and four upper-case hex
  // digits, so 0X1 is 0x0001, decimal 2391 is 0x0957 and 6038 is 0x1796.
  const ValidCase cases[] = {
      {"TCPIP::192.168.1.5::5025::SOCKET", ResourceKind::kTcpipSocket, "TCPIP0::192.168.1.5::5025::SOCKET"},
      {"tcpip3::Load-7.Lab.example::5025::socket", ResourceKind::kTcpipSocket,
       "TCPIP3::load-7.lab.example::5025::SOCKET"},
      {"TCPIP0::[::1]::65535::SOCKET", ResourceKind::kTcpipSocket, "TCPIP0::[::1]::65535::SOCKET"},
      {"TCPIP::[FE80::1:2]::1::SOCKET", ResourceKind::kTcpipSocket, "TCPIP0::[fe80::1:2]::1::SOCKET"},
      {"  TCPIP::host::05025::SOCKET\t", ResourceKind::kTcpipSocket, "TCPIP0::host::5025::SOCKET"},
      {"TCPIP::10.0.0.2", ResourceKind::kTcpipInstr, "TCPIP0::10.0.0.2::inst0::INSTR"},
      {"TCPIP1::host::INSTR", ResourceKind::kTcpipInstr, "TCPIP1::host::inst0::INSTR"},
      {"Tcpip::host::inst1", ResourceKind::kTcpipInstr, "TCPIP0::host::inst1::INSTR"},
      {"TCPIP::host::gpib0,2::instr", ResourceKind::kTcpipInstr, "TCPIP0::host::gpib0,2::INSTR"},
      {"ASRL1::INSTR", ResourceKind::kAsrlInstr, "ASRL1::INSTR"},
      {"asrl12", ResourceKind::kAsrlInstr, "ASRL12::INSTR"},
      {"ASRL/dev/ttyS0::INSTR", ResourceKind::kAsrlInstr, "ASRL1::INSTR"},
      {"ASRL/dev/ttyUSB0::INSTR", ResourceKind::kAsrlInstr, "ASRL/dev/ttyUSB0::INSTR"},
      {"asrl/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0::instr", ResourceKind::kAsrlInstr,
       "ASRL/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0::INSTR"},
      {"USB::0x0957::0x1796::MY123::INSTR", ResourceKind::kUsbInstr, "USB0::0x0957::0x1796::MY123::INSTR"},
      {"usb2::2391::6038::ab-12::3", ResourceKind::kUsbInstr, "USB2::0x0957::0x1796::ab-12::3::INSTR"},
      {"USB::0xabcd::0X1::S::INSTR", ResourceKind::kUsbInstr, "USB0::0xABCD::0x0001::S::INSTR"},
      {"GPIB::12", ResourceKind::kGpibInstr, "GPIB0::12::INSTR"},
      {"gpib1::30::0::INSTR", ResourceKind::kGpibInstr, "GPIB1::30::0::INSTR"},
      {"TCPIP65535::h::1::SOCKET", ResourceKind::kTcpipSocket, "TCPIP65535::h::1::SOCKET"},
  };
  for (const ValidCase& c : cases) {
    SCOPED_TRACE(c.text);
    const ParseResult parsed = ParseResource(c.text);
    // ASSERT returns from the whole test, so a name that fails to parse skips the remaining cases;
    // its error text is printed with it.
    ASSERT_TRUE(parsed.resource) << parsed.error;
    EXPECT_EQ(parsed.resource->kind, c.kind);
    EXPECT_EQ(parsed.resource->Canonical(), c.canonical);
    // The canonical form is a fixed point.
    const ParseResult again = ParseResource(parsed.resource->Canonical());
    ASSERT_TRUE(again.resource) << again.error;
    EXPECT_EQ(again.resource->Canonical(), c.canonical);
  }
}

// Checks the parsed fields, not only the canonical text: the host is stored in lower case, as it
// prints.
TEST(ResourceName, FieldsOfASocketAndASerialResource) {
  const ParseResult socket = ParseResource("TCPIP2::Instr.Local::5025::SOCKET");
  ASSERT_TRUE(socket.resource);
  EXPECT_EQ(socket.resource->board, 2);
  EXPECT_EQ(socket.resource->host, "instr.local");
  EXPECT_EQ(socket.resource->port, 5025);
  EXPECT_EQ(socket.resource->InterfaceType(), kIntfTcpip);
  EXPECT_EQ(socket.resource->ResourceClass(), "SOCKET");
  EXPECT_EQ(socket.resource->InterfaceName(), "TCPIP2");

  const ParseResult serial = ParseResource("ASRL3::INSTR");
  ASSERT_TRUE(serial.resource);
  // Board 3 names /dev/ttyS2: boards count from 1 and ttyS numbers from 0, which is also why
  // ASRL/dev/ttyS0 becomes ASRL1.
  EXPECT_EQ(serial.resource->devicePath, "/dev/ttyS2");
  EXPECT_EQ(serial.resource->InterfaceType(), kIntfAsrl);
  EXPECT_EQ(serial.resource->ResourceClass(), "INSTR");

  const ParseResult none = ParseResource("ASRL::INSTR");
  ASSERT_TRUE(none.resource);
  EXPECT_EQ(none.resource->devicePath, "");  // ASRL0 names no port; opening it says so
}

// A rejected input and text its error must contain; the last test compares the whole error with it
// instead.
struct InvalidCase {
  std::string text;
  std::string reason;  // part of the error text
};

TEST(ResourceName, InvalidNamesFailWithAReason) {
  // Ports are decimal only: 0x13 fails as out of range while USB ids take hex. A host label of 64
  // characters, or a host of 254, fails as a host name. Six colons make empty fields, but a
  // hundred make too many, so the field count wins once it is exceeded.
  const InvalidCase cases[] = {
      {"", "empty"},
      {"   ", "empty"},
      {"TCPIP::host::0::SOCKET", "between 1 and 65535"},
      {"TCPIP::host::65536::SOCKET", "between 1 and 65535"},
      {"TCPIP::host::99999999999999::SOCKET", "between 1 and 65535"},
      {"TCPIP::host::-1::SOCKET", "between 1 and 65535"},
      {"TCPIP::host::0x13::SOCKET", "between 1 and 65535"},
      {"TCPIP::host::SOCKET", "TCPIP[board]::host::port::SOCKET"},
      {"TCPIP::host::5025::SOCKET::x", "too many fields"},
      {"TCPIP::host::5025", "::SOCKET"},
      {"TCPIP", "needs a host"},
      {"TCPIP::", "empty field"},
      {"TCPIP::::5025::SOCKET", "empty field"},
      {"TCPIP::-host::5025::SOCKET", "host name"},
      {"TCPIP::a..b::5025::SOCKET", "host name"},
      {"TCPIP::h/x::5025::SOCKET", "host name"},
      {"TCPIP::[::1::5025::SOCKET", "bracket"},
      {"TCPIP::[zz::1]::5025::SOCKET", "IPv6"},
      {"TCPIP::[::1]x::5025::SOCKET", "bracket"},
      {"TCPIP99999::h::1::SOCKET", "board number"},
      {"TCPIPX::h::1::SOCKET", "interface name"},
      {"TCPIP::h::a::b::INSTR", "too many fields"},
      {"TCPIP::h::a::b::c::d::e::f::g", "too many fields"},
      {"ASRL/dev/../etc/passwd::INSTR", "below /dev/"},
      {"ASRL/etc/passwd::INSTR", "below /dev/"},
      {"ASRL/dev/::INSTR", "below /dev/"},
      {"ASRL/dev//ttyS0::INSTR", "below /dev/"},
      {"ASRL/dev/tty$(reboot)::INSTR", "below /dev/"},
      {"ASRL/dev/tty@USB0:", "below /dev/"},  // its canonical form would not parse back
      {"ASRL1::SOCKET", "ASRL[board]"},
      {"USB::0x12345::0x1::S::INSTR", "16-bit"},
      {"USB::0x0957::0x1796::INSTR", "USB[board]"},
      {"USB::0x0957::0x1796::S::256::INSTR", "between 0 and 255"},
      {"USB::0x0957::0x1796::S::RAW", "RAW"},
      {"GPIB::31", "between 0 and 30"},
      {"GPIB::1::31", "between 0 and 30"},
      {"GPIB::INTFC", "between 0 and 30"},
      {"VXI0::1::INSTR", "not supported"},
      {"GPIB-VXI::1::INSTR", "not supported"},
      {"PXI0::3-18::INSTR", "not supported"},
      {"TCPIP::host::hislip0::INSTR", "HiSLIP resources are not supported"},
      {"TCPIP0::10.0.0.5::HiSLIP1", "HiSLIP resources are not supported"},
      {"TCPIP::[::1]::hislip0,4880::INSTR", "HiSLIP resources are not supported"},
      {"FOO::bar", "interface name"},
      {"TCPIP::host name::5025::SOCKET", "blank"},
      {std::string("TCPIP::host\0x::5025::SOCKET", 26), "control character"},
      {std::string("ASRL1::INSTR\0", 13), "control character"},
      {"TCPIP::h\xC3\xA9::5025::SOCKET", "outside ASCII"},
      {"TCPIP::" + std::string(600, 'a') + "::5025::SOCKET", "too long"},
      {"ASRL/dev/" + std::string(500, 'a'), "too long"},  // fits, but its canonical form would not
      {"TCPIP::" + std::string(64, 'a') + "::5025::SOCKET", "host name"},
      {"TCPIP::" + std::string(254, 'a') + "::5025::SOCKET", "host name"},
      {std::string(6, ':'), "empty field"},
      {std::string(100, ':'), "too many fields"},
  };
  // The strings built with an explicit length keep their NUL bytes, which building from a plain
  // literal would stop at, so the control-character check sees them.
  for (const InvalidCase& c : cases) {
    // Only the first 80 characters go into the trace, as some inputs run to hundreds.
    SCOPED_TRACE(c.text.substr(0, 80));
    const ParseResult parsed = ParseResource(c.text);
    EXPECT_FALSE(parsed.resource);
    // A substring match, so the full error may wrap the reason in more text, such as the forms
    // that exist.
    EXPECT_NE(parsed.error.find(c.reason), std::string::npos) << parsed.error;
  }
}

// The reasons that name what the text got wrong, whole: the class or the
// interface it gave, and the forms that exist.
TEST(ResourceName, AnUnknownClassOrInterfaceIsNamedWithTheFormsThatExist) {
  // Exact texts: the error quotes the class or interface as given and lists the accepted forms, so
  // any new form changes these strings.
  const InvalidCase cases[] = {
      {"TCPIP0::127.0.0.1::21310::SOKET",
       "the resource class 'SOKET' is not known: a TCPIP resource is TCPIP[board]::host::port::SOCKET or "
       "TCPIP[board]::host[::device][::INSTR]"},
      {"TCPIP::host::inst0::INSTRUMENT",
       "the resource class 'INSTRUMENT' is not known: a TCPIP resource is TCPIP[board]::host::port::SOCKET "
       "or "
       "TCPIP[board]::host[::device][::INSTR]"},
      {"TCPIP::h::a::b::INSTR", "a TCPIP INSTR resource has too many fields"},
      {"MyLoad", "the interface name 'MyLoad' is not known: a resource name starts with TCPIP, ASRL or USB"},
      {"TCPIPX::h::1::SOCKET",
       "the interface name 'TCPIPX' is not known: a resource name starts with TCPIP, ASRL or USB"},
  };
  for (const InvalidCase& c : cases) {
    SCOPED_TRACE(c.text);
    const ParseResult parsed = ParseResource(c.text);
    EXPECT_FALSE(parsed.resource);
    // Whole equality, unlike the substring match above.
    EXPECT_EQ(parsed.error, c.reason);
  }
}

}  // namespace
}  // namespace visa
