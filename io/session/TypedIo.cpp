// The NoPoll bodies of the session's typed families: strings, numbers,
// lists, raw bytes and IEEE 488.2 definite-length blocks.

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "io/engine/BlockHeader.h"
#include "io/engine/BlockReader.h"
#include "io/engine/ElementTypes.h"
#include "io/engine/FormattedIo.h"
#include "io/session/IoSession.h"
#include "io/session/ReplyRoom.h"
#include "io/session/SessionGuards.h"
#include "platform/com/Bstr.h"
#include "platform/com/SafeArray.h"
#include "platform/os/HotPath.h"
#include "platform/os/Text.h"

using orx::MakeReplyRoom;
using orx::TimeoutGuard;

namespace {

// The chunk (in elements) in which a growing list read asks for more room.
template <class T>
constexpr int kListChunk = static_cast<int>(4096 / sizeof(T));

using orx::IsSessionNumber;
using orx::kSessionNumber;
// The element types of the session's lists: its numbers and strings.
template <class T>
constexpr bool kSessionListType = orx::RowOf<T>().sessionType.has_value();

// The discarded rest of a block is read in pieces of this size.
constexpr int kDrainPiece = 1000;
// The most that one read of a string reply takes from the buffer at a time.
constexpr int kReadPiece = 4096;
// Bytes of a block whose elements are byte-reversed before they are written.
constexpr int kSwapPiece = 4096;

// An empty set contains nothing, so with no separators every character counts as part of an
// element and none ends it.
bool IsOneOf(char c, const std::string& set) noexcept {
  return set.find(c) != std::string::npos;
}

// The wire text of a number: integers in decimal, reals with 15 significant
// digits in the shortest of fixed and exponent form (as "%.15g" in the C locale).
template <class T>
std::string NumberText(T value) {
  // Sixty-four characters leave room for any int32_t in decimal and for a double in general form
  // with 15 significant digits, sign and exponent included.
  std::array<char, 64> text{};
  std::to_chars_result r{};
  // Floats are widened to double before formatting, so 0.1f is written as "0.100000001490116", the
  // float's exact value to 15 digits. Large values switch to exponent form: 1e20 becomes "1e+20",
  // while 12345.0 stays "12345".
  if constexpr (std::is_floating_point_v<T>) {
    r = std::to_chars(text.data(), text.data() + text.size(), static_cast<double>(value),
                      std::chars_format::general, 15);
  } else {
    // Integer types go through int32_t, so 7 becomes "7" and -42 becomes "-42".
    r = std::to_chars(text.data(), text.data() + text.size(), static_cast<int32_t>(value));
  }
  // to_chars writes no terminating NUL; the text is the range up to r.ptr.
  return std::string(text.data(), r.ptr);
}

// The element count a typed read or write accepts: not negative.
[[nodiscard]] HRESULT CheckCount(IErrorReporter* reporter, int count) {
  // A count of zero passes, because an empty read or write is a valid request. A negative count is
  // reported, and the reporter's result becomes the call's result.
  if (count >= 0) return S_OK;
  return reporter->ReportInvalidLong("count", count, "%d", "");
}

}  // namespace

// As a nested struct, Typed's static helpers can reach the session's private members (m_buffer,
// m_reporter, m_readTerminator). Each helper takes the session explicitly.
struct CIoSession::Typed {
  // ---- Checks ----

  // A one-dimensional, zero-based array of the expected type (any type
  // without one).
  [[nodiscard]] static HRESULT ValidateSafeArray(IErrorReporter* reporter, SAFEARRAY* psa,
                                                 std::optional<VARTYPE> expected) {
    // The checks run in a fixed order: null, then dimensions, then lower bound, then element type.
    // Only the first failure is reported.
    if (!psa) return reporter->ReportNullPointer("SAFEARRAY is NULL.", "");
    if (SafeArrayGetDim(psa) != 1) {
      return reporter->ReportInvalidValue("psa", "<Unknown Value>", "SAFEARRAY is not one-dimensional.");
    }
    LONG lower = 0;
    // A lower bound that cannot be read is reported the same way as a nonzero one.
    if (FAILED(SafeArrayGetLBound(psa, 1, &lower)) || lower != 0) {
      return reporter->ReportInvalidValue("psa", "<Unknown Value>", "SAFEARRAY is not zero-based.");
    }
    VARTYPE vt = VT_EMPTY;
    // With nullopt the element type is not queried here. PrecheckArray and DispatchArray query it
    // themselves and match it against the element table.
    if (expected && (FAILED(SafeArrayGetVartype(psa, &vt)) || vt != *expected)) {
      return reporter->ReportInvalidValue("psa", "<Unknown Value>",
                                          "SAFEARRAY was not of the expected type.");
    }
    return S_OK;
  }

  // Typed elements: a null array is refused unless nothing is to be done.
  template <class P>
  [[nodiscard]] static HRESULT CheckElements(IErrorReporter* reporter, P* elements, int count,
                                             const char* name) {
    if (HRESULT hr = CheckCount(reporter, count); FAILED(hr)) return hr;
    // A null array is accepted with count 0, because nothing is read or written through it.
    if (!elements && count > 0) return reporter->ReportNullPointer(name, "");
    return S_OK;
  }

  // A type is valid when the element-type table has a row for it, whether it is a number or a
  // string.
  [[nodiscard]] static bool ValidListType(IoElementType t) { return orx::FindElementType(t) != nullptr; }

  [[nodiscard]] static HRESULT BadElementType(IErrorReporter* reporter, IoElementType t) {
    // The refused type is reported as its integer value written as text.
    return reporter->ReportInvalidStringValue("eType", std::to_string(static_cast<int32_t>(t)), "");
  }

  // Takes over the output of a SAFEARRAY read: the caller's old array goes.
  [[nodiscard]] static HRESULT ResetOutArray(IErrorReporter* reporter, SAFEARRAY** out) {
    // The caller's old array is destroyed before anything is read. On any later failure *out is
    // null, not the old array. If the destroy itself fails, *out is left as it was.
    if (!out) return reporter->ReportNullPointer("ppsaData", "");
    if (HRESULT hr = SafeArrayDestroy(*out); FAILED(hr)) return hr;
    *out = nullptr;
    return S_OK;
  }

  // ---- Writes ----

  template <class T>
  [[nodiscard]] static HRESULT WriteNumber(CIoSession& s, T value, bool flush) {
    // Only the number's text is written, with no separator or terminator. flush decides whether
    // the message ends here.
    const std::string text = NumberText(value);
    return s.m_buffer->Write(text.data(), static_cast<int>(text.size()), nullptr, flush);
  }

