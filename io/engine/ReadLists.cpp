// The list readers of the formatted I/O engine: separated lists of numbers,
// strings and enum keywords, into a caller's array or a new SAFEARRAY.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "io/engine/ElementTypes.h"
#include "io/engine/ReadEngine.h"
#include "platform/com/Bstr.h"
#include "platform/com/SafeArray.h"

using orx::IoArgList;
using namespace orx::fmt;

namespace {

// Makes a one-dimensional, zero-based SAFEARRAY of the values.
template <class T>
[[nodiscard]] HRESULT MakeSafeArray(const std::vector<T>& values, SAFEARRAY** out) {
  // The element VARTYPE comes from RowOf<T>, so T must be a type that mapping knows. The vector's
  // bytes are then copied as they are into the array's data block.
  SAFEARRAY* psa = SafeArrayCreateVector(orx::RowOf<T>().vt, 0, static_cast<ULONG>(values.size()));
  if (!psa) return E_OUTOFMEMORY;
  // An empty vector gives a zero-length array, and no copy is attempted.
  if (!values.empty()) std::memcpy(psa->pvData, values.data(), values.size() * sizeof(T));
  *out = psa;
  return S_OK;
}

bool IsSeparator(const std::string& separators, char c) {
  // A NUL never counts as a separator, so a caller whose `last` stayed 0 is told the list ends.
  if (c == '\0') return false;
  for (char s : separators) {
    if (s == c) return true;
  }
  return false;
}

// After an element: skips white space and decides whether the list goes on.
// A white-space separator already seen separates by itself; otherwise the
// first other character must be a separator, and one that is not stays
// consumed (under member rules it stays unread, and so does a separator
// that ends the response: the caller sees that the reply goes on after the
// list's last value).
[[nodiscard]] HRESULT NextSeparator(ByteSource& src, const std::string& separators, bool sawSeparator,
                                    bool* goOn, ReadRules rules) {
  *goOn = false;
  char ch = 0;
  HRESULT status = kMore;
  size_t skipped = 0;
  // Skips white space and notes whether any skipped white-space character was itself a separator.
  // It stops at the first other character or at the end of the data; reading more than
  // kMaxTextBytes characters is E_UNEXPECTED.
  do {
    status = src.ReadChar(&ch);
    if (FAILED(status)) return status;
    if (++skipped > kMaxTextBytes) return E_UNEXPECTED;
    if (IsSpace(ch) && IsSeparator(separators, ch)) sawSeparator = true;
  } while (IsSpace(ch) && status == kMore);
  // A non-space separator, such as ',' with separators ", ", continues the list only when more
  // data follows it.
  if (!IsSpace(ch) && IsSeparator(separators, ch)) {
    *goOn = status == kMore;
    if (!*goOn && rules == ReadRules::Member) return PutBack(src, status, ch);
    return status;
  }
  // With separators " " and input "  7", the spaces alone separate, and '7' is put back to start
  // the next element. goOn then depends on whether putting it back leaves more to read.
  if (sawSeparator && !IsSpace(ch)) {
    status = PutBack(src, status, ch);
    *goOn = status == kMore;
    return status;
  }
  // Any other character ends the list: under member rules it is put back for the next conversion,
  // and under scanf rules it stays consumed. Data that ended inside white space also ends the
  // list.
  if (!IsSpace(ch) && rules == ReadRules::Member) return PutBack(src, status, ch);
  return status;
}

// Integers are read by the integer reader (its base from the conversion
// letter), reals by the decimal one.
template <class T>
[[nodiscard]] HRESULT ReadNumberList(ByteSource& src, const ReadSpec& s, const ReadFields& f, IoArgList& args,
                                     ReadRules rules) {
  // The destination is a new SAFEARRAY when the spec asks for one, or else the caller's array,
  // which needs a count that is not negative. A suppressed conversion takes no argument and only
  // reads.
  SAFEARRAY** psaOut = nullptr;
  T* array = nullptr;
  if (!s.suppress) {
    if (s.safeArray) {
      if (HRESULT hr = args.TakeOut(&psaOut); FAILED(hr)) return hr;
      if (!psaOut) return E_INVALIDARG;
    } else if (f.count >= 0) {
      if (HRESULT hr = args.TakeOut(&array); FAILED(hr)) return hr;
      if (!array) return E_INVALIDARG;
    } else {
      return E_UNEXPECTED;
    }
  }
  std::vector<T> collected;
  int32_t i = 0;
  HRESULT status = kMore;
  // A negative count never equals i, so the loop then runs until the data or the separators end
  // the list. With an array, f.count caps how many slots are written.
  while (status == kMore && i != f.count) {
    T value{};
    if constexpr (std::is_integral_v<T>) {
      status = ReadIntegerValue<T>(src, s.form, s.letter, f.TextWidth(), &value, rules);
    } else {
      status = ReadDecimalValue<T>(src, s.form, f.TextWidth(), &value, rules);
    }
    if (FAILED(status)) return status;
    ++i;
    if (array) {
      array[i - 1] = value;
    } else if (psaOut) {
      // Collected values are capped at kMaxReplyBytes, checked before each push.
      if (collected.size() * sizeof(T) >= kMaxReplyBytes) return E_UNEXPECTED;
      collected.push_back(value);
    }
    // The value ended the data, so no separator is looked for.
    if (status != kMore) break;
    bool goOn = false;
    // Each search starts with no separator seen. The rules pass through, so member rules put back
    // a character that is not a separator.
    status = NextSeparator(src, s.separators, false, &goOn, rules);
    if (FAILED(status)) return status;
    if (!goOn) break;
  }
  if (s.suppress) return status;
  // An empty result stores no SAFEARRAY and leaves *psaOut untouched, unlike the text lists.
  if (psaOut && !collected.empty()) {
    SAFEARRAY* fresh = nullptr;
    if (HRESULT hr = MakeSafeArray(collected, &fresh); FAILED(hr)) return hr;
    if (HRESULT hr = StoreSafeArray(psaOut, fresh); FAILED(hr)) return hr;
  }
  // Reports how many values were read, which can be fewer than f.count.
  if (f.countPtr) *f.countPtr = i;
  return status;
}

enum class ElementKind : uint8_t { CharString, Bstr, DriverString, Enum16, Enum32 };

// String and enum lists.
[[nodiscard]] HRESULT ReadTextList(ByteSource& src, IEnumFormatter* enums, const ReadSpec& s,
                                   const ReadFields& f, IoArgList& args, ElementKind kind, unsigned options) {
  SAFEARRAY** psaOut = nullptr;
  void* array = nullptr;
  if (!s.suppress) {
    if (s.safeArray) {
      if (HRESULT hr = args.TakeOut(&psaOut); FAILED(hr)) return hr;
      if (!psaOut) return E_INVALIDARG;
    } else if (f.count >= 0) {
      // Indexed by ElementKind, so its order must match the enum's order.
      static constexpr orx::IoElem kElems[] = {orx::IoElem::CharTextPtr, orx::IoElem::Bstr,
                                               orx::IoElem::String, orx::IoElem::Int16, orx::IoElem::Int32};
      const void* p = nullptr;
      if (HRESULT hr = args.TakePointer(kElems[static_cast<int>(kind)], true, &p); FAILED(hr)) return hr;
      array = const_cast<void*>(p);
      if (!array) return E_INVALIDARG;
    } else {
      return E_UNEXPECTED;
    }
  }
  const int32_t width = f.TextWidth();
  // A char-string element is copied into a caller buffer of width bytes plus a NUL, so a width is
  // required.
  if (kind == ElementKind::CharString && width < 0) return E_UNEXPECTED;
  const StopSet stop{s.separators.c_str(), s.separators.size(), nullptr};
  const bool dest = psaOut || array;

  std::vector<std::string> texts;
  std::vector<int32_t> values;
  size_t totalBytes = 0;
  int32_t i = 0;
  HRESULT status = kMore;
  while (status == kMore && i != f.count) {
    std::string element;
    char last = 0;
    // Each element is read up to a separator without putting the ending character back. `last`
    // receives that character, which decides below whether the list goes on.
    status = ReadText(src, width, nullptr, stop, options | kNoPutBack, TextDest{nullptr, &element}, &last);
    if (FAILED(status)) return status;
    // Each element counts one extra byte for its terminator, and the running total is held to
    // kMaxReplyBytes.
    totalBytes += element.size() + 1;
    if (totalBytes > kMaxReplyBytes) return E_UNEXPECTED;
    if (dest) {
      std::string_view e = element;
      if (options & kSkipLeadingSpace) e = os::TrimSpace(e);
      // Matching quotes around the trimmed element are removed and the inside is trimmed again, so
      // 'abc' gives abc. A text that opens with one kind of quote and closes with the other keeps
      // both.
      if ((options & kStripQuotes) && e.size() >= 2 && e.front() == e.back() &&
          (e.front() == '"' || e.front() == '\'')) {
        e = os::TrimSpace(e.substr(1, e.size() - 2));
      }
      switch (kind) {
        case ElementKind::CharString: {
          if (psaOut) return E_UNEXPECTED;
          char* buffer = static_cast<char**>(array)[i];
          if (!buffer) return E_INVALIDARG;
          // Longer text is cut at width: with width 3, "hello" stores "hel" and a NUL at
          // buffer[3].
          const size_t n = std::min(e.size(), static_cast<size_t>(width));
          std::memcpy(buffer, e.data(), n);
          buffer[n] = '\0';
          break;
        }
        case ElementKind::DriverString:
          if (psaOut) return E_UNEXPECTED;
          static_cast<std::string*>(array)[i] = std::string(e);
          break;
        case ElementKind::Bstr:
          if (psaOut) {
            if (texts.size() * sizeof(BSTR) >= kMaxReplyBytes) return E_UNEXPECTED;
            texts.emplace_back(e);
          } else {
            BSTR b = com::BstrFromUtf8(e);
            if (!b) return E_OUTOFMEMORY;
            static_cast<BSTR*>(array)[i] = b;  // an out slot: what it held is not freed
          }
          break;
        case ElementKind::Enum16:
        case ElementKind::Enum32: {
          int32_t value = 0;
          // The keyword is looked up under the spec's enum name; a keyword that fails to parse
          // fails the whole conversion with that HRESULT.
          if (HRESULT hr = enums->ParseEnumValue(s.enumName, std::string(e), &value); FAILED(hr)) return hr;
          if (psaOut) {
            if (values.size() * sizeof(int32_t) >= kMaxReplyBytes) return E_UNEXPECTED;
            values.push_back(value);
          } else if (kind == ElementKind::Enum16) {
            // VARIANT_BOOL values are narrowed to 16 bits.
            static_cast<int16_t*>(array)[i] = static_cast<int16_t>(value);
          } else {
            static_cast<int32_t*>(array)[i] = value;
          }
          break;
        }
      }
    }
    // i counts elements read, whether or not they are stored.
    ++i;
    // The list goes on only when the element ended on a separator and more data follows. An
    // element cut off by the width, or ended by another character, ends the list.
    if (status != kMore || !IsSeparator(s.separators, last)) break;
    // After a white-space separator, more white space and a non-space separator may follow, as in
    // "a , b" with separators ", ". NextSeparator consumes those, always under scanf rules. A
    // non-space separator needs no further step.
    if (IsSpace(last)) {
      bool goOn = false;
      status = NextSeparator(src, s.separators, true, &goOn, ReadRules::Scanf);
      if (FAILED(status)) return status;
      if (!goOn) break;
    }
  }
  if (s.suppress) return status;
  // Unlike the number lists, a SAFEARRAY is stored here even when no element was read.
  if (psaOut) {
    SAFEARRAY* fresh = nullptr;
    if (kind == ElementKind::Bstr) {
      // The BSTRs are made only now, from the saved UTF-8 texts, so a failure while reading leaves
      // none to free.
      fresh = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(texts.size()));
      if (!fresh) return E_OUTOFMEMORY;
      auto* slots = static_cast<BSTR*>(fresh->pvData);
      for (size_t k = 0; k < texts.size(); ++k) {
        slots[k] = com::BstrFromUtf8(texts[k]);
        if (!slots[k]) {
          (void)SafeArrayDestroy(fresh);
          return E_OUTOFMEMORY;
        }
      }
    } else if (kind == ElementKind::Enum16) {
      // Enum16 covers VARIANT_BOOL, so its values are narrowed to int16_t for a 16-bit array.
      std::vector<int16_t> narrow(values.begin(), values.end());
      if (HRESULT hr = MakeSafeArray(narrow, &fresh); FAILED(hr)) return hr;
    } else {
      if (HRESULT hr = MakeSafeArray(values, &fresh); FAILED(hr)) return hr;
    }
    if (HRESULT hr = StoreSafeArray(psaOut, fresh); FAILED(hr)) return hr;
  }
  if (f.countPtr) *f.countPtr = i;
  return status;
}

}  // namespace

