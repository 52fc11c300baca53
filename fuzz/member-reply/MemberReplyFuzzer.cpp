// Reads arbitrary instrument replies as the driver's members read them.
//
// Input: byte 0 picks a read (a read format of the driver's member rows or
// hooks, with the member whose keyword table it uses), byte 1 the capacity
// of the session's read buffer, bytes 2 to 5 the sizes of the pieces in
// which the transport hands the reply out (in turn, round and round); the
// rest is the reply, which ends with END.
//
// Checks, each a trap (abort) when it fails:
// - QuotedReply: at most kMaxQuotedReply bytes, between single quotes, only
//   printable ASCII inside, and its text undone gives the reply, or a prefix
//   of it followed by "...".
// - The engine's scan of the reply's text (the reply less the terminator
//   that ends it, as the session hands it out) from a string, and its scan
//   through the session's read buffer from the transport, under the scanf
//   rules and under the member rules: both succeed or both fail; where both
//   succeed, the same conversions ran, the same values came out and the same
//   rest of the reply is left.
// - ScanReply on that text: S_OK or a failure with error information. When
//   it succeeds, the buffered scan of the text under the member rules (less
//   trailing white space, which ScanReply never reads) ran every conversion
//   with the same values; and when that buffered scan ran every conversion
//   and left nothing, ScanReply succeeds with the same values.
// Seeds: corpus/.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "framework/member/CallScope.h"
#include "framework/member/MemberReply.h"
#include "framework/node/NodeObject.h"
#include "fuzz/support/ReplyTransport.h"
#include "io/engine/FormattedIo.h"
#include "io/engine/StringReader.h"
#include "io/session/InstrBuffer.h"
#include "platform/com/Bstr.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/SafeArray.h"