  template <class T>
  [[nodiscard]] static HRESULT WriteList(CIoSession& s, const T* values, int count,
                                         const std::string& separator, bool flush) {
    // A separator longer than INT_MAX bytes is refused, because Write takes an int length.
    if (HRESULT hr = CheckElements(s.m_reporter, values, count, "pValues"); FAILED(hr)) return hr;
    if (separator.size() > static_cast<size_t>(INT_MAX)) return E_INVALIDARG;
    IIoBuffer* buffer = s.m_buffer.get();
    // Each element is written unflushed, with the separator only between elements. {1,2,3} with
    // "," gives "1,2,3"; an empty separator gives "123".
    for (int i = 0; i < count; ++i) {
      if (HRESULT hr = WriteNumber(s, values[i], false); FAILED(hr)) return hr;
      if (i + 1 < count && !separator.empty()) {
        const HRESULT hr =
            buffer->Write(separator.data(), static_cast<int>(separator.size()), nullptr, false);
        if (FAILED(hr)) return hr;
      }
    }
    // One flush after the last element makes the list a single message. With count 0, only what
    // was already buffered (such as a command) is flushed.
    return flush ? buffer->FlushWrite(true) : S_OK;
  }

  template <class T>
  [[nodiscard]] static HRESULT WriteBlock(CIoSession& s, const T* values, int count, bool flush) {
    // The array is checked before the header is written, so a refused array leaves no header in
    // the write buffer.
    if (HRESULT hr = PrecheckBlock(s, values, count); FAILED(hr)) return hr;
    // The byte count is computed in 64 bits so that count times sizeof(T) cannot overflow.
    // PrecheckBlock has already bounded it by kMaxBlockBytes.
    const uint64_t total = static_cast<uint64_t>(count) * sizeof(T);
    IIoBuffer* buffer = s.m_buffer.get();
    // The header goes out unflushed, ahead of the data, so header and data form one message.
    const orx::BlockHeader header(total);
    if (HRESULT hr =
            buffer->Write(header.Text().data(), static_cast<int>(header.Text().size()), nullptr, false);
        FAILED(hr)) {
      return hr;
    }
    // An empty block still completes its message.
    if (count == 0) return flush ? buffer->FlushWrite(true) : S_OK;

    // A short write is reported by data bytes sent against data bytes owed; the header is not
    // counted.
    const auto shortWrite = [&](uint64_t sent) {
      return s.m_reporter->ReportIoError("Binary block write only successfully sent " + std::to_string(sent) +
                                         " of " + std::to_string(total) + " data bytes to the device.");
    };
    const auto* bytes = reinterpret_cast<const uint8_t*>(values);
    // Bytes are written as they lie when an element is a single byte (there is nothing to reverse)
    // or when the buffer's option is off.
    if (sizeof(T) == 1 || !buffer->GetOption()) {
      int written = 0;
      // total fits an int here, because PrecheckBlock bounded it by kMaxBlockBytes.
      const HRESULT hr = buffer->WriteBinary(bytes, static_cast<int>(total), &written, flush);
      if (FAILED(hr)) return hr;
      // A write that reports success but sent fewer bytes than total is turned into an I/O error
      // report.
      return static_cast<uint64_t>(written) < total ? shortWrite(static_cast<uint64_t>(written)) : hr;
    }
    // Most significant byte first: reverse each element on the way out, a
    // piece at a time.
    constexpr int kPerPiece = kSwapPiece / static_cast<int>(sizeof(T));
    std::array<uint8_t, kSwapPiece> piece{};
    HRESULT hr = S_OK;
    // For example, 1000 doubles go out as pieces of 512 and 488 elements. Only the second piece,
    // being the last, carries the flush.
    for (int first = 0; first < count; first += kPerPiece) {
      const int n = std::min(kPerPiece, count - first);
      const int pieceBytes = n * static_cast<int>(sizeof(T));
      // The caller's array is const, so each piece is reversed in a local copy.
      std::memcpy(piece.data(), bytes + static_cast<size_t>(first) * sizeof(T),
                  static_cast<size_t>(pieceBytes));
      ReverseElementBytes(piece.data(), static_cast<size_t>(n), sizeof(T));
      int written = 0;
      // Only the last piece flushes, so the device receives header and data as one message.
      hr = buffer->WriteBinary(piece.data(), pieceBytes, &written, flush && first + n == count);
      if (FAILED(hr)) return hr;
      if (written < pieceBytes) {
        // The count reported is the earlier pieces plus this piece's written bytes. Take a second
        // piece of doubles (first = 512) that writes 100 bytes: 512 * 8 + 100 = 4196 bytes are
        // reported.
        return shortWrite(static_cast<uint64_t>(first) * sizeof(T) + static_cast<uint64_t>(written));
      }
    }
    // Since count > 0 the loop ran at least once, so hr is the last piece's result.
    return hr;
  }

  // The checks a list or block array passes before a command is written for
  // it, so that a refused array leaves no half message in the write buffer.
  [[nodiscard]] static HRESULT PrecheckArray(CIoSession& s, SAFEARRAY* values) {
    // Any element type passes ValidateSafeArray here. The type is then matched against the table,
    // so an unknown type gets the message of its own.
    if (HRESULT hr = ValidateSafeArray(s.m_reporter, values, std::nullopt); FAILED(hr)) return hr;
    VARTYPE vt = VT_EMPTY;
    if (HRESULT hr = SafeArrayGetVartype(values, &vt); FAILED(hr)) return hr;
    const orx::ElementTypeRow* row = orx::FindElementType(vt);
    // Only rows that are session numbers pass. A string array or a type with no row goes to
    // UnknownArrayType.
    if (row && IsSessionNumber(*row)) return S_OK;
    return UnknownArrayType(s);
  }

  [[nodiscard]] static HRESULT UnknownArrayType(CIoSession& s) {
    // This report is shared by the list and block paths, for any array whose element type is not a
    // session number.
    return s.m_reporter->ReportInvalidValue("pszValues", "<Unknown Array Type>",
                                            "Unknown type of array passed to WriteList function.");
  }

  template <class T>
  [[nodiscard]] static HRESULT PrecheckBlock(CIoSession& s, const T* values, int count) {
    if (HRESULT hr = CheckElements(s.m_reporter, values, count, "pValues"); FAILED(hr)) return hr;
    // The byte count is checked in 64 bits before any header or command is written.
    if (static_cast<uint64_t>(count) * sizeof(T) > orx::kMaxBlockBytes) {
      return s.m_reporter->ReportInvalidLong("count", count, "%d",
                                             "A binary block carries at most 999999999 data bytes.");
    }
    return S_OK;
  }

