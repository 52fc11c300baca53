// CFormattedIo: the formatted I/O engine. The write half turns a printf-like
// format and a typed argument list into the bytes of an SCPI message; the
// read half scans an instrument response under a scanf-like format into the
// caller's variables. The grammar is in io/engine/FormatSpec.h.
//
// Beyond the C library's conversions the engine knows the IEEE 488.2 forms:
// "@1", "@2", "@3" (NR1, NR2, NR3), "@H", "@Q", "@B" (numbers with the "#H",
// "#Q", "#B" prefixes), quoted strings ("q" single, "Q" double quotes, an
// inner quote doubled), enum keywords ("%{TypeName}s", through
// IEnumFormatter), separated lists and binary blocks (IEEE 488.2 7.7.6
// definite length "#<n><length><data>", indefinite length "#0<data>\n", and
// raw data "y").
//
// The engine keeps no state and reports nothing itself: a missing or
// unusable argument gives E_INVALIDARG, a format, count, number, literal or
// block header it cannot use gives E_UNEXPECTED (a number that the member
// rules refuse one of the two codes of ReadRules), and failures of the sink,
// the source or the IEnumFormatter pass through unchanged. The first failing
// conversion ends the call; what was written or stored before stays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "io/engine/BlockReader.h"
#include "io/engine/Callbacks.h"
#include "io/engine/IoArgs.h"
#include "io/engine/IoInterfaces.h"
#include "io/engine/ParsedFormat.h"
#include "platform/os/HotPath.h"

// The most characters one text conversion stores or passes over (a string,
// a scan set, a list element, white space before a number, the discarded
// rest of a field). A reply that goes on past it fails with E_UNEXPECTED.
inline constexpr size_t kMaxTextBytes = size_t{4} << 20;
// The most bytes one list or block conversion reads; a block header that
// announces more fails with E_UNEXPECTED before any data is read.
inline constexpr size_t kMaxReplyBytes = size_t{64} << 20;
// The widest field width or precision a write conversion accepts.
inline constexpr int32_t kMaxFieldWidth = 65536;

// How VScanf takes the numbers of a response.
enum class ReadRules : uint8_t {
  // As the formatted I/O API documents it, close to scanf: a decimal integer
  // conversion ("%d") stops at the first character that is no digit, a
  // number text takes an exponent mark without digits ("1e" reads 1), and
  // the character that ends a list, when it is no separator, is consumed.
  Scanf,
  // As a driver member reads the reply to its query, which must be its value
  // and nothing more (the caller then refuses anything but white space left
  // after the last conversion):
  // - a plain decimal integer conversion ("%d", "%hd", "%ld", also "%i" and
  //   "%u") reads a number in NR1, NR2 or NR3 form ("+7.000000E+00") and
  //   takes it when its value is whole and fits the destination; otherwise
  //   E_IO_NUMBER_NOT_TAKEN ("7.5", "9.91E+37", "2147483648"). An integer
  //   conversion with "@1", "@2" or "@3" truncates a fraction as it always
  //   does, but a value out of range is E_IO_NUMBER_NOT_TAKEN too;
  // - a number text whose exponent mark has no digits ("7.25e", "1E+") is
  //   E_IO_NUMBER_INCOMPLETE;
  // - the character that ends a list, when it is no separator, and a
  //   separator that ends the response, stay unread: the list is over, and
  //   the caller sees what follows it.
  Member,
};

// Under ReadRules::Member only: a number that the conversion read whole but
// cannot take (see ReadRules).
inline constexpr HRESULT E_IO_NUMBER_NOT_TAKEN = static_cast<HRESULT>(0x80040201u);
// Under ReadRules::Member only: a number text that ends in an exponent mark
// without digits.
inline constexpr HRESULT E_IO_NUMBER_INCOMPLETE = static_cast<HRESULT>(0x80040202u);

class CFormattedIo {
 public:
  // The sink of FormatToString: appends every write to a driver string. Its
  // read and buffer-size operations return E_NOTIMPL; its byte-swap option is
  // always false, so block elements come out in host order.
  class CCStringWriter final : public IIoBuffer {
   public:
    explicit CCStringWriter(std::string* target) noexcept : m_target(target) {}