namespace {

using orxfuzz::Check;
using orxfuzz::ReplyTransport;

struct IFuzzRoot : IUnknown {
  static constexpr IID kIid = com::MakeGuid("{7D1C2B3A-4E5F-4A6B-9C8D-0E1F2A3B4C5D}");
};

// A driver with no session: what ScanReply needs of a node (its driver's
// keyword tables under the call now executing, its error reporter).
class FuzzDriver : public _Driver<FuzzDriver, IFuzzRoot> {
 public:
  IIoSession* GetIoSession() override { return nullptr; }
  const std::string& GetClassName() override {
    static const std::string name = "TorvaneOrx4n";
    return name;
  }
  const CRepCapInfo* const* GetRepCapTable() override {
    static const CRepCapInfo* const table[] = {nullptr};
    return table;
  }
  HRESULT OnInitialize() override { return S_OK; }
  HRESULT OnClose() override { return S_OK; }
  HRESULT OnFinalConstruct() override { return S_OK; }
  void OnFinalRelease() override {}
  HRESULT PollInstrumentStatus() override { return S_OK; }
};

// What a read produces.
enum class Kind : uint8_t {
  Real,        // one double
  TwoReals,    // two doubles
  Integer,     // one int32
  Bool,        // one VARIANT_BOOL keyword
  Enum,        // one enum keyword
  RealList,    // a SAFEARRAY of doubles
  EnumList,    // a SAFEARRAY of enum values
  Word,        // a driver string
  WordInt,     // a driver string and an int32
  WordInts,    // a driver string and two int32s
  CountedText  // a count (in: the most, out: the length) and a driver string
};

struct Read {
  const char* format;
  const char* interfaceName;  // with the member, the call whose keyword table serves
  const char* member;
  Kind kind;
};

// The read formats of the driver's rows and own hooks.
constexpr Read kReads[] = {
    {"%lf", "ITorvaneOrx4nInput", "get_VoltageLevel", Kind::Real},
    {"%@3lf", "ITorvaneOrx4nInputConductance", "get_Level", Kind::Real},
    {"%le", "ITorvaneOrx4nInput", "Measure", Kind::Real},
    {"%@3le", "ITorvaneOrx4nStep", "get_Level", Kind::Real},
    {"%d", "ITorvaneOrx4nStep", "get_Count", Kind::Integer},
    {"%lf;%lf", "ITorvaneOrx4nInput", "QueryVoltageLevelMinMax", Kind::TwoReals},
    {"%{VARIANT_BOOL}[^\n]", "ITorvaneOrx4nInput", "get_Short", Kind::Bool},
    {"%{VARIANT_BOOL}[^\n]", "ITorvaneOrx4nProgram", "get_LastState", Kind::Bool},
    {"%{TorvaneOrx4nProtectionEnum}[^\n]", "ITorvaneOrx4nInput", "get_OCPBehavior", Kind::Enum},
    {"%{TorvaneOrx4nProtectionEnum}[^\n]", "ITorvaneOrx4nProgram", "get_POCPBehavior", Kind::Enum},
    {"%{TorvaneOrx4nProtectionEnum}[^\n]", "ITorvaneOrx4nInputPower", "get_ProtectionBehavior", Kind::Enum},
    {"%{TorvaneOrx4nRangeTypeEnum}[^\n]", "ITorvaneOrx4nInput", "get_CurrentRange", Kind::Enum},
    {"%{TorvaneOrx4nResponseSpeedEnum}[^\n]", "ITorvaneOrx4nInput", "get_Response", Kind::Enum},
    {"%{TorvaneOrx4nGateEnum}[^\n]", "ITorvaneOrx4nDataIntegral", "get_Gate", Kind::Enum},
    {"%{TorvaneOrx4nTriggerAcquireSourceEnum}[^\n]", "ITorvaneOrx4nTrigger", "get_AcquireSource", Kind::Enum},
    {"%{TorvaneOrx4nTriggerSourceEnum}[^\n]", "ITorvaneOrx4nPrograms", "get_TriggerSource", Kind::Enum},
    {"%{TorvaneOrx4nTriggerTransientSourceEnum}[^\n]", "ITorvaneOrx4nTrigger", "get_TransientSource",
     Kind::Enum},
    {"%{TorvaneOrx4nDataFormatEnum},6$Ss", "ITorvaneOrx4nData", "GetDataFormat", Kind::EnumList},
    {"%@3(,)$Sle", "ITorvaneOrx4nData", "Remove", Kind::RealList},
    {"%,$Sle", "ITorvaneOrx4nInput", "MeasureAll", Kind::RealList},
    {"%$C[^;];%d", "ITorvaneOrx4nInput", "get_Function", Kind::WordInt},
    {"%$C[^,],%d,%d", "ITorvaneOrx4nPulse", "get_ExecutionState", Kind::WordInts},
    {"%$C[^,]", "ITorvaneOrx4nStep", "get_Transition", Kind::Word},
    {"%$C[^,] ,%d ,%d", "ITorvaneOrx4nPrograms", "get_ExecutionState", Kind::WordInts},
    {"%#$Cs", "ITorvaneOrx4nSystem", "QueryText", Kind::CountedText},
    // The driver's own number reads (reset, self test, the data removal's point count).
    {"%@3d", "IIviDriverUtility", "SelfTest", Kind::Integer},
};

// The destinations of a read, and their values as one comparable text.
struct Values {
  double reals[2] = {-1.5, -2.5};
  int32_t ints[2] = {-7, -8};
  int32_t enumValue = -9;
  int16_t boolValue = 3;
  int32_t count = 256;
  std::string word = "unset";
  SAFEARRAY* array = nullptr;

  Values() = default;
  Values(const Values&) = delete;
  Values& operator=(const Values&) = delete;
  ~Values() { Check(SUCCEEDED(SafeArrayDestroy(array))); }