  // Calls typed(data, count) with the array's elements as their C type.
  template <class Fn>
  [[nodiscard]] static HRESULT DispatchArray(CIoSession& s, SAFEARRAY* values, Fn&& typed) {
    // The validation and type query are repeated here, because the SAFEARRAY overloads without a
    // command reach DispatchArray without PrecheckArray.
    if (HRESULT hr = ValidateSafeArray(s.m_reporter, values, std::nullopt); FAILED(hr)) return hr;
    VARTYPE vt = VT_EMPTY;
    if (HRESULT hr = SafeArrayGetVartype(values, &vt); FAILED(hr)) return hr;
    // The array's data stay accessed from here until Unaccess below. Every return after a
    // successful access passes through Unaccess.
    com::SafeArrayData data(values);
    if (FAILED(data.Result())) return data.Result();
    LONG upper = -1;
    HRESULT hr = SafeArrayGetUBound(values, 1, &upper);
    if (SUCCEEDED(hr)) {
      // The array is zero-based, so the element count is upper + 1. An empty array has upper -1
      // and gives count 0.
      const int count = static_cast<int>(upper + 1);
      const void* p = data.Data();
      // The first callable picks the row whose VARTYPE matches and which is a session number. The
      // second receives that row's C type as type::type.
      const bool known = orx::VisitElementType(
          [&](const orx::ElementTypeRow& row) { return row.vt == vt && IsSessionNumber(row); },
          [&](auto type, const orx::ElementTypeRow&) {
            using T = typename decltype(type)::type;
            // if constexpr keeps non-number types from instantiating typed, because the typed
            // overloads exist for numbers only.
            if constexpr (kSessionNumber<T>) hr = typed(static_cast<const T*>(p), count);
          });
      // With no matching row hr is replaced by the report, but the access is still released below.
      if (!known) hr = UnknownArrayType(s);
    }
    // Unaccess runs on every path past the access. Its failure is returned only when the work
    // itself succeeded.
    const HRESULT unlock = data.Unaccess();
    return FAILED(hr) ? hr : unlock;
  }

  // ---- Reads ----

  ORX_HOT_PATH [[nodiscard]] static HRESULT ReadString(CIoSession& s, std::string* out) {
    // On failure out keeps the pieces read before the failing one, because only that piece is
    // taken back.
    out->clear();
    // S_IO_MORE_DATA starts the loop, and ReadAppend returns it while the reply goes on. Any other
    // success ends the loop at the reply's end.
    HRESULT hr = S_IO_MORE_DATA;
    try {
      // Straight from the buffer into out, a piece at a time; a piece that
      // fails or passes the limit is taken back out.
      while (hr == S_IO_MORE_DATA) {
        const size_t before = out->size();
        // Room is capped at kMaxReplyBytes + kReadPiece, so the one piece that can cross the limit
        // still fits without moving the string.
        MakeReplyRoom(*out, kReadPiece, kMaxReplyBytes + kReadPiece);
        hr = s.m_buffer->ReadAppend(*out, kReadPiece);
        if (FAILED(hr)) {
          out->resize(before);
          break;
        }
        // The limit is checked after the append: a reply of exactly kMaxReplyBytes passes, one
        // byte more is refused. The response's rest is then abandoned, so the next read does not
        // start inside it.
        if (out->size() > kMaxReplyBytes) {
          out->resize(before);
          s.m_buffer->AbandonResponse();
          return s.m_reporter->ReportUnexpectedResponse("The response is longer than " +
                                                        std::to_string(kMaxReplyBytes) + " bytes.");
        }
      }
    } catch (const std::bad_alloc&) {
      // A bad_alloc here comes from the reserve or the append. It is reported instead of
      // propagated.
      return s.m_reporter->ReportOutOfMemory("Couldn't allocate temporary buffer.");
    }
    return hr;
  }

  // One number into T: read as a double, range-checked, integers truncated
  // toward zero. The status of the read (S_IO_MORE_DATA or S_OK) in *status.
  template <class T>
  [[nodiscard]] static HRESULT ReadOneNumber(CIoSession& s, T* out, HRESULT* status) {
    double value = 0;
    *status = CFormattedIo::ReadNumber<double>(s.m_buffer.get(), 100, &value);
    if (FAILED(*status)) return *status;
    // The number is stored even when more data follow it. *status tells the caller whether the
    // response went on.
    return Store(s, value, out);
  }

  template <class T>
  [[nodiscard]] static HRESULT Store(CIoSession& s, double value, T* out) {
    // A double needs no range check. For other types, a value outside T's range is reported and
    // *out is left unchanged. The cast truncates toward zero, so 2.9 becomes 2 and -2.9 becomes
    // -2.
    if constexpr (!std::is_same_v<T, double>) {
      if (HRESULT hr = CFormattedIo::ReportReadOverflow<T>(s.m_reporter, value); FAILED(hr)) return hr;
    }
    *out = static_cast<T>(value);
    return S_OK;
  }

  template <class T>
  [[nodiscard]] static HRESULT ReadNumber(CIoSession& s, T* out, bool flushRead) {
    double value = 0;
    HRESULT hr = CFormattedIo::ReadNumber<double>(s.m_buffer.get(), 100, &value);
    if (FAILED(hr)) return hr;
    // With flushRead the rest of the response is discarded before the number is stored. A failed
    // flush leaves *out unchanged.
    if (flushRead) {
      if (hr = s.m_buffer->FlushRead(); FAILED(hr)) return hr;
    }
    return Store(s, value, out);
  }

  // Reads up to count numbers of one list. *stored counts the elements
  // stored; *goesOn tells whether a separator after the last one promised
  // more. The rest of the response is left in place.
  template <class T>
  [[nodiscard]] static HRESULT NumberList(CIoSession& s, T* elements, int count,
                                          const std::string& separators, int* stored, bool* goesOn) {
    IIoBuffer* buffer = s.m_buffer.get();
    *stored = 0;
    *goesOn = false;
    // The status starts as more-data, so at least one number is attempted whenever count > 0.
    HRESULT status = S_IO_MORE_DATA;
    while (*stored < count && status == S_IO_MORE_DATA) {
      *goesOn = false;
      if (HRESULT hr = ReadOneNumber(s, &elements[*stored], &status); FAILED(hr)) return hr;
      // An element is counted only after it was read and range-checked successfully.
      ++*stored;
      if (status != S_IO_MORE_DATA) break;
      char c = 0;
      // Characters after the number are read, skipping white space unless that space is itself a
      // listed separator; such a space stops the skip.
      do {
        status = buffer->ReadChar(&c);
        if (FAILED(status)) return status;
      } while (status == S_IO_MORE_DATA && os::IsSpace(c) && !IsOneOf(c, separators));
      // The first character that is not skipped decides: a separator continues the list, anything
      // else ends it with that character consumed. "1,2;3" with "," stores 1 and 2.
      if (separators.empty() || !IsOneOf(c, separators)) break;  // the list ends here
      *goesOn = status == S_IO_MORE_DATA;
    }
    return S_OK;
  }

