// Scans arbitrary instrument replies with the read engine. The first input
// byte picks a read format, the second the size of the session's read buffer
// (so the reply arrives in pieces of every size); the rest is the reply,
// which ends with END. The same reply is also scanned whole from a string,
// as the driver scans a query's reply, and goes through the block reader and
// the terminator scanner, and through the response framing whole and in
// pieces. Checks: no crash, no leak, outputs within bounds.
// Seeds: corpus/.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/support/ReplyTransport.h"
#include "io/engine/BlockReader.h"
#include "io/engine/FormattedIo.h"
#include "io/engine/ResponseFraming.h"
#include "io/engine/StringReader.h"
#include "io/session/InstrBuffer.h"
#include "platform/com/Bstr.h"
#include "platform/com/SafeArray.h"

namespace {

using orxfuzz::Check;
using orxfuzz::ReplyTransport;

// Reports nothing but the HRESULT of OutOfMemory (20), NullPointer (22), UnexpectedResponse (23) or IoGeneral
// (42).
class QuietReporter final : public IErrorReporter {
 public:
  // Passes the given HRESULT through unchanged, so a failure the engine reports this way reaches
  // VScanf's result as is. The other Report methods return E_FAIL or a fixed failure code, so each
  // still counts as FAILED in the check inside scan.
  HRESULT ReportHResult(HRESULT hr, const std::string&) override { return hr; }
  HRESULT Report(int32_t, std::initializer_list<const char*>) override { return E_FAIL; }
  HRESULT ReportV(int32_t, std::span<const char* const>) override { return E_FAIL; }
  HRESULT ReportWithInfo(int32_t, const char*, std::initializer_list<const char*>) override { return E_FAIL; }
  HRESULT ReportWithInfoV(int32_t, const char*, std::span<const char* const>) override { return E_FAIL; }
  // An I/O failure from the transport gets its own fixed code rather than E_FAIL, so it can be
  // told apart from the generic failure.
  HRESULT ReportIoError(const std::string&) override { return static_cast<HRESULT>(0x80044214u); }
  HRESULT ReportIoTimeout(const std::string&) override { return E_FAIL; }
  HRESULT ReportModelNotSupported(const std::string&, const std::string&) override { return E_FAIL; }
  HRESULT ReportMethodNotSupported(const char*, const std::string&) override { return E_FAIL; }
  HRESULT ReportMethodNotSupported(const std::string&) override { return E_FAIL; }
  HRESULT ReportPropertyNotSupported(const char*, const std::string&) override { return E_FAIL; }
  HRESULT ReportPropertyNotSupported(const std::string&) override { return E_FAIL; }
  HRESULT ReportInvalidBool(const char*, const char*, bool, const std::string&) override { return E_FAIL; }
  HRESULT ReportInvalidLong(const char*, const char*, int32_t, const std::string&,
                            const std::string&) override {
    return E_FAIL;
  }
  HRESULT ReportInvalidDouble(const char*, const char*, double, const std::string&,
                              const std::string&) override {
    return E_FAIL;
  }
  HRESULT ReportInvalidValue(const char*, const char*, const char*, const std::string&) override {
    return E_FAIL;
  }
  HRESULT ReportInvalidBstrValue(const char*, const char*, BSTR, const std::string&) override {
    return E_FAIL;
  }
  HRESULT ReportInvalidStringValue(const char*, const char*, const std::string&,
                                   const std::string&) override {
    return E_FAIL;
  }
  HRESULT ReportInvalidBool(const char*, bool, const std::string&) override { return E_FAIL; }
  HRESULT ReportInvalidLong(const char*, int32_t, const std::string&, const std::string&) override {
    return E_FAIL;
  }
  HRESULT ReportInvalidDouble(const char*, double, const std::string&, const std::string&) override {
    return E_FAIL;
  }
  HRESULT ReportInvalidValue(const char*, const char*, const std::string&) override { return E_FAIL; }
  HRESULT ReportInvalidBstrValue(const char*, BSTR, const std::string&) override { return E_FAIL; }
  HRESULT ReportInvalidStringValue(const char*, const std::string&, const std::string&) override {
    return E_FAIL;
  }
  HRESULT ReportAlreadyInitialized(const std::string&) override { return E_FAIL; }
  HRESULT ReportBadOptionName(const char*, const std::string&) override { return E_FAIL; }
  HRESULT ReportBadOptionValue(const char*, const std::string&) override { return E_FAIL; }
  HRESULT ReportBadlyFormedSelector(const std::string&) override { return E_FAIL; }
  HRESULT ReportCannotChangeSimulation(const std::string&) override { return E_FAIL; }
  HRESULT ReportCannotOpenFile(const std::string&) override { return E_FAIL; }
  HRESULT ReportCannotRecover(const std::string&) override { return E_FAIL; }
  HRESULT ReportChannelNameRequired(const std::string&) override { return E_FAIL; }
  HRESULT ReportFileNotFound(const std::string&) override { return E_FAIL; }
  HRESULT ReportIdQueryFailed(const std::string&) override { return E_FAIL; }
  HRESULT ReportInstrumentError(const std::string&) override { return E_FAIL; }
  HRESULT ReportInvalidFileFormat(const std::string&) override { return E_FAIL; }
  HRESULT ReportInvalidNumberOfLevels(const char*, const std::string&) override { return E_FAIL; }
  HRESULT ReportInvalidPath(const std::string&) override { return E_FAIL; }
  HRESULT ReportInvalidRange(const char*, const char*, const std::string&) override { return E_FAIL; }
  HRESULT ReportMissingOptionName(const std::string&) override { return E_FAIL; }
  HRESULT ReportMissingOptionValue(const std::string&) override { return E_FAIL; }
  HRESULT ReportNotInitialized(const std::string&) override { return E_FAIL; }
  // Both ReportNullPointer overloads return the same code, so which overload the engine calls does
  // not change the result.
  HRESULT ReportNullPointer(const char*, const std::string&) override {
    return static_cast<HRESULT>(0x80047058u);
  }
  HRESULT ReportNullPointer(const char*, const char*, const std::string&) override {
    return static_cast<HRESULT>(0x80047058u);
  }
  HRESULT ReportOperationPending(const std::string&) override { return E_FAIL; }
  HRESULT ReportOutOfMemory(const std::string&) override { return static_cast<HRESULT>(0x80047056u); }
  HRESULT ReportReadingFile(const std::string&) override { return E_FAIL; }
  HRESULT ReportResetFailed(const std::string&) override { return E_FAIL; }
  HRESULT ReportResourceUnknown(const std::string&) override { return E_FAIL; }
  HRESULT ReportStatusNotAvailable(const std::string&) override { return E_FAIL; }
  HRESULT ReportTooManyOpenFiles(const std::string&) override { return E_FAIL; }
  // ParseEnumValue returns this same code for an unmatched keyword, so a bad keyword and an
  // unexpected response look alike to the scan's check.
  HRESULT ReportUnexpectedResponse(const std::string&) override { return static_cast<HRESULT>(0x80047059u); }
  HRESULT ReportUnknownChannelName(const std::string&) override { return E_FAIL; }
  HRESULT ReportUnknownNameInSelector(const std::string&) override { return E_FAIL; }
  HRESULT ReportUnknownPhysicalName(const std::string&) override { return E_FAIL; }
  HRESULT ReportEnumValueNotSupported(const char*, const char*, const std::string&) override {
    return E_FAIL;
  }
  HRESULT ReportEnumValueNotSupported(const char*, const char*, const char*, const std::string&) override {
    return E_FAIL;
  }
  HRESULT ReportWritingFile(const std::string&) override { return E_FAIL; }
  // S_FALSE is a success code other than S_OK. If a warning's result became VScanf's result, the
  // check in scan, which accepts only S_OK, S_IO_MORE_DATA or a failure, would trap.
  HRESULT WarnErrorQueryNotSupported(const std::string&) override { return S_FALSE; }
  HRESULT WarnIdQueryNotSupported(const std::string&) override { return S_FALSE; }
  HRESULT WarnResetNotSupported(const std::string&) override { return S_FALSE; }
  HRESULT WarnRevisionQueryNotSupported(const std::string&) override { return S_FALSE; }
  HRESULT WarnSelfTestNotSupported(const std::string&) override { return S_FALSE; }
  // Fails without writing the message text, so the out string is left as the caller passed it.
  HRESULT FormatMessageText(int32_t, std::span<const char* const>, std::string&) override { return E_FAIL; }
  HRESULT Raise(int32_t, const std::string&) override { return E_FAIL; }
};

// ON/OFF for VARIANT_BOOL, three keywords for any other type.
class Keywords final : public IEnumFormatter {
 public:
  // Every value of every type formats as the keyword "X".
  HRESULT FormatEnumValue(const std::string&, int32_t, std::string& k) override {
    k = "X";
    return S_OK;
  }
  HRESULT ParseEnumValue(const std::string& name, const std::string& text, int32_t* value) override {
    // The engine must never hand over a keyword text longer than 64 + 64 + 2 = 130 characters; a
    // longer one traps.
    Check(text.size() <= 64 + 64 + 2);
    static const char* const kBool[] = {"OFF", "ON"};
    static const char* const kOther[] = {"LOW", "MED", "HIGH"};
    const bool isBool = name == "VARIANT_BOOL";
    const auto* table = isBool ? kBool : kOther;
    const int n = isBool ? 2 : 3;
    // Matches are exact and case-sensitive. For VARIANT_BOOL, "ON" at index 1 yields -1
    // (VARIANT_TRUE) and "OFF" yields 0; for any other type, "LOW", "MED" and "HIGH" yield 0, 1
    // and 2.
    for (int i = 0; i < n; ++i) {
      if (text == table[i]) {
        *value = isBool ? -i : i;
        return S_OK;
      }
    }
    return static_cast<HRESULT>(0x80047059u);
  }
  // Gives the longest keyword of each table in ParseEnumValue: "OFF" has 3 characters and "HIGH"
  // has 4.
  int32_t GetMaxKeywordLength(const std::string& name) override { return name == "VARIANT_BOOL" ? 3 : 4; }
};

// Destinations of every read format below.
struct Outputs {
  int32_t i[3] = {};
  int16_t h = 0;
  uint8_t b = 0;
  int64_t l = 0;
  double d[2] = {};
  float f = 0;
  std::string s;
  // bstr and array start null and are freed by the destructor whatever a scan filled in, even one
  // that failed part way.
  BSTR bstr = nullptr;
  SAFEARRAY* array = nullptr;
  // Zero-filled, so the NUL check in scan fails only if conversions overwrote all 64 bytes without
  // leaving a terminator.
  char text[64] = {};
  // scan sets count before each use: 64 for the "%63s%10c%#T" format, otherwise 8, which is the
  // element count of ints and shorts.
  int32_t count = 0;
  int32_t ints[8] = {};
  int16_t shorts[8] = {};
  BSTR bstrs[3] = {};
  ~Outputs() {
    SysFreeString(bstr);
    for (BSTR x : bstrs) SysFreeString(x);
    // The check requires SafeArrayDestroy to succeed for whatever array is left, so it must also
    // succeed when no array was made.
    Check(SUCCEEDED(SafeArrayDestroy(array)));
  }
};

// Pairs a format string with a function that builds its argument list. Because the function is
// given a fresh Outputs, each scan's pointers lead into that scan's own destinations.
struct Format {
  const char* text;
  std::function<orx::IoArgList(Outputs&)> args;
};

// Built once on first call. The fuzzer picks an entry by the first input byte modulo the 22
// entries; for example, byte 45 gives 45 % 22 = 1, which is "%$C[^;];%d".
const std::vector<Format>& Formats() {
  static const std::vector<Format> formats = {
      {"%d,%$Ct",
       [](Outputs& o) {
         return orx::IoArgList{&o.i[0], &o.s};
       }},
      {"%$C[^;];%d",
       [](Outputs& o) {
         return orx::IoArgList{&o.s, &o.i[0]};
       }},
      {"%$C[^,],%d,%d",
       [](Outputs& o) {
         return orx::IoArgList{&o.s, &o.i[0], &o.i[1]};
       }},
      {"%lf;%lf",
       [](Outputs& o) {
         return orx::IoArgList{&o.d[0], &o.d[1]};
       }},
      {"%@3le", [](Outputs& o) { return orx::IoArgList{&o.d[0]}; }},
      {"%#$Cs",
       [](Outputs& o) {
         return orx::IoArgList{&o.count, &o.s};
       }},
      {"%{VARIANT_BOOL}[^\n]", [](Outputs& o) { return orx::IoArgList{&o.h}; }},
      {"%{Gate}Qs %{VARIANT_BOOL}s",
       [](Outputs& o) {
         return orx::IoArgList{&o.i[0], &o.h};
       }},
      {"%#,$Sle",
       [](Outputs& o) {
         return orx::IoArgList{&o.count, &o.array};
       }},
      {"%@3(,)$Sle", [](Outputs& o) { return orx::IoArgList{&o.array}; }},
      {"%(,)$S$Bs", [](Outputs& o) { return orx::IoArgList{&o.array}; }},
      {"%#$Slb",
       [](Outputs& o) {
         return orx::IoArgList{&o.count, &o.array};
       }},
      {"%#hb",
       [](Outputs& o) {
         // shorts is passed as the array itself, with count, which scan sets to 8, its element
         // count.
         return orx::IoArgList{&o.count, o.shorts};
       }},
      {"%!ol$Shy", [](Outputs& o) { return orx::IoArgList{&o.array}; }},
      {"%{VARIANT_BOOL}(, )$Ss", [](Outputs& o) { return orx::IoArgList{&o.array}; }},
      {"%@H,8d;%@Bbd;%@Qhd",
       [](Outputs& o) {
         // ints is passed as an array of 8 elements, followed by single destinations for b and h.
         return orx::IoArgList{o.ints, &o.b, &o.h};
       }},
      {"%x %o %Id %f",
       [](Outputs& o) {
         return orx::IoArgList{&o.i[0], &o.i[1], &o.l, &o.f};
       }},
      {"%63s%10c%#T",
       [](Outputs& o) {
         // text receives three conversions, and count goes with "%#T". Only for this format does
         // scan set count to 64, the size of text.
         return orx::IoArgList{o.text, o.text, &o.count, o.text};
       }},
      {"%(;s)3$BQs", [](Outputs& o) { return orx::IoArgList{o.bstrs}; }},
      {"%$B[a-z0-9]%@1d%*[^;];%*d",
       [](Outputs& o) {
         // bstr may be allocated here; the destructor of Outputs frees it.
         return orx::IoArgList{&o.bstr, &o.i[2]};
       }},
      {"%*#,$Sd", [](Outputs& o) { return orx::IoArgList{&o.count}; }},
      {"%*b%$Sy", [](Outputs& o) { return orx::IoArgList{&o.array}; }},
  };
  return formats;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const Format& format = Formats()[data[0] % Formats().size()];
  // capacity lies between 1 and 64 and is never 0. For example, byte 0 gives 1, and byte 200 gives
  // 1 + 200 % 64 = 9.
  const int capacity = 1 + data[1] % 64;
  // reply is empty when the input is exactly 2 bytes; every later step must cope with that.
  std::span<const uint8_t> reply(data + 2, size - 2);

  ReplyTransport transport(reply);
  QuietReporter reporter;
  Keywords keywords;
  // reporter and keywords outlive both scans, and buffer draws from transport, so all four stay
  // alive until the end of the call.
  CInstrBuffer buffer(&transport, &reporter, "\n", "\n");
  // Sets the read buffer size before any read, so the reply is pulled through a buffer of capacity
  // bytes.
  Check(SUCCEEDED(buffer.SetBufferSize(0, capacity)));
  // Each call makes a fresh Outputs, so the buffered scan and the string scan share no
  // destinations. Its destructor runs when the call ends and frees what that scan allocated.
  auto scan = [&](IIoBuffer* source) {
    Outputs out;
    out.count = 8;
    // The format is compared by its contents, not by pointer, to pick the larger count.
    if (std::string(format.text) == "%63s%10c%#T") out.count = 64;
    orx::IoArgList args = format.args(out);
    const HRESULT hr = CFormattedIo::VScanf(source, &keywords, format.text, args);
    Check(hr == S_OK || hr == S_IO_MORE_DATA || FAILED(hr));
    // However the scan changed count, it must end between -1 and 64 * 1024 * 1024 = 67,108,864.
    Check(out.count >= -1 && out.count <= 64 * 1024 * 1024);
    Check(std::memchr(out.text, '\0', sizeof out.text) != nullptr);
    // Any array a scan produced must be one-dimensional.
    if (out.array) Check(SafeArrayGetDim(out.array) == 1);
  };
  // The buffered scan runs first. FlushRead then discards whatever it left, and its result is
  // ignored.
  scan(&buffer);
  (void)buffer.FlushRead();
  // The same reply is scanned again as one whole string, with the same format but fresh Outputs.
  CStringReader whole(std::string_view(reinterpret_cast<const char*>(reply.data()), reply.size()));
  scan(&whole);

  // The BlockReader is made with 1u << 20 = 1,048,576.
  orx::BlockReader block(1u << 20);
  size_t used = 0;
  std::span<const uint8_t> blockData;
  // Feed reports how many reply bytes it used and which bytes form the block: the used count may
  // not exceed the reply, nor the block exceed the used count.
  const orx::ScanResult r = block.Feed(reply, &used, &blockData);
  Check(used <= reply.size() && blockData.size() <= used);
  // A Complete result requires that nothing remains.
  Check(r != orx::ScanResult::Complete || block.Remaining() == 0);

  // The framing of responses does not depend on how the bytes are split.
  orx::ResponseFraming once('\n', 1000);
  // The two framings are built alike; one is fed the reply at once, and the other in pieces of
  // capacity bytes.
  orx::ResponseFraming pieces('\n', 1000);
  const int endedOnce = once.Feed(reply);
  int endedInPieces = 0;
  // For example, a 10-byte reply with capacity 4 gives pieces at offsets 0, 4 and 8 of sizes 4, 4
  // and 2. An empty reply feeds no pieces and leaves the sum at 0.
  for (size_t at = 0; at < reply.size(); at += static_cast<size_t>(capacity))
    endedInPieces +=
        pieces.Feed(reply.subspan(at, std::min(reply.size() - at, static_cast<size_t>(capacity))));
  // The summed results must match the single feed and may not exceed the reply's length.
  Check(endedOnce == endedInPieces && endedOnce <= static_cast<int>(reply.size()));
  Check(once.InResponse() == pieces.InResponse() && once.BlockRemaining() == pieces.BlockRemaining());
  Check(once.EndUnknown() == pieces.EndUnknown());
  return 0;
}