namespace orx::fmt {

[[nodiscard]] HRESULT ReadNumberListConversion(ByteSource& src, const ReadSpec& s, IoArgList& args,
                                               ReadRules rules) {
  ReadFields f;
  // The '#' arguments are taken into f before the destination, so they are consumed from args
  // ahead of it.
  if (HRESULT hr = TakeHashArguments(s, args, f); FAILED(hr)) return hr;
  if (s.kind == ReadKind::RealList) {
    // The size letter picks the element type. For reals, 'l' or 'L' gives double and anything else
    // gives float; for integers, 'b' gives uint8_t, 'h' int16_t, 'I' int64_t, and any other letter
    // int32_t.
    if (s.size == 'l' || s.size == 'L') return ReadNumberList<double>(src, s, f, args, rules);
    return ReadNumberList<float>(src, s, f, args, rules);
  }
  switch (s.size) {
    case 'b':
      return ReadNumberList<uint8_t>(src, s, f, args, rules);
    case 'h':
      return ReadNumberList<int16_t>(src, s, f, args, rules);
    case 'I':
      return ReadNumberList<int64_t>(src, s, f, args, rules);
    default:
      return ReadNumberList<int32_t>(src, s, f, args, rules);
  }
}

[[nodiscard]] HRESULT ReadStringListConversion(ByteSource& src, IEnumFormatter* enums, const ReadSpec& s,
                                               IoArgList& args) {
  const bool isEnum = s.kind == ReadKind::EnumList;
  // Enum keywords are parsed only through the formatter, so an enum list without one is
  // E_INVALIDARG.
  if (isEnum && !enums) return E_INVALIDARG;
  ReadFields f;
  if (HRESULT hr = TakeHashArguments(s, args, f); FAILED(hr)) return hr;
  ElementKind kind = ElementKind::CharString;
  unsigned options = 0;
  if (isEnum) {
    kind = s.enumName == "VARIANT_BOOL" ? ElementKind::Enum16 : ElementKind::Enum32;
    options = kSkipLeadingSpace | kTerminate | kStripQuotes;
  } else if (s.strKind == 'B') {
    kind = ElementKind::Bstr;
  } else if (s.strKind == 'C') {
    kind = ElementKind::DriverString;
  }
  // 'Q' adds quote awareness and strips the quotes; 'q' adds quote awareness only.
  if (s.quote == 'Q') options |= kQuoteAware | kStripQuotes;
  if (s.quote == 'q') options |= kQuoteAware;
  // A space among the separators makes leading white space be skipped before each element.
  if (s.separators.find(' ') != std::string::npos) options |= kSkipLeadingSpace;
  return ReadTextList(src, enums, s, f, args, kind, options);
}

}  // namespace orx::fmt