  // The string form of NumberList: elements are the bytes between
  // separators, stored as new BSTRs (the slots are outputs: what they held
  // is not freed).
  [[nodiscard]] static HRESULT StringList(CIoSession& s, BSTR* elements, int count,
                                          const std::string& separators, int* stored, bool* goesOn) {
    IIoBuffer* buffer = s.m_buffer.get();
    // The read terminator is taken off the element that ends the read, so it does not appear in
    // the last string.
    const std::string& terminator = s.m_readTerminator;
    *stored = 0;
    *goesOn = false;
    HRESULT status = S_IO_MORE_DATA;
    std::string element;
    while (status == S_IO_MORE_DATA && *stored < count) {
      *goesOn = false;
      element.clear();
      // last holds the separator that ended the element, but only when more data follow it. A
      // separator that ends the response counts as none.
      std::optional<char> last;
      while (status == S_IO_MORE_DATA) {
        char c = 0;
        status = buffer->ReadChar(&c);
        if (FAILED(status)) return status;
        if (IsOneOf(c, separators)) {
          if (status == S_IO_MORE_DATA) last = c;
          break;
        }
        // The length is checked before the push: an element of exactly kMaxTextBytes is accepted,
        // and the next byte abandons the response.
        if (element.size() >= kMaxTextBytes) {
          s.m_buffer->AbandonResponse();
          return s.m_reporter->ReportUnexpectedResponse("A list element is longer than " +
                                                        std::to_string(kMaxTextBytes) + " bytes.");
        }
        element.push_back(c);
      }
      // Empty elements are skipped and not stored. "a,,b" with "," stores "a" and "b", and stored
      // counts only those.
      if (!element.empty()) {
        // The terminator is stripped only from the element that fills the array or ends the
        // response. "a,b\n" with terminator "\n" gives "a" and "b".
        if ((*stored + 1 == count || status != S_IO_MORE_DATA) && !terminator.empty() &&
            element.size() >= terminator.size() &&
            element.compare(element.size() - terminator.size(), terminator.size(), terminator) == 0) {
          element.resize(element.size() - terminator.size());
        }
        // The element's bytes are converted from UTF-8 into a new BSTR that the caller's slot
        // takes.
        BSTR text = com::BstrFromUtf8(element);
        if (!text) return s.m_reporter->ReportOutOfMemory("Could not allocate BSTR memory for Read.");
        elements[*stored] = text;
        ++*stored;
      }
      // No separator with data after it means the response ended, so the list ends too.
      if (!last) break;
      // After a white-space separator, further white space is read past. The first other character
      // must be a separator, or the list ends with that character consumed.
      if (os::IsSpace(*last)) {
        char c = ' ';
        while (status == S_IO_MORE_DATA && os::IsSpace(c)) {
          status = buffer->ReadChar(&c);
          if (FAILED(status)) return status;
        }
        if (!IsOneOf(c, separators)) break;
      }
      *goesOn = status == S_IO_MORE_DATA;
    }
    return S_OK;
  }

  template <class T>
  [[nodiscard]] static HRESULT ListChunk(CIoSession& s, T* elements, int count, const std::string& separators,
                                         int* stored, bool* goesOn) {
    // BSTR slots are read as strings; every other element type is read as a number.
    if constexpr (std::is_same_v<T, BSTR>) {
      return StringList(s, elements, count, separators, stored, goesOn);
    } else {
      return NumberList(s, elements, count, separators, stored, goesOn);
    }
  }

  // A list into a caller's array; the rest of the response is discarded.
  template <class T>
  [[nodiscard]] static HRESULT ReadList(CIoSession& s, T* elements, int count, int* read,
                                        const std::string& separators) {
    if (HRESULT hr = CheckElements(s.m_reporter, elements, count, "pElements"); FAILED(hr)) return hr;
    int stored = 0;
    bool goesOn = false;
    try {
      // One pass fills at most count elements. Elements past count stay in the response until
      // FlushRead below discards them.
      if (HRESULT hr = ListChunk(s, elements, count, separators, &stored, &goesOn); FAILED(hr)) return hr;
    } catch (const std::bad_alloc&) {
      return s.m_reporter->ReportOutOfMemory("");
    }
    // read is optional. The count is set only when the list was read without failure.
    if (read) *read = stored;
    return s.m_buffer->FlushRead();
  }

  // A list of any length into a new array that grows a chunk at a time;
  // every chunk continues the same response, so no element is lost.
  template <class T>
  [[nodiscard]] static HRESULT ReadListArray(CIoSession& s, SAFEARRAY** out, const std::string& separators) {
    // A chunk is 4096 bytes' worth of elements, for example 512 doubles.
    constexpr int kChunk = kListChunk<T>;
    // kMaxElements keeps the whole array within the same byte bound as a string reply.
    constexpr size_t kMaxElements = kMaxReplyBytes / sizeof(T);
    // The array starts with one chunk of slots and grows a chunk at a time.
    com::SafeArrayPtr array(SafeArrayCreateVector(orx::RowOf<T>().vt, 0, kChunk));
    if (!array) return s.m_reporter->ReportOutOfMemory("Could not allocate SAFEARRAY memory for Read.");
    size_t total = 0;
    for (;;) {
      int stored = 0;
      bool goesOn = false;
      {
        com::SafeArrayData data(array.Get());
        if (FAILED(data.Result())) return data.Result();
        // Each pass fills the slots after those already stored.
        T* first = static_cast<T*>(data.Data()) + total;
        HRESULT hr = S_OK;
        try {
          hr = ListChunk(s, first, kChunk, separators, &stored, &goesOn);
        } catch (const std::bad_alloc&) {
          hr = s.m_reporter->ReportOutOfMemory("");
        }
        if (FAILED(hr)) return hr;
        if (hr = data.Unaccess(); FAILED(hr)) return hr;
      }
      total += static_cast<size_t>(stored);
      // The list ends when a chunk is not full or its last separator promised nothing. For
      // example, 600 doubles fill 512, grow to 1024, store 88, then shrink to 600.
      if (stored < kChunk || !goesOn) break;
      // The bound is checked before growing, so the array never holds more than kMaxElements
      // slots.
      if (total + kChunk > kMaxElements) {
        return s.m_reporter->ReportUnexpectedResponse("The list holds more than " +
                                                      std::to_string(kMaxElements) + " elements.");
      }
      SAFEARRAYBOUND bound{static_cast<ULONG>(total + kChunk), 0};
      if (HRESULT hr = SafeArrayRedim(array.Get(), &bound); FAILED(hr)) return hr;
    }
    // The array is trimmed to the elements actually stored.
    SAFEARRAYBOUND bound{static_cast<ULONG>(total), 0};
    if (HRESULT hr = SafeArrayRedim(array.Get(), &bound); FAILED(hr)) return hr;
    if (HRESULT hr = s.m_buffer->FlushRead(); FAILED(hr)) return hr;
    *out = array.Detach();
    return S_OK;
  }

