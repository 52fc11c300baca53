// Internals of the read half of the formatted I/O engine, shared by the text
// conversions (FormattedRead.cpp) and the number, list and block readers
// (ReadNumbers.cpp, ReadLists.cpp, ReadBlocks.cpp).
//
// Status convention of every reader: S_IO_MORE_DATA while bytes of the
// response remain, S_OK once its last byte has been consumed, or a failure.
// A reader that puts back the character that ended its text returns
// S_IO_MORE_DATA, since that character is pending again (see PutBack).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "io/engine/FormatSpec.h"
#include "io/engine/FormattedIo.h"
#include "platform/os/HotPath.h"
#include "platform/os/Text.h"

namespace orx::fmt {

inline constexpr HRESULT kMore = S_IO_MORE_DATA;

// The longest number text a number reader collects.
inline constexpr size_t kMaxNumberText = 4096;

using os::IsSpace;

// The source of one engine call: reads bytes from the view the buffer lends
// (IIoBuffer::PeekBuffered) while one holds more than the byte read, or the
// view's last byte too when it ends the response (IIoBuffer::LendsToTheEnd),
// else with the buffer's ReadChar, with the same statuses. What it consumed
// from a view goes back to the buffer (ConsumeBuffered) in Sync, before any
// direct use of the buffer, and at the latest when the source is destroyed.
class ByteSource {
 public:
  explicit ByteSource(IIoBuffer* buffer) noexcept : m_buffer(buffer) {}
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;
  ~ByteSource() { (void)Sync(); }

  // One byte, as IIoBuffer::ReadChar.
  [[nodiscard]] HRESULT ReadChar(char* out) {
    if (m_next + 1 < m_view.size()) {
      *out = m_view[m_next++];
      return S_IO_MORE_DATA;
    }
    if (m_toTheEnd && m_next < m_view.size()) {
      *out = m_view[m_next++];
      return S_OK;
    }
    if (!m_lends) return m_buffer->ReadChar(out);
    return ReadCharSlow(out);
  }
  // The bytes that ReadChar would hand out next from the view, each with
  // S_IO_MORE_DATA (so never the view's last byte); empty when there is no
  // view. A reader may scan them and then Skip what it takes.
  std::string_view Ahead() const noexcept {
    return m_next + 1 < m_view.size() ? m_view.substr(m_next, m_view.size() - m_next - 1)
                                      : std::string_view();
  }
  // The bytes of the view not yet consumed, its last byte included, asking
  // the buffer for its view first when there is none yet; *toTheEnd tells
  // whether they end the response. Empty when the buffer lends nothing. A
  // reader may scan them and then Skip what it takes: bytes of Ahead(), or
  // all of them when they end the response.
  std::string_view Lent(bool* toTheEnd) {
    if (m_lends && !m_valid) Fetch();
    *toTheEnd = m_toTheEnd;
    return m_view.substr(m_next);
  }
  // Consumes count bytes of Ahead() (or of Lent()), as count ReadChar calls would.
  void Skip(size_t count) noexcept { m_next += count; }
  // Un-reads the last byte read, as IIoBuffer::PushBack.
  [[nodiscard]] HRESULT PushBack();
  // Up to count bytes, as IIoBuffer::Read.
  [[nodiscard]] HRESULT Read(char* buffer, int count, int* read, bool flushRead);
  // Hands back to the buffer what was consumed from the view and forgets the
  // view; the buffer is then up to date for direct use.
  ORX_HOT_PATH [[nodiscard]] HRESULT Sync();
  // The buffer, for direct use after Sync.
  IIoBuffer* Buffer() const noexcept { return m_buffer; }

 private:
  ORX_HOT_PATH [[nodiscard]] HRESULT ReadCharSlow(char* out);
  // Takes the buffer's current view.
  ORX_HOT_PATH void Fetch();

