// The read half of the formatted I/O engine: the dispatcher, literals, the
// scalar number conversions and the text conversions.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "io/engine/ReadEngine.h"
#include "platform/com/Bstr.h"
#include "platform/com/Exceptions.h"
#include "platform/com/SafeArray.h"
#include "platform/os/HotPath.h"

using orx::IoArgList;
using namespace orx::fmt;

namespace orx::fmt {

// Takes a fresh view of the bytes the buffer already holds and starts reading it from its first
// byte. m_toTheEnd is set only for a non-empty view, and only when the buffer reports that the
// view reaches the end of the response.
void ByteSource::Fetch() {
  m_view = m_buffer->PeekBuffered();
  m_next = 0;
  m_valid = true;
  m_toTheEnd = !m_view.empty() && m_buffer->LendsToTheEnd();
}

// When the source lends views but holds none, one is fetched and its first byte is served without
// a call to the buffer. The result is kMore while bytes of the view remain and S_OK after its last
// byte. Every other byte goes through the buffer's own ReadChar, after Sync has handed back what
// the view consumed.
HRESULT ByteSource::ReadCharSlow(char* out) {
  if (m_lends && !m_valid) {
    Fetch();
    // A one-byte view that does not reach the end cannot tell whether the response goes on after
    // it, so that byte falls through to the buffer below.
    if (m_view.size() >= 2 || m_toTheEnd) {
      *out = m_view[m_next++];
      return m_next < m_view.size() ? kMore : S_OK;
    }
  }
  // The view's last byte (or no view): the buffer's ReadChar tells whether
  // the response goes on, fetching its next piece when needed.
  if (HRESULT hr = Sync(); FAILED(hr)) return hr;
  const HRESULT status = m_buffer->ReadChar(out);
  // After a kMore from the buffer, the view is refilled from what the buffer now holds. m_next was
  // already zeroed by Sync, so the next ReadChar serves the new view from its first byte.
  if (status == kMore && m_lends) {
    m_view = m_buffer->PeekBuffered();
    m_valid = !m_view.empty();
    m_toTheEnd = m_valid && m_buffer->LendsToTheEnd();
    // Nothing lent in the middle of a response: this buffer does not lend.
    m_lends = m_valid;
  }
  return status;
}

// A byte that came from the view is pushed back by stepping the index, without touching the
// buffer. At index 0 the view is synced first, so the buffer's PushBack acts on a position that
// matches what was really consumed.
HRESULT ByteSource::PushBack() {
  if (m_next > 0) {
    --m_next;
    return S_OK;
  }
  if (HRESULT hr = Sync(); FAILED(hr)) return hr;
  return m_buffer->PushBack();
}

// Raw reads go straight to the buffer, so the bytes taken from the view are committed first;
// otherwise the buffer would hand those bytes out again.
HRESULT ByteSource::Read(char* buffer, int count, int* read, bool flushRead) {
  if (HRESULT hr = Sync(); FAILED(hr)) return hr;
  return m_buffer->Read(buffer, count, read, flushRead);
}

// Reports the number of view bytes read to the buffer through ConsumeBuffered and drops the view.
// The state is cleared before that call, so even on failure no stale view is left. Example: after
// three bytes from a view, ConsumeBuffered(3) is called; when nothing was read, the buffer is not
// called and the result is S_OK.
HRESULT ByteSource::Sync() {
  const size_t consumed = m_next;
  m_view = {};
  m_next = 0;
  m_valid = false;
  m_toTheEnd = false;
  return consumed > 0 ? m_buffer->ConsumeBuffered(consumed) : S_OK;
}

// Returns the character that ended a field to the source and reports kMore, so the next spec runs
// and sees it. A NUL that came with a final status (the empty end of a response) is not pushed
// back; that final status is returned, which stops the read loop.
[[nodiscard]] HRESULT PutBack(ByteSource& src, HRESULT status, char ch) {
  if (ch == '\0' && status != kMore) return status;
  if (HRESULT hr = src.PushBack(); FAILED(hr)) return hr;
  return kMore;
}

// Destroys the array held at dest and stores fresh in its place. If that destroy fails, fresh is
// destroyed as well and dest keeps its old pointer, so the call leaves the caller with nothing new
// to release.
[[nodiscard]] HRESULT StoreSafeArray(SAFEARRAY** dest, SAFEARRAY* fresh) {
  if (HRESULT hr = SafeArrayDestroy(*dest); FAILED(hr)) {
    (void)SafeArrayDestroy(fresh);
    return hr;
  }
  *dest = fresh;
  return S_OK;
}

// With a character list, NUL is always a stop, and any byte among the first length characters is a
// stop. With a set, a stop is any byte the set does not accept. With neither, nothing ends a
// field.
bool StopSet::IsStop(char c) const noexcept {
  if (chars) return c == '\0' || std::memchr(chars, c, length) != nullptr;
  if (set) return !set->Accepts(static_cast<unsigned char>(c));
  return false;
}

// Fills f.width and f.count from the spec: a fixed value is copied, while one from an argument is
// read through a pointer taken from the list, a negative value becoming -1. The pointer is kept in
// countPtr, so the conversion can later write its stored count back through it. When both come
// from arguments, countPtr ends as the count's pointer, because count is handled second.
[[nodiscard]] HRESULT TakeHashPointers(const ReadSpec& s, IoArgList& args, ReadFields& f) {
  auto field = [&](const NumField& n, int32_t* out) -> HRESULT {
    if (n.source == NumSource::Value) {
      *out = n.value;
    } else if (n.source == NumSource::Arg) {
      int32_t* p = nullptr;
      if (HRESULT hr = args.TakeOut(&p); FAILED(hr)) return hr;
      if (!p) return E_INVALIDARG;
      *out = *p >= 0 ? *p : -1;
      f.countPtr = p;
    }
    return S_OK;
  };
  if (HRESULT hr = field(s.width, &f.width); FAILED(hr)) return hr;
  return field(s.count, &f.count);
}

// Reads one text field into a char buffer, into a std::string, or nowhere. It stops at a stop
// character outside quotes, after maxCount characters (a negative maxCount means no limit), at the
// response's end, or on failure. It returns kMore while the response goes on, otherwise the
// buffer's final status. counted covers every character taken and stored only those kept, so
// stripped quotes count toward maxCount but not toward countOut.
[[nodiscard]] HRESULT ReadText(ByteSource& src, int32_t maxCount, int32_t* countOut, const StopSet& stop,
                               unsigned options, TextDest dest, char* lastChar) {
  if (lastChar) *lastChar = 0;
  const bool quoteAware = options & kQuoteAware;
  const bool stripQuotes = options & kStripQuotes;
  int64_t counted = 0;
  int64_t stored = 0;
  size_t consumed = 0;
  bool inDouble = false, inSingle = false, started = false;
  bool endedOnStop = false;
  char ch = 0;
  HRESULT status = kMore;
  // A maxCount of 0 takes no characters at all; with kDiscardToStop the whole field is still
  // dropped below.
  bool reachedMax = maxCount == 0;
  while (!reachedMax && status == kMore) {
    // The bulk path is used only when quotes need no tracking and leading white space is either
    // already past or not being skipped.
    if (!quoteAware && (started || !(options & kSkipLeadingSpace))) {
      // A run of plain characters that the buffer lends is taken at once, with
      // the limits of the character loop below; that loop reads what ends it.
      const std::string_view ahead = src.Ahead();
      // limit is the smallest of: the lent bytes, the room left under kMaxTextBytes, the
      // characters maxCount still allows, and the room left in a string destination. Example: 100
      // lent bytes, maxCount 10 and counted 4 give a limit of 6.
      size_t limit = std::min(ahead.size(), kMaxTextBytes - std::min<size_t>(consumed, kMaxTextBytes));
      if (maxCount >= 0) limit = std::min(limit, static_cast<size_t>(maxCount - counted));
      if (dest.text) limit = std::min(limit, kMaxTextBytes - std::min(dest.text->size(), kMaxTextBytes));
      size_t n = 0;
      // When stop.Never() holds, no byte is tested and the whole limit is taken.
      if (stop.Never()) {
        n = limit;
      } else {
        while (n < limit && !stop.IsStop(ahead[n])) ++n;
      }
      if (n > 0) {
        if (dest.buffer) {
          std::memcpy(dest.buffer + stored, ahead.data(), n);
        } else if (dest.text) {
          dest.text->append(ahead.data(), n);
        }
        if (dest.Any()) stored += static_cast<int64_t>(n);
        counted += static_cast<int64_t>(n);
        consumed += n;
        started = true;
        // ch keeps the last copied byte, so lastChar reports it if the field ends here at
        // maxCount.
        ch = ahead[n - 1];
        src.Skip(n);
        // When the run fills maxCount, the loop ends without reading the byte that follows.
        // Otherwise the byte that ended the run (a stop, or the end of the view) is read one at a
        // time below.
        if (maxCount >= 0 && counted >= maxCount) {
          reachedMax = true;
          break;
        }
      }
    }
    status = src.ReadChar(&ch);
    if (FAILED(status)) return status;
    // consumed counts every byte read, skipped white space included; passing kMaxTextBytes fails
    // the field with E_UNEXPECTED.
    if (++consumed > kMaxTextBytes) return E_UNEXPECTED;
    if (!started) {
      // Leading white space skipped here counts toward neither maxCount nor consumed's stored
      // text.
      if ((options & kSkipLeadingSpace) && IsSpace(ch)) continue;
      started = true;
    }
    // A NUL that ends the response is what an empty response reads as.
    if ((!inDouble && !inSingle && stop.IsStop(ch)) || (ch == '\0' && status != kMore)) {
      endedOnStop = true;
      break;
    }
    const bool isQuote = ch == '"' || ch == '\'';
    const bool opening = quoteAware && isQuote && !inDouble && !inSingle;
    const bool closing = quoteAware && ((inDouble && ch == '"') || (inSingle && ch == '\''));
    bool store = true;
    // In quote-aware mode only characters inside quotes are stored, and the quotes themselves only
    // without kStripQuotes. Example: with stripping, 'a b' followed by a blank stores "a b", since
    // the blank inside the quotes is not a stop, while counted reaches 5.
    if (quoteAware) store = (opening || closing) ? !stripQuotes : (inDouble || inSingle);
    // Once stored reaches maxCount, later characters are still counted but no longer stored.
    if (store && dest.Any() && (maxCount < 0 || stored < maxCount)) {
      if (dest.buffer) {
        dest.buffer[stored] = ch;
      } else {
        if (dest.text->size() >= kMaxTextBytes) return E_UNEXPECTED;
        dest.text->push_back(ch);
      }
      ++stored;
    }
    // Only one quote kind is open at a time: inside double quotes a single quote is plain text,
    // and the other way round. Only the matching quote closes.
    if (opening) (ch == '"' ? inDouble : inSingle) = true;
    if (closing) inDouble = inSingle = false;
    ++counted;
    if (maxCount >= 0 && counted >= maxCount) reachedMax = true;
  }
  if (dest.Any()) {
    // kKeepStop appends the stop character itself (the line feed for T) after the stored text, but
    // only when the response goes on.
    if (endedOnStop && status == kMore && (options & kKeepStop)) {
      if (dest.buffer) {
        dest.buffer[stored] = ch;
      } else {
        dest.text->push_back(ch);
      }
      ++stored;
    }
    // The terminator goes at index stored, so the buffer needs stored+1 bytes. Example: %10s
    // passes maxCount 9, giving at most 9 characters plus the NUL in 10 bytes.
    if (dest.buffer && (options & kTerminate)) dest.buffer[stored] = '\0';
    if (countOut) *countOut = static_cast<int32_t>(stored);
  }
  if (lastChar) *lastChar = ch;
  if (endedOnStop) {
    // The stop is returned to the source so that the next literal or conversion sees it, unless
    // kNoPutBack is set or kKeepStop already took it into the text.
    if (!(options & (kNoPutBack | kKeepStop))) return PutBack(src, status, ch);
    return status;
  }
  // A field ended by the response's end returns the final status unchanged.
  if (status != kMore) return status;
  if (reachedMax && (options & kDiscardToStop)) {
    // Drop the rest of the field, up to and including its stop character.
    do {
      status = src.ReadChar(&ch);
      if (FAILED(status)) return status;
      if (++consumed > kMaxTextBytes) return E_UNEXPECTED;
      if (lastChar) *lastChar = ch;
      if (stop.IsStop(ch)) break;
    } while (status == kMore);
    if (status != kMore) return status;
    // When stop.IsSingleBlank() holds, the run of white space after the field is dropped as well,
    // and the first other character goes back to the source.
    if (stop.IsSingleBlank()) {
      do {
        status = src.ReadChar(&ch);
        if (FAILED(status)) return status;
        if (++consumed > kMaxTextBytes) return E_UNEXPECTED;
        if (lastChar) *lastChar = ch;
      } while (status == kMore && IsSpace(ch));
      if (!IsSpace(ch) && !(options & kNoPutBack)) return PutBack(src, status, ch);
    }
  }
  return status;
}

}  // namespace orx::fmt