  [[nodiscard]] static HRESULT ReadListArray(CIoSession& s, SAFEARRAY** out, IoElementType eType,
                                             const std::string& separators) {
    HRESULT hr = S_OK;
    // The dispatch is by session element type. kSessionListType admits numbers and strings alike.
    const bool known =
        orx::VisitElementType([&](const orx::ElementTypeRow& row) { return row.sessionType == eType; },
                              [&](auto type, const orx::ElementTypeRow&) {
                                using T = typename decltype(type)::type;
                                if constexpr (kSessionListType<T>) hr = ReadListArray<T>(s, out, separators);
                              });
    return known ? hr : BadElementType(s.m_reporter, eType);
  }

  // The data of a block whose header announced `length` bytes: up to count
  // elements into values, byte-reversed when the buffer's option says so;
  // with finishBlock the unread data and the byte after the block are drained.
  template <class T>
  [[nodiscard]] static HRESULT BlockData(CIoSession& s, T* values, int count, int* read, bool finishBlock,
                                         int32_t length) {
    IIoBuffer* buffer = s.m_buffer.get();
    // want is the smaller of the caller's room in bytes and the block length. For 10 int32 slots
    // (40 bytes) and a 100-byte block, 40 bytes are read. The product is taken in 64 bits.
    const int want = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(count) * sizeof(T), length));
    BYTE none = 0;
    // With nothing wanted, a local byte stands as the target, so ReadBinary never gets a null
    // pointer.
    BYTE* target = want > 0 ? reinterpret_cast<BYTE*>(values) : &none;
    int got = 0;
    HRESULT status = buffer->ReadBinary(target, want, &got, false);
    if (FAILED(status)) return status;
    // Only a whole block read without finishBlock needs this extra probe. With finishBlock the
    // drain below reads on.
    if (status == S_IO_MORE_DATA && got == length && !finishBlock) {
      // The whole block is read: whether the response goes on is told by a
      // read of nothing, which fetches under the termination character again.
      int none = 0;
      // The zero-byte read transfers no data; its status alone says whether the response goes on.
      status = buffer->Read(target, 0, &none, false);
      if (FAILED(status)) return status;
    }
    HRESULT hr = status;
    // Only whole elements count: 7 bytes of int32 deliver 1 element.
    const int delivered = got / static_cast<int>(sizeof(T));
    // With the option on, the delivered elements are reversed in place and S_OK is returned.
    // Without it, the read's status is returned.
    if (buffer->GetOption()) {
      ReverseElementBytes(values, static_cast<size_t>(delivered), sizeof(T));
      hr = S_OK;
    }
    if (read) *read = delivered;
    if (finishBlock) {
      // The unread data, then the one byte that ends the block.
      int64_t left = static_cast<int64_t>(length) - got;
      std::array<BYTE, kDrainPiece> sink{};
      hr = status;
      while (left > 0 && hr == S_IO_MORE_DATA) {
        const int n = static_cast<int>(std::min<int64_t>(left, kDrainPiece));
        int drained = 0;
        hr = buffer->ReadBinary(sink.data(), n, &drained, false);
        if (FAILED(hr)) return hr;
        // A read that drains nothing stops the loop rather than spinning; the remaining left is
        // then reported.
        if (drained <= 0) break;
        left -= drained;
      }
      if (left > 0) return s.m_reporter->ReportUnexpectedResponse("The binary block ended early.");
      // ReadBlockEnd consumes the byte that follows the block's data, and its result is the call's
      // result.
      hr = s.m_buffer->ReadBlockEnd();
    }
    return hr;
  }

  template <class T>
  [[nodiscard]] static HRESULT ReadBlockArray(CIoSession& s, SAFEARRAY** out, bool seekHeader,
                                              bool finishBlock) {
    int32_t length = 0;
    // The header comes first, because its length sizes the array.
    if (HRESULT hr = s.ReadBlockHeader(seekHeader, &length); FAILED(hr)) return hr;
    // Only whole elements are stored: a 10-byte block of int32 gives 2 elements. The 2 bytes left
    // over are drained only with finishBlock.
    const int count = length / static_cast<int>(sizeof(T));
    // A block of length 0 gives an empty array.
    com::SafeArrayPtr array(SafeArrayCreateVector(orx::RowOf<T>().vt, 0, static_cast<ULONG>(count)));
    if (!array) return s.m_reporter->ReportOutOfMemory("Could not allocate SAFEARRAY memory for Read.");
    int delivered = 0;
    HRESULT hr = S_OK;
    {
      com::SafeArrayData data(array.Get());
      if (FAILED(data.Result())) return data.Result();
      hr = BlockData(s, static_cast<T*>(data.Data()), count, &delivered, finishBlock, length);
      if (FAILED(hr)) return hr;
      if (HRESULT unlock = data.Unaccess(); FAILED(unlock)) return unlock;
    }
    // When fewer elements arrive than the header announced, the array is shrunk to the elements
    // that arrived.
    if (delivered < count) {
      SAFEARRAYBOUND bound{static_cast<ULONG>(delivered), 0};
      if (HRESULT redim = SafeArrayRedim(array.Get(), &bound); FAILED(redim)) return redim;
    }
    *out = array.Detach();
    // The status of BlockData is returned, which may be S_IO_MORE_DATA when the response goes on.
    return hr;
  }
};

// ---------------------------------------------------------------------------
// Block header

