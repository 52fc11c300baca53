/*
 * Parses VISA resource strings into a Resource and builds the one canonical spelling back from its
 * fields. ParseResource trims the text and rejects blanks, control characters, non-ASCII bytes and
 * over-long text. It then splits the text at "::", keeping bracketed fields whole, and reads the
 * interface keyword and board number from the first field. A per-interface parser fills the
 * Resource or returns a reason through Fail. The result's Canonical() is length-checked once more,
 * and Canonical, InterfaceName, InterfaceType and ResourceClass all derive their text from the
 * same fields.
 */
#include "platform/visa/ResourceName.h"

#include <arpa/inet.h>

#include <array>
#include <charconv>
#include <vector>

#include "platform/os/Text.h"
#include "platform/visa/VisaStatus.h"

namespace visa {
namespace {

// DNS limits: 253 characters for a whole name, 63 for each dot-separated label.
constexpr size_t kMaxHostLength = 253;
constexpr size_t kMaxLabelLength = 63;
constexpr size_t kMaxDeviceNameLength = 64;
constexpr size_t kMaxSerialNumberLength = 126;
// SplitFields stops at this many fields, so a ninth field fails before any interface parser sees
// the text.
constexpr size_t kMaxFields = 8;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsAlnum(char c) {
  return IsDigit(c) || IsAlpha(c);
}

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!IsDigit(c)) return false;
  return true;
}

// A decimal number of at most maxDigits digits, no sign, no blanks.
std::optional<uint32_t> ParseDecimal(std::string_view s, uint32_t max) {
  // At most 10 digits always fits the uint64_t that from_chars fills, so no overflow reaches the
  // range check. Leading zeros pass: "007" gives 7, and "70000" with max 0xFFFF gives nullopt.
  if (!AllDigits(s) || s.size() > 10) return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || value > max) return std::nullopt;
  return static_cast<uint32_t>(value);
}

// "0x1AB4" (1 to 4 hex digits) or a decimal number up to 65535.
std::optional<uint16_t> ParseUsbId(std::string_view s) {
  // Needs more than two characters, so a bare "0x" falls through to the decimal branch and fails
  // there because it is not all digits.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    if (s.empty() || s.size() > 4) return std::nullopt;
    uint32_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, 16);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    // At most four hex digits keeps the value at or below 0xFFFF, so the cast loses nothing.
    return static_cast<uint16_t>(value);
  }
  auto value = ParseDecimal(s, 0xFFFF);
  if (!value) return std::nullopt;
  return static_cast<uint16_t>(*value);
}

std::string Decimal(uint32_t value) {
  // Sixteen characters hold any 10-digit uint32_t, so to_chars cannot run out of room and its
  // error code is ignored.
  std::array<char, 16> text{};
  auto [end, ec] = std::to_chars(text.data(), text.data() + text.size(), value);
  (void)ec;
  return std::string(text.data(), end);
}

std::string Hex4(uint16_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text = "0x";
  // Always four upper-case digits, high nibble first: 0x2a gives "0x002A".
  for (int shift = 12; shift >= 0; shift -= 4) text += kDigits[(value >> shift) & 0xF];
  return text;
}