namespace {

// A literal: its characters match byte for byte; a run of white space in it
// matches any white space of the response, none included; a final run
// consumes at most one white-space character.
[[nodiscard]] HRESULT ReadLiteral(ByteSource& src, const std::string& lit) {
  HRESULT status = kMore;
  size_t i = 0;
  size_t consumed = 0;
  while (i < lit.size() && status == kMore) {
    // Example: "%%" in the literal matches a single '%' of the response.
    if (lit[i] == '%' && i > 0 && lit[i - 1] == '%') {
      ++i;
      continue;
    }
    char ch = 0;
    status = src.ReadChar(&ch);
    if (FAILED(status)) return status;
    char c = lit[i];
    if (!IsSpace(c)) {
      if (ch != c) return E_UNEXPECTED;
      ++i;
      continue;
    }
    while (i < lit.size() && IsSpace(lit[i])) ++i;
    if (i == lit.size()) {
      if (!IsSpace(ch)) return PutBack(src, status, ch);
      break;
    }
    c = lit[i];
    while (IsSpace(ch) && status == kMore) {
      status = src.ReadChar(&ch);
      if (FAILED(status)) return status;
      // consumed limits only this skipped run of response white space.
      if (++consumed > kMaxTextBytes) return E_UNEXPECTED;
    }
    if (ch != c) return E_UNEXPECTED;
    ++i;
  }
  return status;
}

template <class T>
[[nodiscard]] HRESULT StoreInteger(IoArgList& args, bool suppress, T value) {
  // A suppressed conversion takes nothing from the argument list, so it uses up no argument.
  // Otherwise the next argument must be a non-null T*.
  if (suppress) return S_OK;
  T* p = nullptr;
  if (HRESULT hr = args.TakeOut(&p); FAILED(hr)) return hr;
  if (!p) return E_INVALIDARG;
  *p = value;
  return S_OK;
}

template <class T>
[[nodiscard]] HRESULT ReadIntegerAs(ByteSource& src, const ReadSpec& s, const ReadFields& f, IoArgList& args,
                                    ReadRules rules) {
  T value{};
  // The status from the read (kMore or a final one) is returned after the store, so the read loop
  // either goes on or stops on it.
  HRESULT status = ReadIntegerValue<T>(src, s.form, s.letter, f.TextWidth(), &value, rules);
  if (FAILED(status)) return status;
  if (HRESULT hr = StoreInteger<T>(args, s.suppress, value); FAILED(hr)) return hr;
  return status;
}

[[nodiscard]] HRESULT ReadIntegerConversion(ByteSource& src, const ReadSpec& s, IoArgList& args,
                                            ReadRules rules) {
  ReadFields f;
  // Width and count arguments are taken before the destination pointer, which matches the order in
  // which the arguments are listed.
  if (HRESULT hr = TakeHashArguments(s, args, f); FAILED(hr)) return hr;
  switch (s.size) {
    case 'b':
      return ReadIntegerAs<uint8_t>(src, s, f, args, rules);
    case 'h':
      return ReadIntegerAs<int16_t>(src, s, f, args, rules);
    case 'I':
      return ReadIntegerAs<int64_t>(src, s, f, args, rules);
    default:
      return ReadIntegerAs<int32_t>(src, s, f, args, rules);
  }
}

template <class T>
[[nodiscard]] HRESULT ReadRealAs(ByteSource& src, const ReadSpec& s, const ReadFields& f, IoArgList& args,
                                 ReadRules rules) {
  T value{};
  HRESULT status = ReadDecimalValue<T>(src, s.form, f.TextWidth(), &value, rules);
  if (FAILED(status)) return status;
  // StoreInteger only writes through a T*, so it serves reals as well.
  if (HRESULT hr = StoreInteger<T>(args, s.suppress, value); FAILED(hr)) return hr;
  return status;
}

ORX_HOT_PATH [[nodiscard]] HRESULT ReadRealConversion(ByteSource& src, const ReadSpec& s, IoArgList& args,
                                                      ReadRules rules) {
  ReadFields f;
  if (HRESULT hr = TakeHashArguments(s, args, f); FAILED(hr)) return hr;
  // Sizes 'l' and 'L' store a double; any other size stores a float.
  if (s.size == 'l' || s.size == 'L') return ReadRealAs<double>(src, s, f, args, rules);
  return ReadRealAs<float>(src, s, f, args, rules);
}

[[nodiscard]] HRESULT ReadCharConversion(ByteSource& src, const ReadSpec& s, IoArgList& args) {
  ReadFields f;
  if (HRESULT hr = TakeHashArguments(s, args, f); FAILED(hr)) return hr;
  // Exactly count bytes are read, with no skipping and no stop character: 1 by default, or the
  // width. No terminator is written.
  const int32_t count = f.TextWidth() > 0 ? f.TextWidth() : 1;
  // An oversized count is rejected before the scratch vector is allocated.
  if (static_cast<size_t>(count) > kMaxTextBytes) return E_INVALIDARG;
  int read = 0;
  if (s.suppress) {
    std::vector<char> scratch(static_cast<size_t>(count));
    return src.Read(scratch.data(), count, &read, false);
  }
  char* p = nullptr;
  if (HRESULT hr = args.TakeOut(&p); FAILED(hr)) return hr;
  if (!p) return E_INVALIDARG;
  HRESULT status = src.Read(p, count, &read, false);
  if (SUCCEEDED(status) && f.countPtr) *f.countPtr = read;
  return status;
}

// s, t, T and scan sets.
[[nodiscard]] HRESULT ReadStringConversion(ByteSource& src, const ReadSpec& s, IoArgList& args) {
  ReadFields f;
  if (HRESULT hr = TakeHashArguments(s, args, f); FAILED(hr)) return hr;
  const bool scanSet = s.kind == ReadKind::ScanSet;
  const int32_t width = f.TextWidth();
  int32_t maxCount = -1;
  // Example: %10s gives maxCount 9, keeping a byte for the NUL, while a scan set with a fixed
  // width of 10 gives 10. A width taken from an argument always keeps one byte back.
  if (width > 0) maxCount = (scanSet && s.width.source == NumSource::Value) ? width : width - 1;

  StopSet stop;
  unsigned options = 0;
  char stopChar = 0;
  switch (s.kind) {
    case ReadKind::Strings:
      // s skips leading space, ends at a blank and drops the rest of an overlong field. t sets no
      // stop characters. T ends at a line feed and keeps it.
      stop.chars = " ";
      stop.length = 1;
      options = kSkipLeadingSpace | kDiscardToStop | kTerminate;
      break;
    case ReadKind::Stringt:
      options = kDiscardToStop | kTerminate;
      break;
    case ReadKind::StringT:
      stop.chars = "\n";
      stop.length = 1;
      options = kDiscardToStop | kTerminate | kKeepStop;
      break;
    default:
      // A set with a single stop character is tested as a one-character list. stopChar lives in
      // this frame, so it outlives the ReadText call that points at it.
      if (s.set.StopChar() >= 0) {
        stopChar = static_cast<char>(s.set.StopChar());
        stop.chars = &stopChar;
        stop.length = 1;
      } else {
        stop.set = &s.set;
      }
      options = kTerminate;
      break;
  }

  int32_t stored = 0;
  // For a BSTR, the text is collected as UTF-8 and converted afterwards. The old BSTR is freed
  // only once the conversion has succeeded, so on failure the argument keeps its old string.
  if (s.strKind == 'B') {
    BSTR* p = nullptr;
    if (!s.suppress) {
      if (HRESULT hr = args.TakeOut(&p); FAILED(hr)) return hr;
      if (!p) return E_INVALIDARG;
    }
    std::string text;
    HRESULT status =
        ReadText(src, maxCount, &stored, stop, options, p ? TextDest{nullptr, &text} : TextDest{}, nullptr);
    if (FAILED(status) || !p) return status;
    BSTR converted = com::BstrFromUtf8(text);
    if (!converted) return E_OUTOFMEMORY;
    SysFreeString(*p);
    *p = converted;
    if (f.countPtr) *f.countPtr = stored;
    return status;
  }
  if (s.strKind == 'C') {
    std::string* p = nullptr;
    if (!s.suppress) {
      if (HRESULT hr = args.TakeOut(&p); FAILED(hr)) return hr;
      if (!p) return E_INVALIDARG;
      // The string is cleared first, so it ends up holding only this field.
      p->clear();
    }
    HRESULT status =
        ReadText(src, maxCount, &stored, stop, options, p ? TextDest{nullptr, p} : TextDest{}, nullptr);
    if (SUCCEEDED(status) && p && f.countPtr) *f.countPtr = stored;
    return status;
  }
  char* p = nullptr;
  if (!s.suppress) {
    if (HRESULT hr = args.TakeOut(&p); FAILED(hr)) return hr;
    if (!p) return E_INVALIDARG;
    // A caller's buffer has a size only through the width.
    if (maxCount < 0) return E_INVALIDARG;
  }
  HRESULT status =
      ReadText(src, maxCount, &stored, stop, options, p ? TextDest{p, nullptr} : TextDest{}, nullptr);
  if (SUCCEEDED(status) && p && f.countPtr) *f.countPtr = stored;
  return status;
}

// Converts the keyword text and stores it through the next argument.
[[nodiscard]] HRESULT StoreEnum(IEnumFormatter* enums, const ReadSpec& s, IoArgList& args,
                                const std::string& text) {
  // A VARIANT_BOOL is parsed into a 32-bit value and stored narrowed to 16 bits; every other enum
  // is parsed straight into its int32_t. The argument is taken before parsing, so a failed parse
  // has still used it.
  if (os::EqualsNoCase(s.enumName, "VARIANT_BOOL")) {
    int16_t* p = nullptr;
    if (HRESULT hr = args.TakeOut(&p); FAILED(hr)) return hr;
    if (!p) return E_INVALIDARG;
    int32_t value = 0;
    if (HRESULT hr = enums->ParseEnumValue(s.enumName, text, &value); FAILED(hr)) return hr;
    *p = static_cast<int16_t>(value);
    return S_OK;
  }
  int32_t* p = nullptr;
  if (HRESULT hr = args.TakeOut(&p); FAILED(hr)) return hr;
  if (!p) return E_INVALIDARG;
  return enums->ParseEnumValue(s.enumName, text, p);
}

// The longest keyword text an enum conversion reads.
constexpr int32_t kMaxKeyword = 4096;

// How much of a reply that is longer than every keyword is still collected,
// so that the converter sees (and rejects) more than a keyword's prefix.
constexpr size_t kEnumOverrun = 64;

// After a keyword of the maximum length: when the reply goes on with a
// character that does not end the field, the reply is longer than every
// keyword; collect a bounded part of the rest so that it is not taken for
// the keyword it starts with ("OFFSET" is not "OFF").
[[nodiscard]] HRESULT CollectOverrun(ByteSource& src, HRESULT status, const StopSet& stop,
                                     std::string& text) {
  // Nothing is collected after the response has ended. Otherwise up to kEnumOverrun more bytes are
  // appended, and a stop is pushed back for the next spec. Example: with "OFF" as the longest
  // keyword, the reply "OFFSET " collects "SET" and returns the blank, so the converter sees
  // "OFFSET".
  if (status != kMore) return status;
  char ch = 0;
  for (size_t n = 0; n < kEnumOverrun && status == kMore; ++n) {
    status = src.ReadChar(&ch);
    if (FAILED(status)) return status;
    if (stop.IsStop(ch)) return PutBack(src, status, ch);
    text.push_back(ch);
  }
  return status;
}

[[nodiscard]] HRESULT ReadEnumConversion(ByteSource& src, IEnumFormatter* enums, const ReadSpec& s,
                                         IoArgList& args) {
  if (!enums) return E_INVALIDARG;
  ReadFields f;
  if (HRESULT hr = TakeHashArguments(s, args, f); FAILED(hr)) return hr;
  // The length is clamped to 0..kMaxKeyword, and quotes add 2 to it. The buffer gets one more byte
  // for ReadText's terminator. Example: a keyword length of 5 with quotes gives 7 characters in 8
  // bytes.
  int32_t maxLen = std::clamp(enums->GetMaxKeywordLength(s.enumName), 0, kMaxKeyword);
  unsigned options = kSkipLeadingSpace | kTerminate;
  // 'Q' strips the quotes, while 'q' keeps them in the text handed to the converter.
  if (s.quote == 'Q') options |= kQuoteAware | kStripQuotes;
  if (s.quote == 'q') options |= kQuoteAware;
  if (s.quote) maxLen += 2;
  const StopSet stop{" ", 1, nullptr};
  std::string buffer(static_cast<size_t>(maxLen) + 1, '\0');
  int32_t stored = 0;
  char last = 0;
  HRESULT status = ReadText(src, maxLen, &stored, stop, options,
                            s.suppress ? TextDest{} : TextDest{buffer.data(), nullptr}, &last);
  // A suppressed enum collects no overrun and takes no argument.
  if (FAILED(status) || s.suppress) return status;
  std::string text(buffer.data(), static_cast<size_t>(stored));
  status = CollectOverrun(src, status, stop, text);
  if (FAILED(status)) return status;
  // countPtr receives the characters ReadText stored, without the overrun.
  if (f.countPtr) *f.countPtr = stored;
  if (HRESULT hr = StoreEnum(enums, s, args, text); FAILED(hr)) return hr;
  return status;
}

[[nodiscard]] HRESULT ReadEnumScanSetConversion(ByteSource& src, IEnumFormatter* enums, const ReadSpec& s,
                                                IoArgList& args) {
  if (!enums) return E_INVALIDARG;
  ReadFields f;
  if (HRESULT hr = TakeHashArguments(s, args, f); FAILED(hr)) return hr;
  const int32_t maxLen = std::clamp(enums->GetMaxKeywordLength(s.enumName), 0, kMaxKeyword);
  char stopChar = 0;
  StopSet stop;
  if (s.set.StopChar() >= 0) {
    stopChar = static_cast<char>(s.set.StopChar());
    stop.chars = &stopChar;
    stop.length = 1;
  } else {
    stop.set = &s.set;
  }
  std::string text;
  HRESULT status = kMore;
  int32_t stored = 0;
  bool full = maxLen == 0;
  // Bytes are read one at a time until a stop, which is pushed back, or until maxLen characters.
  // stored counts them even when suppressed.
  while (!full && status == kMore) {
    char ch = 0;
    status = src.ReadChar(&ch);
    if (FAILED(status)) return status;
    if (stop.IsStop(ch)) {
      status = PutBack(src, status, ch);
      if (FAILED(status)) return status;
      break;
    }
    if (!s.suppress) text.push_back(ch);
    full = ++stored == maxLen;
  }
  if (s.suppress) return status;
  // Only a field that reached maxLen can be a longer reply, so only then is the overrun collected.
  if (full) {
    status = CollectOverrun(src, status, stop, text);
    if (FAILED(status)) return status;
  }
  if (f.countPtr) *f.countPtr = stored;
  if (HRESULT hr = StoreEnum(enums, s, args, text); FAILED(hr)) return hr;
  return status;
}

ORX_HOT_PATH [[nodiscard]] HRESULT RunRead(ByteSource& src, IEnumFormatter* enums, const ReadSpec& s,
                                           IoArgList& args, ReadRules rules) {
  switch (s.kind) {
    case ReadKind::Literal:
      return ReadLiteral(src, s.literal);
    case ReadKind::Integer:
      return ReadIntegerConversion(src, s, args, rules);
    case ReadKind::Real:
      return ReadRealConversion(src, s, args, rules);
    case ReadKind::IntegerList:
    case ReadKind::RealList:
      return ReadNumberListConversion(src, s, args, rules);
    case ReadKind::Block:
    case ReadKind::RawBinary:
      // Blocks read from the buffer itself rather than from the view, so the view's consumed bytes
      // are committed first.
      if (HRESULT hr = src.Sync(); FAILED(hr)) return hr;
      return ReadBlockConversion(src.Buffer(), s, args);
    case ReadKind::Char:
      return ReadCharConversion(src, s, args);
    case ReadKind::StringT:
    case ReadKind::Stringt:
    case ReadKind::Strings:
    case ReadKind::ScanSet:
      return ReadStringConversion(src, s, args);
    case ReadKind::StringList:
    case ReadKind::EnumList:
      return ReadStringListConversion(src, enums, s, args);
    case ReadKind::Enum:
      return ReadEnumConversion(src, enums, s, args);
    case ReadKind::EnumScanSet:
      return ReadEnumScanSetConversion(src, enums, s, args);
  }
  return E_INVALIDARG;
}

ORX_HOT_PATH [[nodiscard]] HRESULT RunReadFormat(IIoBuffer* source, IEnumFormatter* enums,
                                                 const orx::ParsedReadFormat& format, IoArgList& args,
                                                 ReadRules rules) {
  // A format that failed to parse returns its error before any byte is read.
  if (FAILED(format.Status())) return format.Status();
  ByteSource src(source);
  HRESULT status = kMore;
  // Specs run in order while each returns kMore; the first final status or failure stops the loop,
  // leaving the arguments of later specs untouched.
  for (size_t i = 0; i < format.Specs().size() && status == kMore; ++i)
    status = RunRead(src, enums, format.Specs()[i], args, rules);
  // The closing Sync returns the view's consumed bytes to the buffer; its failure replaces only a
  // successful status.
  if (HRESULT hr = src.Sync(); FAILED(hr) && SUCCEEDED(status)) return hr;
  return status;
}

}  // namespace

HRESULT CFormattedIo::VScanf(IIoBuffer* source, IEnumFormatter* enums, std::string_view format,
                             IoArgList& args, ReadRules rules) {
  if (!source) return E_INVALIDARG;
  // An empty format reads nothing and does not touch the source.
  if (format.empty()) return S_OK;
  try {
    // A cached parse is used when one is found; otherwise the format is parsed just for this call.
    // Exceptions become HRESULTs.
    if (const auto* cached = orx::detail::FindOrCacheFormat<ReadSpec>(format)) {
      return RunReadFormat(source, enums, *cached, args, rules);
    }
    const orx::ParsedReadFormat parsed(format);
    return RunReadFormat(source, enums, parsed, args, rules);
  } catch (...) {
    return com::HResultFromCurrentException();
  }
}

HRESULT CFormattedIo::VScanf(IIoBuffer* source, IEnumFormatter* enums, const orx::ParsedReadFormat& format,
                             IoArgList& args, ReadRules rules) {
  if (!source) return E_INVALIDARG;
  // The same as the text form, but with a format parsed beforehand.
  if (format.Text().empty()) return S_OK;
  try {
    return RunReadFormat(source, enums, format, args, rules);
  } catch (...) {
    return com::HResultFromCurrentException();
  }
}