HRESULT CIoSession::ReadBlockHeader(bool seekHeader, int32_t* length) {
  // The buffer is checked before length, so an uninitialized session reports that first.
  if (!m_buffer) return NotInitialized();
  if (!length) return m_reporter->ReportNullPointer("length", "");
  // kIoKeepTimeout leaves the timeout as it is, but the guard still marks the call so that it
  // shares an outer call's deadline.
  TimeoutGuard guard(*this, kIoKeepTimeout);
  const auto notFound = [this] {
    return m_reporter->ReportUnexpectedResponse("Binary block header not found.");
  };
  if (seekHeader) {
    // Skips what comes before the '#', within the bound of a reply; the '#'
    // goes back for the header reader.
    char c = 0;
    // Each character before the '#' is counted. After kMaxReplyBytes + 1 characters with no '#',
    // the header is reported as not found.
    for (size_t skipped = 0;; ++skipped) {
      if (HRESULT hr = m_buffer->ReadChar(&c); FAILED(hr)) return hr;
      if (c == '#') break;
      if (skipped >= kMaxReplyBytes) return notFound();
    }
    // The '#' is pushed back, so the header reader sees the whole header.
    if (HRESULT hr = m_buffer->PushBack(); FAILED(hr)) return hr;
  }
  // The reader takes any nine-digit length; the bound of a reply is checked
  // below, with a text of its own.
  orx::BlockReader reader(orx::kMaxBlockBytes);
  const HRESULT hr = CFormattedIo::ReadBlockHeader(m_buffer.get(), reader);
  // E_UNEXPECTED from the header reader is reported as "not found". Other failures pass through
  // unchanged.
  if (hr == E_UNEXPECTED) return notFound();
  if (FAILED(hr)) return hr;
  // "#0" (indefinite length) is refused too.
  if (reader.Indefinite()) return notFound();
  // A block longer than one reply may be is refused with its announced size in the message.
  if (reader.Length() > kMaxReplyBytes) {
    return m_reporter->ReportUnexpectedResponse("Binary block of " + std::to_string(reader.Length()) +
                                                " bytes is longer than " + std::to_string(kMaxReplyBytes) +
                                                " bytes.");
  }
  *length = static_cast<int32_t>(reader.Length());
  return hr;
}

// ---------------------------------------------------------------------------
// Writes

HRESULT CIoSession::WriteStringNoPoll(const char* text, bool flush, int32_t timeout) {
  if (!m_buffer) return NotInitialized();
  TimeoutGuard guard(*this, timeout);
  // The text goes to the buffer as a C string, and the buffer reports its own failures.
  return m_buffer->WriteCString(text, nullptr, flush);
}

HRESULT CIoSession::WriteStringNoPoll(BSTR text, bool flush, int32_t timeout) {
  if (!m_buffer) return NotInitialized();
  TimeoutGuard guard(*this, timeout);
  return m_buffer->WriteBstr(text, nullptr, flush);
}

HRESULT CIoSession::WriteStringNoPoll(const std::string& text, bool flush, int32_t timeout) {
  if (!m_buffer) return NotInitialized();
  // A string longer than INT_MAX is refused before the timeout is touched, because Write takes an
  // int length.
  if (text.size() > static_cast<size_t>(INT_MAX)) return m_reporter->ReportInvalidValue("text", "", "");
  TimeoutGuard guard(*this, timeout);
  return m_buffer->Write(text.data(), static_cast<int>(text.size()), nullptr, flush);
}

HRESULT CIoSession::WriteBytesNoPoll(SAFEARRAY* bytes, int count, int* written, bool flush, int32_t timeout) {
  if (!m_buffer) return NotInitialized();
  TimeoutGuard guard(*this, timeout);
  return m_buffer->WriteSafeArray(bytes, count, written, flush);
}

HRESULT CIoSession::WriteBytesNoPoll(const BYTE* buffer, int count, int* written, bool flush,
                                     int32_t timeout) {
  if (!m_buffer) return NotInitialized();
  // A negative count is refused before the timeout is set, so the guard never runs for it.
  if (HRESULT hr = CheckCount(m_reporter, count); FAILED(hr)) return hr;
  TimeoutGuard guard(*this, timeout);
  return m_buffer->Write(buffer, count, written, flush);
}

HRESULT CIoSession::WriteBytesNoPoll(BYTE value, bool flush, int32_t timeout) {
  // One byte is written through the counted form, with no written count asked for.
  return WriteBytesNoPoll(&value, 1, nullptr, flush, timeout);
}

HRESULT CIoSession::WriteListNoPoll(const std::string& command, SAFEARRAY* values,
                                    const std::string& separator, bool flush, int32_t timeout) {
  if (!m_buffer) return NotInitialized();
  // The array is checked before the command is written, so a refused array leaves no command in
  // the write buffer.
  if (HRESULT hr = Typed::PrecheckArray(*this, values); FAILED(hr)) return hr;
  // The command is written unflushed, so command and list leave as one message when the list
  // flushes.
  if (HRESULT hr = WriteStringNoPoll(command, false, timeout); FAILED(hr)) return hr;
  return WriteListNoPoll(values, separator, flush, timeout);
}

HRESULT CIoSession::WriteListNoPoll(SAFEARRAY* values, const std::string& separator, bool flush,
                                    int32_t timeout) {
  if (!m_buffer) return NotInitialized();
  // The generic lambda receives the array's elements as their C type and calls the typed overload
  // defined by the macro below.
  return Typed::DispatchArray(*this, values, [&](const auto* data, int count) {
    return WriteListNoPoll(data, count, separator, flush, timeout);
  });
}

HRESULT CIoSession::WriteBinaryBlockNoPoll(const std::string& command, SAFEARRAY* values, bool flush,
                                           int32_t timeout) {
  if (!m_buffer) return NotInitialized();
  // As with lists, a refused array leaves no command in the buffer.
  if (HRESULT hr = Typed::PrecheckArray(*this, values); FAILED(hr)) return hr;
  if (HRESULT hr = WriteStringNoPoll(command, false, timeout); FAILED(hr)) return hr;
  return WriteBinaryBlockNoPoll(values, flush, timeout);
}

HRESULT CIoSession::WriteBinaryBlockNoPoll(SAFEARRAY* values, bool flush, int32_t timeout) {
  if (!m_buffer) return NotInitialized();
  // The dispatch reaches the typed block writer for the array's C type, which writes the header
  // and data.
  return Typed::DispatchArray(*this, values, [&](const auto* data, int count) {
    return WriteBinaryBlockNoPoll(data, count, flush, timeout);
  });
}

// ---------------------------------------------------------------------------
// Reads and queries
//
// A typed query reads its reply as text to the terminator (a string, a
// number, a list): the reply is framed as text, whatever "#" it holds.

HRESULT CIoSession::ReadBytesNoPoll(SAFEARRAY** out, int count, bool flushRead, int32_t timeout) {
  if (!m_buffer) return NotInitialized();
  if (HRESULT hr = CheckCount(m_reporter, count); FAILED(hr)) return hr;
  TimeoutGuard guard(*this, timeout);
  // The byte count is checked here; reading into the SAFEARRAY is left to the buffer.
  return m_buffer->ReadSafeArray(out, count, flushRead);
}