// Splits at "::"; a field that starts with '[' runs to its ']' (IPv6 addresses
// hold "::"). False with a reason for an unclosed bracket or too many fields.
bool SplitFields(std::string_view text, std::vector<std::string_view>& fields, std::string& error) {
  size_t start = 0;
  for (;;) {
    // Checked before each push, so a ninth field fails. Example: "TCPIP::[::1]::INSTR" splits into
    // "TCPIP", "[::1]", "INSTR" because the bracketed field skips its inner "::".
    if (fields.size() == kMaxFields) {
      error = "too many fields";
      return false;
    }
    size_t pos;
    if (start < text.size() && text[start] == '[') {
      const size_t close = text.find(']', start);
      if (close == std::string_view::npos) {
        error = "an opening bracket is not closed";
        return false;
      }
      pos = close + 1;
      if (pos != text.size() && text.substr(pos, 2) != "::") {
        error = "text follows a closing bracket";
        return false;
      }
      // A bracketed field that ends the text takes the rest, the same as a last field without
      // "::".
      if (pos == text.size()) pos = std::string_view::npos;
    } else {
      pos = text.find("::", start);
    }
    fields.push_back(
        text.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (pos == std::string_view::npos) return true;
    start = pos + 2;
  }
}

bool ValidHostName(std::string_view host) {
  if (host.empty() || host.size() > kMaxHostLength) return false;
  size_t label = 0;
  for (size_t i = 0; i < host.size(); ++i) {
    const char c = host[i];
    if (c == '.') {
      if (label == 0) return false;  // empty label
      label = 0;
      continue;
    }
    if (!IsAlnum(c) && c != '-' && c != '_') return false;
    if (label == 0 && c == '-') return false;
    if (++label > kMaxLabelLength) return false;
  }
  return label != 0;
}

// Host field: a DNS name, an IPv4 address or a bracketed IPv6 address.
bool ParseHost(std::string_view field, Resource& out, std::string& error) {
  if (!field.empty() && field.front() == '[') {
    // For a field of just "[", size() - 2 wraps around, substr clamps it, and inner comes out
    // empty, so the check below fails.
    const std::string_view inner = field.substr(1, field.size() - 2);
    std::string address(inner);
    in6_addr parsed{};
    // 45 characters is the longest textual IPv6 address. inet_pton only validates the address; the
    // stored host is the typed text, lower-cased so that its hex digits match in Canonical.
    if (field.back() != ']' || inner.empty() || inner.size() > 45 ||
        inet_pton(AF_INET6, address.c_str(), &parsed) != 1) {
      error = "the bracketed host is not an IPv6 address";
      return false;
    }
    for (char& c : address) c = os::AsciiLower(c);
    out.host = std::move(address);
    return true;
  }
  if (!ValidHostName(field)) {
    error = "the host name is not valid";
    return false;
  }
  out.host.resize(field.size());
  for (size_t i = 0; i < field.size(); ++i) out.host[i] = os::AsciiLower(field[i]);
  return true;
}

bool ValidDeviceName(std::string_view name) {
  // Must start with a letter, so an all-digit field (a port number) never passes as a device name.
  if (name.empty() || name.size() > kMaxDeviceNameLength || !IsAlpha(name[0])) return false;
  for (char c : name)
    if (!IsAlnum(c) && c != '_' && c != ',') return false;
  return true;
}

// A serial device below /dev/: no "." or ".." component, no empty component,
// no colon at the end (it would run into the "::" that follows).
bool ValidDevicePath(std::string_view path) {
  constexpr std::string_view kDev = "/dev/";
  if (path.size() <= kDev.size() || path.substr(0, kDev.size()) != kDev || path.back() == ':') return false;
  size_t start = kDev.size();
  // Runs once past the last '/', so a trailing slash produces an empty part and fails.
  // "/dev/serial/by-id/x" checks "serial", "by-id" and "x".
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    for (char c : part)
      if (!IsAlnum(c) && c != '_' && c != '-' && c != '.' && c != '+' && c != ':' && c != '@') return false;
    start = end + 1;
  }
  return true;
}

bool ValidSerialNumber(std::string_view serial) {
  if (serial.empty() || serial.size() > kMaxSerialNumberLength) return false;
  // Any colon is refused, single or doubled, so the serial number cannot run into the field
  // separator.
  for (char c : serial)
    if (c == ':') return false;  // printable ASCII is checked for the whole text
  return true;
}

// The forms of a TCPIP resource, for the texts that name them.
constexpr std::string_view kTcpipForms =
    "a TCPIP resource is TCPIP[board]::host::port::SOCKET or TCPIP[board]::host[::device][::INSTR]";

ParseResult Fail(std::string reason) {
  return ParseResult{std::nullopt, std::move(reason)};
}