  IIoBuffer* m_buffer;
  std::string_view m_view;  // empty unless it shows the buffer's bytes from its start
  size_t m_next = 0;        // bytes of m_view consumed here
  bool m_valid = false;     // m_view is the buffer's current view
  bool m_toTheEnd = false;  // m_view ends the response
  bool m_lends = true;      // cleared when the buffer lends nothing mid-response
};

// Puts back ch, the character that ended a field, also when it was the last
// byte of the response (it is then read again with S_OK), and returns
// S_IO_MORE_DATA. A NUL read at the end stands for an empty response and is
// not put back: the status is returned as it is.
[[nodiscard]] HRESULT PutBack(ByteSource& src, HRESULT status, char ch);

// Replaces the caller's array with a new one; on failure the new one goes.
[[nodiscard]] HRESULT StoreSafeArray(SAFEARRAY** dest, SAFEARRAY* fresh);

// The '#' arguments and written numbers of one read conversion.
struct ReadFields {
  int32_t width = -1;           // the width as written or pointed to; -1 none
  int32_t count = -1;           // the list count; -1 none
  int32_t* countPtr = nullptr;  // the last '#' pointer
  // The width of text and number conversions: none when 0 or absent.
  int32_t TextWidth() const { return width > 0 ? width : -1; }
};

// Takes one int pointer per '#' of the conversion (also when suppressed).
[[nodiscard]] HRESULT TakeHashPointers(const ReadSpec& s, orx::IoArgList& args, ReadFields& f);
// The width and count of a conversion: as written, or through its '#' pointers.
[[nodiscard]] inline HRESULT TakeHashArguments(const ReadSpec& s, orx::IoArgList& args, ReadFields& f) {
  if (s.width.source == NumSource::Arg || s.count.source == NumSource::Arg)
    return TakeHashPointers(s, args, f);
  if (s.width.source == NumSource::Value) f.width = s.width.value;
  if (s.count.source == NumSource::Value) f.count = s.count.value;
  return S_OK;
}

// Options of ReadText.
enum TextOption : unsigned {
  kSkipLeadingSpace = 1u << 0,
  kDiscardToStop = 1u << 1,
  kTerminate = 1u << 2,
  kQuoteAware = 1u << 3,
  kStripQuotes = 1u << 4,
  kNoPutBack = 1u << 5,
  kKeepStop = 1u << 6,
};

// What stops a text: a set of stop characters (NUL always stops), a scan set
// (a character it rejects stops), or nothing at all.
struct StopSet {
  const char* chars = nullptr;  // with its length
  size_t length = 0;
  const ScanSet* set = nullptr;
  bool IsStop(char c) const noexcept;
  // Nothing but the end of the response stops the text.
  bool Never() const noexcept { return !chars && !set; }
  bool IsSingleBlank() const noexcept { return chars && length == 1 && chars[0] == ' '; }
};

// Where ReadText stores: a caller's character buffer, a driver string, or
// nowhere (the text is read and dropped).
struct TextDest {
  char* buffer = nullptr;
  std::string* text = nullptr;
  bool Any() const { return buffer || text; }
};

// Reads one text (see the conversions for the stop sets and options).
// maxCount -1 means no limit. A text longer than kMaxTextBytes, or a run of
// that many characters passed over, gives E_UNEXPECTED.
[[nodiscard]] HRESULT ReadText(ByteSource& src, int32_t maxCount, int32_t* countOut, const StopSet& stop,
                               unsigned options, TextDest dest, char* lastChar);

// Number readers; letter is the conversion letter (its base), form the
// character after "@" or 0, width -1 for none, rules how the number is taken.
template <class T>
[[nodiscard]] HRESULT ReadIntegerValue(ByteSource& src, char form, char letter, int32_t width, T* value,
                                       ReadRules rules);
template <class T>
ORX_HOT_PATH [[nodiscard]] HRESULT ReadDecimalValue(ByteSource& src, char form, int32_t width, T* value,
                                                    ReadRules rules);

// The list and block conversions. A block is read from the buffer directly
// (the source is synchronised before).
[[nodiscard]] HRESULT ReadNumberListConversion(ByteSource& src, const ReadSpec& s, orx::IoArgList& args,
                                               ReadRules rules);
[[nodiscard]] HRESULT ReadStringListConversion(ByteSource& src, IEnumFormatter* enums, const ReadSpec& s,
                                               orx::IoArgList& args);
[[nodiscard]] HRESULT ReadBlockConversion(IIoBuffer* src, const ReadSpec& s, orx::IoArgList& args);

}  // namespace orx::fmt