HRESULT CIoSession::ReadBytesNoPoll(BYTE* buffer, int count, int* read, bool flushRead, int32_t timeout) {
  if (!m_buffer) return NotInitialized();
  if (HRESULT hr = CheckCount(m_reporter, count); FAILED(hr)) return hr;
  TimeoutGuard guard(*this, timeout);
  // read is forwarded as given, and flushRead decides whether the response's rest is discarded.
  return m_buffer->Read(buffer, count, read, flushRead);
}

HRESULT CIoSession::ReadBytesNoPoll(BYTE* value, int32_t timeout) {
  // A single byte is read without flushing the rest of the response.
  return ReadBytesNoPoll(value, 1, nullptr, false, timeout);
}

HRESULT CIoSession::ReadStringNoPoll(std::string* out, int32_t timeout) {
  if (!m_buffer) return NotInitialized();
  if (!out) return m_reporter->ReportNullPointer("pstrResult", "");
  TimeoutGuard guard(*this, timeout);
  return Typed::ReadString(*this, out);
}

HRESULT CIoSession::ReadStringNoPoll(BSTR* pbstrResult, int32_t timeout) {
  if (!m_buffer) return NotInitialized();
  if (!pbstrResult) return m_reporter->ReportNullPointer("pbstrResult", "");
  *pbstrResult = nullptr;
  std::string text;
  TimeoutGuard guard(*this, timeout);
  const HRESULT hr = Typed::ReadString(*this, &text);
  if (FAILED(hr)) return hr;
  // The reply is converted from UTF-8 only once it was read in full, and the read's status is
  // returned.
  BSTR result = com::BstrFromUtf8(text);
  if (!result) return m_reporter->ReportOutOfMemory("Couldn't allocate temporary buffer.");
  *pbstrResult = result;
  return hr;
}

HRESULT CIoSession::ReadListNoPoll(SAFEARRAY** out, IoElementType eType, const std::string& separators,
                                   int32_t timeout) {
  if (!m_buffer) return NotInitialized();
  // The caller's old array is freed before the type check, so even a refused type leaves *out
  // null.
  if (HRESULT hr = Typed::ResetOutArray(m_reporter, out); FAILED(hr)) return hr;
  if (!Typed::ValidListType(eType)) return Typed::BadElementType(m_reporter, eType);
  TimeoutGuard guard(*this, timeout);
  return Typed::ReadListArray(*this, out, eType, separators);
}

HRESULT CIoSession::ReadListNoPoll(BSTR* elements, int count, int* read, const std::string& separators,
                                   int32_t timeout) {
  if (!m_buffer) return NotInitialized();
  // The null and count checks for elements are done in ReadList, under the guard.
  TimeoutGuard guard(*this, timeout);
  return Typed::ReadList(*this, elements, count, read, separators);
}

HRESULT CIoSession::ReadBinaryBlockNoPoll(SAFEARRAY** ppsaData, IoElementType eType, bool seekHeader,
                                          bool finishBlock, int32_t timeout) {
  if (!m_buffer) return NotInitialized();
  if (HRESULT hr = Typed::ResetOutArray(m_reporter, ppsaData); FAILED(hr)) return hr;
  // Strings are refused, because a block carries numbers only.
  if (eType == IoElementType::String || !Typed::ValidListType(eType)) {
    return Typed::BadElementType(m_reporter, eType);
  }
  TimeoutGuard guard(*this, timeout);
  HRESULT hr = S_OK;
  // The visit picks the row with this session type that is a number. known is false when none
  // matches.
  const bool known = orx::VisitElementType(
      [&](const orx::ElementTypeRow& row) { return row.sessionType == eType && IsSessionNumber(row); },
      [&](auto type, const orx::ElementTypeRow&) {
        using T = typename decltype(type)::type;
        if constexpr (kSessionNumber<T>)
          hr = Typed::ReadBlockArray<T>(*this, ppsaData, seekHeader, finishBlock);
      });
  return known ? hr : Typed::BadElementType(m_reporter, eType);
}

HRESULT CIoSession::QueryStringNoPoll(const std::string& command, BSTR* out, int32_t timeout) {
  if (!m_buffer) return NotInitialized();
  TimeoutGuard guard(*this, timeout);
  // Framing is set to text for the whole query. Each step runs only when the one before it
  // succeeded: DropStaleReplies, the write, then the read.
  orx::ReplyFramingScope framing(*this, orx::ReplyFraming::Text);
  HRESULT hr = DropStaleReplies();
  // The command is flushed so it goes out whole. The inner calls take kIoKeepTimeout and so run
  // under the timeout this query's guard set.
  if (SUCCEEDED(hr)) hr = WriteStringNoPoll(command, true, kIoKeepTimeout);
  if (SUCCEEDED(hr)) hr = ReadStringNoPoll(out, kIoKeepTimeout);
  return hr;
}

HRESULT CIoSession::QueryStringNoPoll(const std::string& command, std::string* out, int32_t timeout) {
  if (!m_buffer) return NotInitialized();
  TimeoutGuard guard(*this, timeout);
  // The string form of the query follows the same order as the BSTR form above: drop stale
  // replies, write flushed, read.
  orx::ReplyFramingScope framing(*this, orx::ReplyFraming::Text);
  HRESULT hr = DropStaleReplies();
  if (SUCCEEDED(hr)) hr = WriteStringNoPoll(command, true, kIoKeepTimeout);
  if (SUCCEEDED(hr)) hr = ReadStringNoPoll(out, kIoKeepTimeout);
  return hr;
}

HRESULT CIoSession::QueryListNoPoll(const std::string& command, SAFEARRAY** out, IoElementType eType,
                                    const std::string& separators, int32_t timeout) {
  if (!m_buffer) return NotInitialized();
  TimeoutGuard guard(*this, timeout);
  // The list query runs under text framing too, so a "#" in the reply is read as text, not as a
  // block.
  orx::ReplyFramingScope framing(*this, orx::ReplyFraming::Text);
  HRESULT hr = DropStaleReplies();
  if (SUCCEEDED(hr)) hr = WriteStringNoPoll(command, true, kIoKeepTimeout);
  if (SUCCEEDED(hr)) hr = ReadListNoPoll(out, eType, separators, kIoKeepTimeout);
  return hr;
}

