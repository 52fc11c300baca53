// The write half of the formatted I/O engine: the dispatcher, literals, the
// scalar conversions, the text conversions and the string writer. Numbers,
// lists and blocks are written in WriteNumbers.cpp, WriteLists.cpp and
// WriteBlocks.cpp.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "io/engine/FormatSpec.h"
#include "io/engine/FormattedIo.h"
#include "io/engine/WriteEngine.h"
#include "platform/com/Bstr.h"
#include "platform/com/Exceptions.h"
#include "platform/com/SafeArray.h"
#include "platform/os/HotPath.h"

using orx::IoArgList;
using namespace orx::fmt;

namespace {

// Writes text that may hold a NUL (a "%c" of a NUL) as a zero-terminated
// text: the bytes before the NUL go out, and the call fails with E_UNEXPECTED.
[[nodiscard]] HRESULT WriteCText(IIoBuffer* sink, ConvText& text) {
  int written = 0;
  HRESULT hr = sink->WriteCString(text.c_str(), &written, false);
  if (FAILED(hr)) return hr;
  // A sink failure is returned as it is; only a short count becomes E_UNEXPECTED. Example: "%c" of
  // a NUL writes 0 of 1 bytes.
  return static_cast<size_t>(written) == text.size() ? hr : E_UNEXPECTED;
}

// Client text bound for a command may not carry control characters: a line
// feed or carriage return would end or split the message.
bool HasControlCharacter(std::string_view text) {
  // Every byte below 0x20 counts, tab included, and so does DEL (0x7F).
  return std::any_of(text.begin(), text.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

// Quotes (doubling an inner quote, as IEEE 488.2 string data requires), then
// applies "-", width and precision as "%s" does.
[[nodiscard]] HRESULT WriteQuotedString(IIoBuffer* sink, const WriteSpec& s, const Field& f,
                                        std::string_view text) {
  // Precision cuts the text after quoting, so it counts the quotes and any doubled quotes.
  // Example: it's with 'q' becomes 'it''s' (7 characters). The zero flag is cleared, so padding is
  // always spaces.
  ConvText body;
  if (s.quote) {
    const char q = s.quote == 'q' ? '\'' : '"';
    body.reserve(text.size() + 2);
    body.push_back(q);
    for (char c : text) {
      body.push_back(c);
      if (c == q) body.push_back(q);
    }
    body.push_back(q);
  } else {
    body.append(text);
  }
  if (f.hasPrecision && body.size() > static_cast<size_t>(f.precision)) body.resize(f.precision);
  Field padding = f;
  padding.zero = false;
  Pad(body, padding, false, 0);
  return WriteText(sink, body);
}

// The text before its first NUL.
std::string_view UpToNul(std::string_view text) {
  // Text with no NUL comes back whole.
  size_t n = 0;
  while (n < text.size() && text[n] != '\0') ++n;
  return text.substr(0, n);
}

}  // namespace

namespace orx::fmt {

// The flags are copied from the spec. Arguments are taken in the order width, precision, count,
// matching their order in the argument list. take truncates to 32 bits and stores the value even
// when TakeInteger fails.
[[nodiscard]] HRESULT ResolveStarArguments(const WriteSpec& s, IoArgList& args, Field& f, int32_t* count) {
  f.minus = s.minus;
  f.plus = s.plus;
  f.space = s.space;
  f.zero = s.zero;
  auto take = [&](int32_t* v) -> HRESULT {
    int64_t value = 0;
    HRESULT hr = args.TakeInteger(32, &value);
    *v = static_cast<int32_t>(value);
    return hr;
  };
  if (s.width.source == NumSource::Arg) {
    int32_t w = 0;
    if (HRESULT hr = take(&w); FAILED(hr)) return hr;
    // A negative width left-justifies with its magnitude: -8 gives "-" and width 8. INT32_MIN maps
    // to INT32_MAX, since its negation would overflow.
    if (w < 0) {
      f.minus = true;
      f.width = w == INT32_MIN ? INT32_MAX : -w;
    } else {
      f.width = w;
    }
  } else if (s.width.source == NumSource::Value) {
    f.width = s.width.value;
  }
  if (s.precision.source == NumSource::Arg) {
    int32_t p = 0;
    if (HRESULT hr = take(&p); FAILED(hr)) return hr;
    // A negative precision acts as if none were given.
    f.hasPrecision = p >= 0;
    f.precision = p >= 0 ? p : -1;
  } else if (s.precision.source == NumSource::Value) {
    f.hasPrecision = true;
    f.precision = s.precision.value;
  }
  *count = -1;
  if (s.count.source == NumSource::Arg) {
    int32_t c = 0;
    if (HRESULT hr = take(&c); FAILED(hr)) return hr;
    if (c < 0) return E_INVALIDARG;
    *count = c;
  } else if (s.count.source == NumSource::Value) {
    *count = s.count.value;
  }
  // A width or precision above kMaxFieldWidth is rejected. An argument count of -1 means that none
  // was given.
  if (f.width > kMaxFieldWidth || f.precision > kMaxFieldWidth) return E_INVALIDARG;
  return S_OK;
}

[[nodiscard]] HRESULT WriteClientText(IIoBuffer* sink, const WriteSpec& s, const Field& f,
                                      std::string_view text) {
  // The text is cut at its first NUL before the check; a NUL is below 0x20 and would otherwise
  // fail it.
  text = UpToNul(text);
  if (HasControlCharacter(text)) return E_INVALIDARG;
  return WriteQuotedString(sink, s, f, text);
}

[[nodiscard]] HRESULT WriteBstrText(IIoBuffer* sink, const WriteSpec& s, const Field& f, BSTR text) {
  if (!text) return E_INVALIDARG;
  return WriteClientText(sink, s, f, com::Utf8FromBstr(text));
}

[[nodiscard]] HRESULT WriteEnumValue(IIoBuffer* sink, IEnumFormatter* enums, const WriteSpec& s,
                                     const Field& f, int32_t value) {
  // Keywords are short: the string keeps them without a heap block.
  std::string keyword;
  // The keyword is cut at a NUL and then quoted and padded, but not checked for control
  // characters.
  if (HRESULT hr = enums->FormatEnumValue(s.enumName, value, keyword); FAILED(hr)) return hr;
  return WriteQuotedString(sink, s, f, UpToNul(keyword));
}

}  // namespace orx::fmt

namespace {

// --- Scalars ---

int IntegerBits(char size) {
  // The same size letters that choose the stored type when reading: b, h, I, and 32 bits for any
  // other.
  switch (size) {
    case 'b':
      return 8;
    case 'h':
      return 16;
    case 'I':
      return 64;
    default:
      return 32;
  }
}

[[nodiscard]] HRESULT WriteIntegerToken(IIoBuffer* sink, const WriteSpec& s, IoArgList& args) {
  Field f;
  int32_t count = 0;
  if (HRESULT hr = ResolveStars(s, args, f, &count); FAILED(hr)) return hr;
  Number n;
  n.bits = IntegerBits(s.size);
  if (HRESULT hr = args.TakeInteger(n.bits, &n.i); FAILED(hr)) return hr;
  // An 8-bit value is masked, so -1 prints as 255.
  if (n.bits == 8) n.i &= 0xFF;
  return WriteNumberValue(sink, s, f, n);
}

ORX_HOT_PATH [[nodiscard]] HRESULT WriteRealToken(IIoBuffer* sink, const WriteSpec& s, IoArgList& args) {
  Field f;
  int32_t count = 0;
  if (HRESULT hr = ResolveStars(s, args, f, &count); FAILED(hr)) return hr;
  Number n;
  n.real = true;
  if (HRESULT hr = args.TakeReal(&n.d); FAILED(hr)) return hr;
  if (s.form == 0 && s.letter == 'g' && LeavesTextAsItIs(f)) {
    // The usual setting ("%0.15lg" of a short decimal): its text as it is.
    char text[kShortGeneralRoom];
    // Precision is at least 1 and 6 by default. A zero length from ShortGeneral falls back to the
    // full number writer below.
    if (const size_t length = ShortGeneral(text, n.d, f.hasPrecision ? std::max(f.precision, 1) : 6))
      return WriteText(sink, std::string_view(text, length));
  }
  return WriteNumberValue(sink, s, f, n);
}

[[nodiscard]] HRESULT WriteCharToken(IIoBuffer* sink, const WriteSpec& s, IoArgList& args) {
  Field f;
  int32_t count = 0;
  if (HRESULT hr = ResolveStars(s, args, f, &count); FAILED(hr)) return hr;
  char c = 0;
  if (HRESULT hr = args.TakeChar(&c); FAILED(hr)) return hr;
  Field padding = f;
  padding.zero = false;
  ConvText text;
  text.push_back(c);
  Pad(text, padding, false, 0);
  // With a NUL character, any padding before it is written and the call then fails.
  return WriteCText(sink, text);
}

[[nodiscard]] HRESULT WriteStringToken(IIoBuffer* sink, const WriteSpec& s, IoArgList& args) {
  Field f;
  int32_t count = 0;
  if (HRESULT hr = ResolveStars(s, args, f, &count); FAILED(hr)) return hr;
  if (s.strKind == 'B') {
    const OLECHAR* text = nullptr;
    if (HRESULT hr = args.TakeBstr(&text); FAILED(hr)) return hr;
    // A BSTR is taken for 'B'; any other text comes as a pointer and length, and a null pointer is
    // rejected.
    return WriteBstrText(sink, s, f, const_cast<BSTR>(text));
  }
  const char* text = nullptr;
  size_t length = 0;
  if (HRESULT hr = args.TakeText(&text, &length); FAILED(hr)) return hr;
  if (!text) return E_INVALIDARG;
  return WriteClientText(sink, s, f, std::string_view(text, length));
}

[[nodiscard]] HRESULT WriteEnumToken(IIoBuffer* sink, IEnumFormatter* enums, const WriteSpec& s,
                                     IoArgList& args) {
  if (!enums) return E_INVALIDARG;
  Field f;
  int32_t count = 0;
  if (HRESULT hr = ResolveStars(s, args, f, &count); FAILED(hr)) return hr;
  int64_t value = 0;
  // A VARIANT_BOOL is taken as a 16-bit integer, and any other enum as a 32-bit one.
  if (HRESULT hr = args.TakeInteger(s.enumName == "VARIANT_BOOL" ? 16 : 32, &value); FAILED(hr)) return hr;
  return WriteEnumValue(sink, enums, s, f, static_cast<int32_t>(value));
}

// Literal text with a line feed: runs up to each line feed, the line feed
// written with the flush flag so that it completes the message. Kept out of
// WriteLiteral, which then needs no frame for the usual literal.
[[gnu::noinline]] [[nodiscard]] HRESULT WriteLiteralLines(IIoBuffer* sink, const std::string& text) {
  // Each line feed is written on its own with the flush flag. Example: "A\nB" is written as Write
  // "A", then WriteChar '\n' with flush, then Write "B". A trailing line feed ends the loop.
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t lf = text.find('\n', pos);
    const size_t end = lf == std::string::npos ? text.size() : lf;
    if (end > pos) {
      int written = 0;
      HRESULT hr = sink->Write(text.data() + pos, static_cast<int>(end - pos), &written, false);
      if (FAILED(hr)) return hr;
    }
    if (lf == std::string::npos) break;
    if (HRESULT hr = sink->WriteChar('\n', true); FAILED(hr)) return hr;
    pos = lf + 1;
  }
  return S_OK;
}

// Literal text.
[[nodiscard]] HRESULT WriteLiteral(IIoBuffer* sink, const WriteSpec& s) {
  const std::string& text = s.literal;
  if (s.lineFeed) return WriteLiteralLines(sink, text);
  int written = 0;
  // The written count is not checked; any success becomes S_OK.
  HRESULT hr = sink->Write(text.data(), static_cast<int>(text.size()), &written, false);
  return FAILED(hr) ? hr : S_OK;
}

// The writer of each token kind, by kind. Each is a function of its own, so
// that a literal does not pay for the frame of the largest conversion.
using TokenWriter = HRESULT (*)(IIoBuffer* sink, IEnumFormatter* enums, const WriteSpec& s, IoArgList& args);

template <HRESULT (*Write)(IIoBuffer*, const WriteSpec&, IoArgList&)>
ORX_HOT_PATH HRESULT WithoutEnums(IIoBuffer* sink, IEnumFormatter*, const WriteSpec& s, IoArgList& args) {
  // Adapts a writer that needs no enum formatter to the table's signature.
  return Write(sink, s, args);
}

// clang-format off
constexpr TokenWriter kTokenWriters[] = {
    [](IIoBuffer* sink, IEnumFormatter*, const WriteSpec& s, IoArgList&) {
      return WriteLiteral(sink, s);                                           // Literal
    },
    WithoutEnums<WriteIntegerToken>,                                          // Integer
    WithoutEnums<WriteIntegerListToken>,                                      // IntegerList
    WithoutEnums<WriteRealToken>,                                             // Real
    WithoutEnums<WriteRealListToken>,                                         // RealList
    [](IIoBuffer* sink, IEnumFormatter*, const WriteSpec& s, IoArgList& args) {
      // true selects a definite-length block and false an indefinite one.
      return WriteBlockToken(sink, s, args, true);                            // DefiniteBlock
    },
    [](IIoBuffer* sink, IEnumFormatter*, const WriteSpec& s, IoArgList& args) {
      return WriteBlockToken(sink, s, args, false);                           // IndefiniteBlock
    },
    WithoutEnums<WriteRawBlockToken>,                                         // RawBlock
    WithoutEnums<WriteCharToken>,                                             // Char
    WithoutEnums<WriteStringToken>,                                           // String
    WithoutEnums<WriteStringListToken>,                                       // StringList
    WriteEnumToken,                                                           // Enum
    WriteEnumListToken,                                                       // EnumList
};
// clang-format on
static_assert(std::size(kTokenWriters) == static_cast<size_t>(WriteKind::EnumList) + 1,
              "one writer for each token kind");

ORX_HOT_PATH [[nodiscard]] HRESULT RunWrite(IIoBuffer* sink, IEnumFormatter* enums, const WriteSpec& s,
                                            IoArgList& args) {
  // The table is indexed by WriteKind, so its entries must follow the enum's order; the
  // static_assert checks only their count. An out-of-range kind gives E_INVALIDARG.
  const auto kind = static_cast<size_t>(s.kind);
  if (kind >= std::size(kTokenWriters)) return E_INVALIDARG;
  return kTokenWriters[kind](sink, enums, s, args);
}

[[nodiscard]] HRESULT RunWriteFormat(IIoBuffer* sink, IEnumFormatter* enums,
                                     const orx::ParsedWriteFormat& format, IoArgList& args) {
  if (FAILED(format.Status())) return format.Status();
  // The first failing spec stops the run; whatever earlier specs wrote stays in the sink.
  for (const WriteSpec& spec : format.Specs()) {
    if (HRESULT hr = RunWrite(sink, enums, spec, args); FAILED(hr)) return hr;
  }
  return S_OK;
}

}  // namespace

HRESULT CFormattedIo::VPrintf(IIoBuffer* sink, IEnumFormatter* enums, std::string_view format,
                              IoArgList& args) {
  if (!sink) return E_INVALIDARG;
  // An empty format writes nothing and leaves the arguments untouched.
  if (format.empty()) return S_OK;
  try {
    if (const auto* cached = orx::detail::FindOrCacheFormat<WriteSpec>(format)) {
      return RunWriteFormat(sink, enums, *cached, args);
    }
    const orx::ParsedWriteFormat parsed(format);
    return RunWriteFormat(sink, enums, parsed, args);
  } catch (...) {
    return com::HResultFromCurrentException();
  }
}

HRESULT CFormattedIo::VPrintf(IIoBuffer* sink, IEnumFormatter* enums, const orx::ParsedWriteFormat& format,
                              IoArgList& args) {
  if (!sink) return E_INVALIDARG;
  if (format.Text().empty()) return S_OK;
  try {
    return RunWriteFormat(sink, enums, format, args);
  } catch (...) {
    return com::HResultFromCurrentException();
  }
}

HRESULT CFormattedIo::FormatToString(std::string& out, IEnumFormatter* enums, std::string_view format,
                                     IoArgList args) {
  CCStringWriter writer(&out);
  return VPrintf(&writer, enums, format, args);
}

HRESULT CFormattedIo::FormatToString(std::string& out, IEnumFormatter* enums,
                                     const orx::ParsedWriteFormat& format, IoArgList args) {
  // An empty text returns S_OK before the parse status is checked.
  if (format.Text().empty()) return S_OK;
  if (FAILED(format.Status())) return format.Status();
  CCStringWriter writer(&out);
  try {
    // Into a string a literal is its text as it stands, line feeds included
    // (each only flushes the writer, which keeps nothing back): appended
    // without a call through the sink. Conversions run as VPrintf runs them.
    for (const WriteSpec& spec : format.Specs()) {
      if (spec.kind == WriteKind::Literal) {
        out.append(spec.literal);
        continue;
      }
      // A failing conversion returns at once, leaving earlier output in out.
      if (HRESULT hr = RunWrite(&writer, enums, spec, args); FAILED(hr)) return hr;
    }
    return S_OK;
  } catch (...) {
    return com::HResultFromCurrentException();
  }
}

// --- The string writer ---

HRESULT CFormattedIo::CCStringWriter::ReadChar(char*) {
  // The string writer only receives output, so its read members report E_NOTIMPL.
  return E_NOTIMPL;
}
HRESULT CFormattedIo::CCStringWriter::ReadBstr(BSTR*, int, bool) {
  return E_NOTIMPL;
}
HRESULT CFormattedIo::CCStringWriter::ReadSafeArray(SAFEARRAY**, int, bool) {
  return E_NOTIMPL;
}
HRESULT CFormattedIo::CCStringWriter::Read(char*, int, int*, bool) {
  return E_NOTIMPL;
}
HRESULT CFormattedIo::CCStringWriter::Read(BYTE*, int, int*, bool) {
  return E_NOTIMPL;
}
HRESULT CFormattedIo::CCStringWriter::PushBack() {
  return E_NOTIMPL;
}
HRESULT CFormattedIo::CCStringWriter::ReadBinary(BYTE*, int, int*, bool) {
  return E_NOTIMPL;
}

HRESULT CFormattedIo::CCStringWriter::WriteBstr(BSTR text, int* written, bool flush) {
  // The BSTR is converted to UTF-8 first, so written counts UTF-8 bytes.
  const std::string converted = com::Utf8FromBstr(text);
  return Write(converted.data(), static_cast<int>(converted.size()), written, flush);
}

HRESULT CFormattedIo::CCStringWriter::WriteSafeArray(SAFEARRAY* bytes, int count, int* written, bool flush) {
  // count is checked against a one-dimensional array's byte size (elements times element size); a
  // count of 0 or less skips the check. The data stays locked around the write, and a write error
  // takes precedence over an unlock error.
  if (count > 0 &&
      (SafeArrayGetDim(bytes) != 1 ||
       static_cast<uint64_t>(count) > uint64_t{com::ElementCount(bytes)} * SafeArrayGetElemsize(bytes))) {
    return E_INVALIDARG;
  }
  void* data = nullptr;
  if (HRESULT hr = SafeArrayAccessData(bytes, &data); FAILED(hr)) return hr;
  HRESULT hr = Write(data, count, written, flush);
  HRESULT unlock = SafeArrayUnaccessData(bytes);
  return FAILED(hr) ? hr : unlock;
}

HRESULT CFormattedIo::CCStringWriter::WriteCString(const char* text, int* written, bool flush) {
  // A null text writes 0 bytes; otherwise strlen sets the length, so writing stops at the first
  // NUL.
  return Write(text, text ? static_cast<int>(std::strlen(text)) : 0, written, flush);
}

HRESULT CFormattedIo::CCStringWriter::FlushRead() {
  return E_NOTIMPL;
}
HRESULT CFormattedIo::CCStringWriter::FlushWrite(bool) {
  // Nothing is held back, so a write flush always succeeds.
  return S_OK;
}
HRESULT CFormattedIo::CCStringWriter::SetBufferSize(int, int) {
  return E_NOTIMPL;
}
HRESULT CFormattedIo::CCStringWriter::GetReadBufferSize(int*) {
  return E_NOTIMPL;
}
HRESULT CFormattedIo::CCStringWriter::GetWriteBufferSize(int*) {
  return E_NOTIMPL;
}