    [[nodiscard]] HRESULT ReadChar(char* out) override;
    [[nodiscard]] HRESULT ReadBstr(BSTR* pbstrBuf, int count, bool flushRead) override;
    [[nodiscard]] HRESULT ReadSafeArray(SAFEARRAY** ppsaBuf, int count, bool flushRead) override;
    [[nodiscard]] HRESULT Read(char* pBuf, int count, int* read, bool flushRead) override;
    [[nodiscard]] HRESULT Read(BYTE* pBuf, int count, int* read, bool flushRead) override;
    [[nodiscard]] HRESULT PushBack() override;
    [[nodiscard]] HRESULT ReadBinary(BYTE* pBuf, int count, int* read, bool flushRead) override;
    // WriteChar and Write are defined here so that the number and list
    // writers of the engine, in their own files, can inline the appends.
    [[nodiscard]] HRESULT WriteChar(char value, bool flush) override {
      return Write(&value, 1, nullptr, flush);
    }
    [[nodiscard]] HRESULT WriteBstr(BSTR text, int* written, bool flush) override;
    [[nodiscard]] HRESULT WriteSafeArray(SAFEARRAY* bytes, int count, int* written, bool flush) override;
    [[nodiscard]] HRESULT WriteCString(const char* text, int* written, bool flush) override;
    [[nodiscard]] HRESULT Write(const void* data, int count, int* written, bool flush) override {
      if (count > 0) {
        if (!data) return E_INVALIDARG;
        m_target->append(static_cast<const char*>(data), static_cast<size_t>(count));
      }
      if (written) *written = count;
      return flush ? FlushWrite(true) : S_OK;
    }
    [[nodiscard]] HRESULT FlushRead() override;
    [[nodiscard]] HRESULT FlushWrite(bool end) override;
    [[nodiscard]] HRESULT SetBufferSize(int mask, int size) override;
    [[nodiscard]] HRESULT GetReadBufferSize(int* size) override;
    [[nodiscard]] HRESULT GetWriteBufferSize(int* size) override;
    bool GetOption() override { return false; }
    [[nodiscard]] HRESULT SetOption(bool) override { return S_OK; }
    // Nothing to read: lends no bytes.
    std::string_view PeekBuffered() override { return {}; }
    [[nodiscard]] HRESULT ConsumeBuffered(size_t count) override { return count == 0 ? S_OK : E_INVALIDARG; }

   private:
    std::string* m_target;
  };

  // Appends the formatted text to out (which keeps what was appended before a
  // failure). enums may be null when the format holds no enum conversion.
  [[nodiscard]] static HRESULT FormatToString(std::string& out, IEnumFormatter* enums,
                                              std::string_view format, orx::IoArgList args);
  ORX_HOT_PATH [[nodiscard]] static HRESULT FormatToString(std::string& out, IEnumFormatter* enums,
                                                           const orx::ParsedWriteFormat& format,
                                                           orx::IoArgList args);
  // Formats into sink, taking arguments from the front of args. The whole
  // format is parsed first, so a bad format writes nothing. A line feed in
  // literal text is written with the flush flag (it completes the message).
  [[nodiscard]] static HRESULT VPrintf(IIoBuffer* sink, IEnumFormatter* enums, std::string_view format,
                                       orx::IoArgList& args);
  ORX_HOT_PATH [[nodiscard]] static HRESULT VPrintf(IIoBuffer* sink, IEnumFormatter* enums,
                                                    const orx::ParsedWriteFormat& format,
                                                    orx::IoArgList& args);
  // Scans a response from source, taking '#' pointers and destinations from
  // the front of args. Returns S_IO_MORE_DATA when every conversion ran and
  // bytes of the response remain, S_OK when the response ended (the
  // conversions after that point do not run and their arguments are not
  // touched), else the first failure. rules: how numbers are taken.
  [[nodiscard]] static HRESULT VScanf(IIoBuffer* source, IEnumFormatter* enums, std::string_view format,
                                      orx::IoArgList& args, ReadRules rules = ReadRules::Scanf);
  ORX_HOT_PATH [[nodiscard]] static HRESULT VScanf(IIoBuffer* source, IEnumFormatter* enums,
                                                   const orx::ParsedReadFormat& format, orx::IoArgList& args,
                                                   ReadRules rules = ReadRules::Scanf);
  // The text overloads run the format's parsed form from the process-wide
  // cache (io/engine/ParsedFormat.h), parsing it there on first use; the
  // ParsedFormat overloads run a form that the caller keeps.

  // Reads one decimal number (NR1, NR2 or NR3) after optional white space;
  // width limits the characters of the number (-1: none). T is uint8_t,
  // int16_t, int32_t, int64_t, float or double; integers take the number's
  // leading integer digits. The typed reads of the session read a double with
  // it and check the range with ReportReadOverflow.
  template <class T>
  [[nodiscard]] static HRESULT ReadNumber(IIoBuffer* source, int32_t width, T* value);

  // Reads the header of an IEEE 488.2 block from source byte by byte into
  // reader, which is new or has been fed the bytes before. Returns the
  // status of the last byte read (S_IO_MORE_DATA while the response goes
  // on), E_UNEXPECTED for a header that the reader refuses or that the end
  // of the response cuts short, or a failure of the source.
  [[nodiscard]] static HRESULT ReadBlockHeader(IIoBuffer* source, orx::BlockReader& reader);

  // Converts a collected number text in base 2, 8, 10 or 16 and checks T's
  // range; E_UNEXPECTED when there are no digits or the value does not fit,
  // E_POINTER for a null destination.
  template <class T>
  [[nodiscard]] static HRESULT ParseNumber(std::string_view text, T* value, int base);

  // S_OK when value fits T (uint8_t, int16_t, int32_t or float); else reports
  // IoGeneral (42) with "Overflow or underflow reading value of '%e' into a ..."
  // through reporter and returns its HRESULT.
  template <class T>
  [[nodiscard]] static HRESULT ReportReadOverflow(IErrorReporter* reporter, double value);
};

// Reverses the bytes of each of count elements of size bytes, in place: the
// one byte-order swap of blocks, in both directions.
void ReverseElementBytes(void* data, size_t count, size_t size) noexcept;