HRESULT CIoSession::QueryListNoPoll(const std::string& command, BSTR* elements, int count, int* read,
                                    const std::string& separators, int32_t timeout) {
  if (!m_buffer) return NotInitialized();
  TimeoutGuard guard(*this, timeout);
  // The caller's array form: elements past count are discarded by ReadList's FlushRead.
  orx::ReplyFramingScope framing(*this, orx::ReplyFraming::Text);
  HRESULT hr = DropStaleReplies();
  if (SUCCEEDED(hr)) hr = WriteStringNoPoll(command, true, kIoKeepTimeout);
  if (SUCCEEDED(hr)) hr = ReadListNoPoll(elements, count, read, separators, kIoKeepTimeout);
  return hr;
}

// ---------------------------------------------------------------------------
// The per-element-type forms

#define ORX_IO_DEFINE_TYPED(T)                                                                              \
  HRESULT CIoSession::WriteNumberNoPoll(T value, bool flush, int32_t timeout) {                             \
    if (!m_buffer) return NotInitialized();                                                                 \
    TimeoutGuard guard(*this, timeout);                                                                     \
    return Typed::WriteNumber(*this, value, flush);                                                         \
  }                                                                                                         \
  HRESULT CIoSession::WriteNumberNoPoll(const std::string& command, T value, bool flush, int32_t timeout) { \
    if (HRESULT hr = WriteStringNoPoll(command, false, timeout); FAILED(hr)) return hr;                     \
    return WriteNumberNoPoll(value, flush, timeout);                                                        \
  }                                                                                                         \
  HRESULT CIoSession::WriteListNoPoll(const T* values, int count, const std::string& separator, bool flush, \
                                      int32_t timeout) {                                                    \
    if (!m_buffer) return NotInitialized();                                                                 \
    TimeoutGuard guard(*this, timeout);                                                                     \
    return Typed::WriteList(*this, values, count, separator, flush);                                        \
  }                                                                                                         \
  HRESULT CIoSession::WriteListNoPoll(const std::string& command, const T* values, int count,               \
                                      const std::string& separator, bool flush, int32_t timeout) {          \
    if (!m_buffer) return NotInitialized();                                                                 \
    if (HRESULT hr = Typed::CheckElements(m_reporter, values, count, "pValues"); FAILED(hr)) return hr;     \
    if (HRESULT hr = WriteStringNoPoll(command, false, timeout); FAILED(hr)) return hr;                     \
    return WriteListNoPoll(values, count, separator, flush, timeout);                                       \
  }                                                                                                         \
  HRESULT CIoSession::WriteBinaryBlockNoPoll(const T* values, int count, bool flush, int32_t timeout) {     \
    if (!m_buffer) return NotInitialized();                                                                 \
    TimeoutGuard guard(*this, timeout);                                                                     \
    return Typed::WriteBlock(*this, values, count, flush);                                                  \
  }                                                                                                         \
  HRESULT CIoSession::WriteBinaryBlockNoPoll(const std::string& command, const T* values, int count,        \
                                             bool flush, int32_t timeout) {                                 \
    if (!m_buffer) return NotInitialized();                                                                 \
    if (HRESULT hr = Typed::PrecheckBlock(*this, values, count); FAILED(hr)) return hr;                     \
    if (HRESULT hr = WriteStringNoPoll(command, false, timeout); FAILED(hr)) return hr;                     \
    return WriteBinaryBlockNoPoll(values, count, flush, timeout);                                           \
  }                                                                                                         \
  HRESULT CIoSession::ReadNumberNoPoll(T* out, bool flushRead, int32_t timeout) {                           \
    if (!m_buffer) return NotInitialized();                                                                 \
    if (!out) return m_reporter->ReportNullPointer("pValue", "");                                           \
    TimeoutGuard guard(*this, timeout);                                                                     \
    return Typed::ReadNumber(*this, out, flushRead);                                                        \
  }                                                                                                         \
  HRESULT CIoSession::ReadListNoPoll(T* elements, int count, int* read, const std::string& separators,      \
                                     int32_t timeout) {                                                     \
    if (!m_buffer) return NotInitialized();                                                                 \
    TimeoutGuard guard(*this, timeout);                                                                     \
    return Typed::ReadList(*this, elements, count, read, separators);                                       \
  }                                                                                                         \
  HRESULT CIoSession::ReadBinaryBlockNoPoll(T* values, int count, int* read, bool seekHeader,               \
                                            bool finishBlock, int32_t timeout) {                            \
    if (!m_buffer) return NotInitialized();                                                                 \
    if (HRESULT hr = Typed::CheckElements(m_reporter, values, count, "pValues"); FAILED(hr)) return hr;     \
    TimeoutGuard guard(*this, timeout);                                                                     \
    int32_t length = 0;                                                                                     \
    if (HRESULT hr = ReadBlockHeader(seekHeader, &length); FAILED(hr)) return hr;                           \
    return Typed::BlockData(*this, values, count, read, finishBlock, length);                               \
  }                                                                                                         \
  HRESULT CIoSession::QueryNumberNoPoll(const std::string& command, T* out, bool flushRead,                 \
                                        int32_t timeout) {                                                  \
    if (!m_buffer) return NotInitialized();                                                                 \
    TimeoutGuard guard(*this, timeout);                                                                     \
    orx::ReplyFramingScope framing(*this, orx::ReplyFraming::Text);                                         \
    HRESULT hr = DropStaleReplies();                                                                        \
    if (SUCCEEDED(hr)) hr = WriteStringNoPoll(command, true, kIoKeepTimeout);                               \
    if (SUCCEEDED(hr)) hr = ReadNumberNoPoll(out, flushRead, kIoKeepTimeout);                               \
    return hr;                                                                                              \
  }                                                                                                         \
  HRESULT CIoSession::QueryListNoPoll(const std::string& command, T* elements, int count, int* read,        \
                                      const std::string& separators, int32_t timeout) {                     \
    if (!m_buffer) return NotInitialized();                                                                 \
    TimeoutGuard guard(*this, timeout);                                                                     \
    orx::ReplyFramingScope framing(*this, orx::ReplyFraming::Text);                                         \
    HRESULT hr = DropStaleReplies();                                                                        \
    if (SUCCEEDED(hr)) hr = WriteStringNoPoll(command, true, kIoKeepTimeout);                               \
    if (SUCCEEDED(hr)) hr = ReadListNoPoll(elements, count, read, separators, kIoKeepTimeout);              \
    return hr;                                                                                              \
  }
// ORX_IO_NUMERIC_TYPES applies the macro once per session numeric type, defining every typed
// write, read and query overload for each type.
ORX_IO_NUMERIC_TYPES(ORX_IO_DEFINE_TYPED)
#undef ORX_IO_DEFINE_TYPED