ParseResult ParseTcpip(const std::vector<std::string_view>& fields, Resource r) {
  const size_t n = fields.size();
  if (n < 2) return Fail("a TCPIP resource needs a host");
  // The last field picks the form. Anything not ending in SOCKET is parsed as INSTR, with the
  // misspelt-class case below caught first.
  if (!os::EqualsNoCase(fields.back(), "SOCKET")) {
    std::string error;
    if (!ParseHost(fields[1], r, error)) return Fail(std::move(error));
    r.kind = ResourceKind::kTcpipInstr;
    size_t last = n;
    if (os::EqualsNoCase(fields.back(), "INSTR")) --last;
    // host::port::CLASS with a class of neither form (a misspelt SOCKET).
    if (n == 4 && last == n)
      return Fail("the resource class '" + std::string(fields.back()) +
                  "' is not known: " + std::string(kTcpipForms));
    // Five or more fields, or four without INSTR (already failed above), leave too many for host
    // and device.
    if (last > 3) return Fail("a TCPIP INSTR resource has too many fields");
    if (last == 3) {
      // A HiSLIP device would otherwise be asked for through the VXI-11
      // portmapper and fail with a text that does not say why.
      if (fields[2].size() >= 6 && os::EqualsNoCase(fields[2].substr(0, 6), "hislip"))
        return Fail(
            "HiSLIP resources are not supported: use the instrument's VXI-11 device "
            "(TCPIP::host::INSTR, device inst0) or its raw socket (TCPIP::host::port::SOCKET)");
      // "TCPIP::h::5025" reaches here with an all-digit third field and gets the hint about
      // ::SOCKET.
      if (!ValidDeviceName(fields[2]))
        return Fail(AllDigits(fields[2]) ? "a port number needs the resource class ::SOCKET"
                                         : "the LAN device name is not valid");
      r.deviceName = std::string(fields[2]);
    } else {
      // "TCPIP::h" and "TCPIP::h::INSTR" both name the default device.
      r.deviceName = "inst0";
    }
    return ParseResult{std::move(r), {}};
  }
  if (n != 4) return Fail("a TCPIP SOCKET resource is TCPIP[board]::host::port::SOCKET");
  std::string error;
  if (!ParseHost(fields[1], r, error)) return Fail(std::move(error));
  auto port = ParseDecimal(fields[2], 0xFFFF);
  // Port 0 passes ParseDecimal but is refused here.
  if (!port || *port == 0) return Fail("the port number is not between 1 and 65535");
  r.kind = ResourceKind::kTcpipSocket;
  r.port = static_cast<uint16_t>(*port);
  return ParseResult{std::move(r), {}};
}

ParseResult ParseAsrl(const std::vector<std::string_view>& fields, std::string_view rest, Resource r) {
  r.kind = ResourceKind::kAsrlInstr;
  // Only "ASRLn" or "ASRLn::INSTR"; the board or path sits inside the first field, so at most two
  // fields are allowed.
  if (fields.size() > 2 || (fields.size() == 2 && !os::EqualsNoCase(fields[1], "INSTR")))
    return Fail("a serial resource is ASRL[board][::INSTR] or ASRL/dev/...::INSTR");
  if (!rest.empty() && rest.front() == '/') {
    if (!ValidDevicePath(rest)) return Fail("the serial device path is not a plain path below /dev/");
    r.devicePath = std::string(rest);
    // /dev/ttySn is ASRL(n+1) by either spelling.
    constexpr std::string_view kTtyS = "/dev/ttyS";
    if (rest.substr(0, kTtyS.size()) == kTtyS) {
      // The 0xFFFE cap keeps n + 1 within uint16_t. "/dev/ttyS03" becomes board 4 with path
      // "/dev/ttyS3", so Canonical prints "ASRL4::INSTR".
      if (auto n = ParseDecimal(rest.substr(kTtyS.size()), 0xFFFE)) {
        r.board = static_cast<uint16_t>(*n + 1);
        r.devicePath = "/dev/ttyS" + Decimal(*n);
      }
    }
    return ParseResult{std::move(r), {}};
  }
  // "ASRL2" maps to "/dev/ttyS1". A bare "ASRL" (board 0) leaves devicePath empty.
  if (r.board > 0) r.devicePath = "/dev/ttyS" + Decimal(r.board - 1u);
  return ParseResult{std::move(r), {}};
}

