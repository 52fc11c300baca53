// Formats of the formatted I/O engine, parsed once.
//
// A ParsedFormat is a write format (a command template) or a read format (a
// response format) cut into its conversions. It is immutable once built, so
// any number of threads may run it at the same time.
//
// The engine's text overloads (CFormattedIo::VPrintf, VScanf, FormatToString
// with a std::string) look the text up in a process-wide cache of parsed
// formats, one for write and one for read formats. Lookups take no lock; a
// miss parses the text and adds it under a mutex. The cache is bounded: at
// most kMaxCachedFormats formats and kMaxCachedBytes bytes each, and no text
// longer than kMaxCachedFormatText. A format beyond those bounds is parsed at
// each use and never stored, so formats built from client text cannot grow it
// without limit. Cached formats are never evicted: they live until the
// process ends.
//
// A member row keeps its parsed template:
//
//   static const auto kCommand = orx::ParsedWriteFormat::Get(":CURR %0.15lg");
//   HRESULT hr = CFormattedIo::VPrintf(sink, enums, *kCommand, args);
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "io/engine/FormatSpec.h"
#include "io/engine/ReplyFraming.h"

namespace orx {

// The bounds of each of the two format caches.
inline constexpr std::size_t kMaxCachedFormats = 4096;
inline constexpr std::size_t kMaxCachedFormatText = 1024;
inline constexpr std::size_t kMaxCachedBytes = std::size_t{4} << 20;

template <class Spec>
class ParsedFormat {
 public:
  // Parses text. A text that does not parse keeps its failure (E_UNEXPECTED),
  // which every run of the format returns before it writes or reads anything.
  explicit ParsedFormat(std::string_view text);
  ParsedFormat(const ParsedFormat&) = delete;
  ParsedFormat& operator=(const ParsedFormat&) = delete;

  // The parsed form of text: the cached one (adding it to the cache when it
  // fits), else a new one owned by the pointer. Never null; throws
  // std::bad_alloc when memory runs out.
  static std::shared_ptr<const ParsedFormat> Get(std::string_view text);

  // Whether the text parsed: S_OK, else E_UNEXPECTED.
  [[nodiscard]] HRESULT Status() const noexcept { return m_status; }
  const std::string& Text() const noexcept { return m_text; }
  // The conversions and literals in order; empty when the text did not parse.
  std::span<const Spec> Specs() const noexcept { return m_specs; }
  // Approximately the bytes the format occupies, as the cache counts them.
  std::size_t Footprint() const noexcept;
  // Whether a conversion writes or reads binary data: a block or raw bytes.
  bool HoldsBinary() const noexcept { return m_holdsBinary; }

 private:
  std::string m_text;
  HRESULT m_status = S_OK;
  bool m_holdsBinary = false;
  std::vector<Spec> m_specs;
};

using ParsedWriteFormat = ParsedFormat<fmt::WriteSpec>;
using ParsedReadFormat = ParsedFormat<fmt::ReadSpec>;

// How the reply that format reads is framed: text to its terminator, unless
// the format reads binary data (or did not parse, and says nothing).
inline ReplyFraming ReplyFramingOf(const ParsedReadFormat& format) noexcept {
  return format.HoldsBinary() || FAILED(format.Status()) ? ReplyFraming::Blocks : ReplyFraming::Text;
}

// The number of formats the cache of Spec holds now (for tests).
template <class Spec>
std::size_t CachedFormatCount() noexcept;

namespace detail {
// The cached form of text, adding it when it fits; null when the cache cannot
// hold it. Throws std::bad_alloc when memory runs out.
template <class Spec>
const ParsedFormat<Spec>* FindOrCacheFormat(std::string_view text);
}  // namespace detail

}  // namespace orx