  orx::IoArgList Args(Kind kind) {
    switch (kind) {
      case Kind::Real:
        return {&reals[0]};
      case Kind::TwoReals:
        return {&reals[0], &reals[1]};
      case Kind::Integer:
        return {&ints[0]};
      case Kind::Bool:
        return {&boolValue};
      case Kind::Enum:
        return {&enumValue};
      case Kind::RealList:
      case Kind::EnumList:
        return {&array};
      case Kind::Word:
        return {&word};
      case Kind::WordInt:
        return {&word, &ints[0]};
      case Kind::WordInts:
        return {&word, &ints[0], &ints[1]};
      case Kind::CountedText:
        return {&count, &word};
    }
    std::abort();
  }

  // Every destination; doubles by their bits, so that NaNs compare too.
  std::string Text() const {
    std::string text;
    auto add = [&](const void* p, size_t n) { text.append(static_cast<const char*>(p), n); };
    add(reals, sizeof reals);
    add(ints, sizeof ints);
    add(&enumValue, sizeof enumValue);
    add(&boolValue, sizeof boolValue);
    add(&count, sizeof count);
    text += word;
    text.push_back('|');
    if (array) {
      Check(SafeArrayGetDim(array) == 1);
      const size_t n = array->rgsabound[0].cElements;
      text += std::to_string(n) + "x" + std::to_string(array->cbElements) + ":";
      if (n) add(array->pvData, n * array->cbElements);
    }
    return text;
  }
};

// The result of one scan.
struct Scan {
  HRESULT hr = E_FAIL;
  size_t remaining = 0;  // conversions that did not run
  std::string values;
  std::string rest;  // what the scan left of the reply
};

Scan ScanString(FuzzDriver& driver, const Read& read, std::string_view text, ReadRules rules) {
  Values values;
  orx::IoArgList args = values.Args(read.kind);
  CStringReader source(text);
  Scan scan;
  scan.hr = CFormattedIo::VScanf(&source, &driver, read.format, args, rules);
  scan.remaining = args.Remaining();
  scan.values = values.Text();
  scan.rest = std::string(source.Rest());
  return scan;
}

Scan ScanBuffered(FuzzDriver& driver, const Read& read, std::span<const uint8_t> bytes, int capacity,
                  std::span<const uint8_t> pieces, ReadRules rules) {
  ReplyTransport transport(bytes, pieces);
  CInstrBuffer buffer(&transport, driver.GetErrorReporter(), "\n", "\n");
  Check(SUCCEEDED(buffer.SetBufferSize(0, capacity)));
  Values values;
  orx::IoArgList args = values.Args(read.kind);
  Scan scan;
  scan.hr = CFormattedIo::VScanf(&buffer, &driver, read.format, args, rules);
  scan.remaining = args.Remaining();
  scan.values = values.Text();
  // The rest of the response, as text reads hand it out.
  for (int guard = 0; guard <= 65536 + 1; ++guard) {
    char c = 0;
    int got = 0;
    const HRESULT hr = buffer.Read(&c, 1, &got, false);
    if (FAILED(hr) || got == 0) break;
    scan.rest.push_back(c);
    if (hr == S_OK) break;  // the response ended
  }
  return scan;
}

bool IsWhite(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Undoes QuotedReply's escapes; false for a text it cannot have made.
bool Unquote(std::string_view shown, std::string& out) {
  for (size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] != '\\') {
      out.push_back(shown[i]);
      continue;
    }
    if (++i == shown.size()) return false;
    switch (shown[i]) {
      case '\\':
      case '\'':
        out.push_back(shown[i]);
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'x': {
        if (i + 2 >= shown.size()) return false;
        auto hex = [](char h) { return h >= 'a' ? h - 'a' + 10 : h - '0'; };
        out.push_back(static_cast<char>(hex(shown[i + 1]) * 16 + hex(shown[i + 2])));
        i += 2;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

void CheckQuoted(std::string_view reply) {
  const std::string quoted = orx::QuotedReply(reply);
  Check(quoted.size() >= 2 && quoted.size() <= orx::kMaxQuotedReply);
  Check(quoted.front() == '\'' && quoted.back() == '\'');
  const std::string_view inside = std::string_view(quoted).substr(1, quoted.size() - 2);
  for (const char c : inside) Check(c >= 0x20 && c < 0x7F);
  std::string shown;
  if (Unquote(inside, shown) && shown == reply) return;
  // Cut: a prefix of the reply, then the cut mark.
  constexpr std::string_view kCut = "...";
  Check(inside.size() >= kCut.size() && inside.substr(inside.size() - kCut.size()) == kCut);
  std::string prefix;
  Check(Unquote(inside.substr(0, inside.size() - kCut.size()), prefix));
  Check(prefix.size() < reply.size() && reply.substr(0, prefix.size()) == prefix);
}

// ScanReply on the text, the error information it leaves taken from the thread.
Scan ScanMember(FuzzDriver& driver, const Read& read, std::string_view text) {
  Values values;
  orx::IoArgList args = values.Args(read.kind);
  Scan scan;
  scan.hr = orx::ScanReply(driver, text, read.format, args);
  scan.values = values.Text();
  com::ComPtr<IErrorInfo> info;
  const bool hasInfo = GetErrorInfo(0, info.ReleaseAndGetAddressOf()) == S_OK && info;
  Check(scan.hr == S_OK || (FAILED(scan.hr) && (hasInfo || scan.hr == E_OUTOFMEMORY)));
  return scan;
}

FuzzDriver& Driver() {
  static FuzzDriver* const driver = [] {
    IFuzzRoot* face = nullptr;  // its reference is kept for the process
    Check(com::CreateInstance<FuzzDriver>(&face) == S_OK);
    auto* made = static_cast<FuzzDriver*>(face);
    made->SetRoot(made);
    return made;
  }();
  return *driver;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kHead = 6;
  if (size < kHead) return 0;
  const Read& read = kReads[data[0] % std::size(kReads)];
  const int capacity = 1 + data[1] % 64;
  const std::span<const uint8_t> pieces(data + 2, 4);
  const std::span<const uint8_t> reply(data + kHead, size - kHead);
  const std::string_view bytes(reinterpret_cast<const char*>(reply.data()), reply.size());

  CheckQuoted(bytes);

  FuzzDriver& driver = Driver();
  const CCallContext context(IFuzzRoot::kIid, read.interfaceName, read.member);
  CCallContextScope call(driver, context);

  // The text of the response: a line feed that ends it is its terminator.
  std::string_view text = bytes;
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);

  for (const ReadRules rules : {ReadRules::Scanf, ReadRules::Member}) {
    const Scan whole = ScanString(driver, read, text, rules);
    const Scan buffered = ScanBuffered(driver, read, reply, capacity, pieces, rules);
    Check(SUCCEEDED(whole.hr) == SUCCEEDED(buffered.hr));
    if (SUCCEEDED(whole.hr)) {
      Check(whole.remaining == buffered.remaining);
      Check(whole.values == buffered.values);
      Check(whole.rest == buffered.rest);
    }
  }

  // ScanReply reads the text less its trailing white space.
  std::string_view scanned = text;
  while (!scanned.empty() && IsWhite(scanned.back())) scanned.remove_suffix(1);
  const std::string scannedBytes(scanned);
  const Scan member = ScanMember(driver, read, text);
  const Scan trimmed = ScanBuffered(
      driver, read, std::span(reinterpret_cast<const uint8_t*>(scannedBytes.data()), scannedBytes.size()),
      capacity, pieces, ReadRules::Member);
  const bool trimmedWhole = SUCCEEDED(trimmed.hr) && trimmed.remaining == 0;
  if (SUCCEEDED(member.hr)) Check(trimmedWhole && member.values == trimmed.values);
  if (trimmedWhole && trimmed.rest.empty()) Check(SUCCEEDED(member.hr) && member.values == trimmed.values);
  (void)SetErrorInfo(0, nullptr);
  return 0;
}