ParseResult ParseUsb(const std::vector<std::string_view>& fields, Resource r) {
  r.kind = ResourceKind::kUsbInstr;
  size_t last = fields.size();
  if (last > 0 && os::EqualsNoCase(fields[last - 1], "RAW"))
    return Fail("USB RAW resources are not supported");
  if (last > 0 && os::EqualsNoCase(fields[last - 1], "INSTR")) --last;
  // Counts the "USB[board]" field too. "USB::0x0957::0x1796::MY1::INSTR" has last = 4, and a fifth
  // field is the interface number.
  if (last < 4 || last > 5)
    return Fail("a USB resource is USB[board]::vendor::product::serial[::interface][::INSTR]");
  auto vendor = ParseUsbId(fields[1]);
  auto product = ParseUsbId(fields[2]);
  if (!vendor || !product) return Fail("the USB vendor and product IDs are 16-bit numbers");
  if (!ValidSerialNumber(fields[3])) return Fail("the USB serial number is not valid");
  r.vendorId = *vendor;
  r.productId = *product;
  r.serialNumber = std::string(fields[3]);
  if (last == 5) {
    auto intf = ParseDecimal(fields[4], 255);
    if (!intf) return Fail("the USB interface number is not between 0 and 255");
    r.usbInterface = static_cast<uint8_t>(*intf);
  }
  return ParseResult{std::move(r), {}};
}

ParseResult ParseGpib(const std::vector<std::string_view>& fields, Resource r) {
  r.kind = ResourceKind::kGpibInstr;
  size_t last = fields.size();
  if (last > 0 && os::EqualsNoCase(fields[last - 1], "INSTR")) --last;
  if (last < 2 || last > 3) return Fail("a GPIB resource is GPIB[board]::primary[::secondary][::INSTR]");
  // Both GPIB addresses range over 0 to 30, in decimal only.
  auto primary = ParseDecimal(fields[1], 30);
  if (!primary) return Fail("the GPIB primary address is not between 0 and 30");
  r.primaryAddress = static_cast<uint8_t>(*primary);
  if (last == 3) {
    auto secondary = ParseDecimal(fields[2], 30);
    if (!secondary) return Fail("the GPIB secondary address is not between 0 and 30");
    r.secondaryAddress = static_cast<uint8_t>(*secondary);
  }
  return ParseResult{std::move(r), {}};
}

}  // namespace

namespace {

// Declared ahead so ParseResource can sit between the helpers and still call it.
ParseResult ParseFields(std::string_view text);

// The interface name of the first field is none of those that exist.
ParseResult UnknownInterface(std::string_view first) {
  return Fail("the interface name '" + std::string(first) +
              "' is not known: a resource name starts with TCPIP, ASRL or USB");
}

}  // namespace

// The canonical form must obey the same limits as the text, so that it
// always parses back to itself.
ParseResult ParseResource(std::string_view text) {
  // The canonical form can outgrow the input: "TCPIP::h" becomes "TCPIP0::h::inst0::INSTR", and
  // decimal USB IDs widen to "0x" plus four digits.
  ParseResult parsed = ParseFields(text);
  if (parsed.resource && parsed.resource->Canonical().size() > kMaxResourceLength)
    return Fail("the resource name is too long");
  return parsed;
}

namespace {

ParseResult ParseFields(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // Trimming runs first, so text of only spaces and tabs is reported as empty.
  if (text.empty()) return Fail("the resource name is empty");
  if (text.size() > kMaxResourceLength) return Fail("the resource name is too long");
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // 0x20 is the space, so a blank left inside the text fails here along with control bytes and
    // bytes from 0x7F up.
    if (byte <= 0x20 || byte >= 0x7F)
      return Fail("the resource name holds a blank, a control character or a byte outside ASCII");
  }

  std::vector<std::string_view> fields;
  std::string error;
  if (!SplitFields(text, fields, error)) return Fail(std::move(error));
  // Example: "TCPIP::::INSTR" splits into "TCPIP", "", "INSTR" and fails here.
  for (std::string_view field : fields)
    if (field.empty()) return Fail("the resource name has an empty field");

  // The first field: interface keyword, then the board number (or, for
  // ASRL, a device path).
  const std::string_view first = fields[0];
  // The hyphen counts as a letter so that "GPIB-VXI0" yields the keyword "GPIB-VXI" and board "0".
  size_t letters = 0;
  while (letters < first.size() && (IsAlpha(first[letters]) || first[letters] == '-')) ++letters;
  const std::string_view keyword = first.substr(0, letters);
  const std::string_view rest = first.substr(letters);

  Resource r;
  const bool isAsrl = os::EqualsNoCase(keyword, "ASRL");
  // For ASRL followed by '/', the rest is a device path rather than a board number, so board
  // parsing is skipped.
  if (!(isAsrl && !rest.empty() && rest.front() == '/')) {
    if (!rest.empty()) {
      auto board = ParseDecimal(rest, 0xFFFF);
      // All digits but above 65535 is a range error. Other text, such as the "2x" of "USB2x",
      // means the keyword is unknown.
      if (!board) return AllDigits(rest) ? Fail("the board number is out of range") : UnknownInterface(first);
      r.board = static_cast<uint16_t>(*board);
    }
  }
  if (os::EqualsNoCase(keyword, "TCPIP")) return ParseTcpip(fields, std::move(r));
  if (isAsrl) return ParseAsrl(fields, rest, std::move(r));
  if (os::EqualsNoCase(keyword, "USB")) return ParseUsb(fields, std::move(r));
  if (os::EqualsNoCase(keyword, "GPIB")) return ParseGpib(fields, std::move(r));
  // These keywords are recognised only to give a clearer reason than UnknownInterface.
  if (os::EqualsNoCase(keyword, "VXI") || os::EqualsNoCase(keyword, "GPIB-VXI") ||
      os::EqualsNoCase(keyword, "PXI"))
    return Fail("VXI, GPIB-VXI and PXI interfaces are not supported");
  return UnknownInterface(first);
}

}  // namespace

std::string Resource::Canonical() const {
  std::string text = InterfaceName();
  switch (kind) {
    case ResourceKind::kTcpipSocket:
    case ResourceKind::kTcpipInstr:
      text += "::";
      // Only an IPv6 host holds ':', so it regains the brackets that ParseHost removed and still
      // splits as one field.
      text += host.find(':') != std::string::npos ? "[" + host + "]" : host;
      text += "::";
      text += kind == ResourceKind::kTcpipSocket ? Decimal(port) + "::SOCKET" : deviceName + "::INSTR";
      break;
    case ResourceKind::kAsrlInstr:
      text += "::INSTR";
      break;
    case ResourceKind::kUsbInstr:
      text += "::" + Hex4(vendorId) + "::" + Hex4(productId) + "::" + serialNumber;
      // The interface number appears only when the text gave one, so "::0" and no interface stay
      // distinct.
      if (usbInterface) text += "::" + Decimal(*usbInterface);
      text += "::INSTR";
      break;
    case ResourceKind::kGpibInstr:
      text += "::" + Decimal(primaryAddress);
      if (secondaryAddress) text += "::" + Decimal(*secondaryAddress);
      text += "::INSTR";
      break;
  }
  return text;
}

uint16_t Resource::InterfaceType() const {
  switch (kind) {
    case ResourceKind::kTcpipSocket:
    case ResourceKind::kTcpipInstr:
      return kIntfTcpip;
    case ResourceKind::kAsrlInstr:
      return kIntfAsrl;
    case ResourceKind::kUsbInstr:
      return kIntfUsb;
    case ResourceKind::kGpibInstr:
      return kIntfGpib;
  }
  // Reached only for a kind outside the enumeration.
  return 0;
}

std::string_view Resource::ResourceClass() const {
  return kind == ResourceKind::kTcpipSocket ? "SOCKET" : "INSTR";
}

std::string Resource::InterfaceName() const {
  switch (kind) {
    case ResourceKind::kTcpipSocket:
    case ResourceKind::kTcpipInstr:
      return "TCPIP" + Decimal(board);
    case ResourceKind::kAsrlInstr:
      // ASRLn names /dev/ttyS(n-1); any other device keeps its path.
      if (board == 0 && !devicePath.empty()) return "ASRL" + devicePath;
      return "ASRL" + Decimal(board);
    case ResourceKind::kUsbInstr:
      return "USB" + Decimal(board);
    case ResourceKind::kGpibInstr:
      return "GPIB" + Decimal(board);
  }
  return {};
}

}  // namespace visa
