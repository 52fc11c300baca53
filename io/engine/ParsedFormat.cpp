#include "io/engine/ParsedFormat.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <type_traits>

#include "platform/os/Fork.h"

namespace orx {
namespace {

// Bytes a string keeps beyond its own object.
std::size_t HeapBytes(const std::string& s) {
  return s.capacity() > 15 ? s.capacity() + 1 : 0;
}

std::size_t SpecHeapBytes(const fmt::WriteSpec& s) {
  return HeapBytes(s.literal) + HeapBytes(s.enumName);
}

std::size_t SpecHeapBytes(const fmt::ReadSpec& s) {
  return HeapBytes(s.literal) + HeapBytes(s.enumName) + HeapBytes(s.separators);
}

// Conversions of binary data: blocks (definite and indefinite) and raw bytes.
bool IsBinary(const fmt::WriteSpec& s) {
  return s.kind == fmt::WriteKind::DefiniteBlock || s.kind == fmt::WriteKind::IndefiniteBlock ||
         s.kind == fmt::WriteKind::RawBlock;
}

bool IsBinary(const fmt::ReadSpec& s) {
  return s.kind == fmt::ReadKind::Block || s.kind == fmt::ReadKind::RawBinary;
}

[[nodiscard]] HRESULT Tokenize(std::string_view text, std::vector<fmt::Token>& tokens,
                               std::vector<fmt::WriteSpec>& specs) {
  return fmt::TokenizeWriteFormat(text, tokens, specs);
}

[[nodiscard]] HRESULT Tokenize(std::string_view text, std::vector<fmt::Token>& tokens,
                               std::vector<fmt::ReadSpec>& specs) {
  return fmt::TokenizeReadFormat(text, tokens, specs);
}

// Up to eight bytes of p as one word: two overlapping four-byte loads from
// four bytes on, three single bytes below (every byte counts either way).
uint64_t LoadShort(const char* p, size_t n) noexcept {
  if (n >= 4) {
    uint32_t low = 0, high = 0;
    std::memcpy(&low, p, 4);
    std::memcpy(&high, p + n - 4, 4);
    return (uint64_t{high} << 32) | low;
  }
  if (n == 0) return 0;
  const auto byte = [p](size_t i) { return uint64_t{static_cast<unsigned char>(p[i])}; };
  return (byte(0) << 16) | (byte(n / 2) << 8) | byte(n - 1);
}

uint64_t Load8(const char* p) noexcept {
  uint64_t word = 0;
  std::memcpy(&word, p, 8);
  return word;
}

// A fast hash of a format text: sixteen bytes at a time, each pair of words
// folded through one 128-bit product, the products independent of each
// other; the last one to sixteen bytes as two words, overlapping. Its quality
// only decides probe lengths, which the table bounds.
std::size_t HashText(std::string_view text) noexcept {
  constexpr uint64_t kA = 0xA0761D6478BD642Full, kB = 0xE7037ED1A0B428DBull, kC = 0x8EBC6AF09C88C6E3ull;
  auto fold = [](uint64_t x, uint64_t y) {
    const unsigned __int128 p = static_cast<unsigned __int128>(x) * y;
    return static_cast<uint64_t>(p) ^ static_cast<uint64_t>(p >> 64);
  };
  const char* const data = text.data();
  const size_t size = text.size();
  uint64_t h = size * kC;
  size_t i = 0;
  for (; i + 16 < size; i += 16) h += fold(Load8(data + i) ^ kA, Load8(data + i + 8) ^ kB);
  const size_t rest = size - i;
  const uint64_t first = rest > 8 ? Load8(data + i) : LoadShort(data + i, rest);
  const uint64_t second = rest > 8 ? Load8(data + size - 8) : 0;
  h += fold(first ^ kB, second ^ kA);
  return static_cast<std::size_t>(fold(h ^ kC, kA));
}

// An open-addressing hash table of parsed formats that only grows. Readers
// probe without a lock: a slot is written once, with release order, after
// its entry is complete, and entries are never removed or changed, so a
// reader sees either null or a whole entry.
template <class Spec>
class FormatCache {
 public:
  const ParsedFormat<Spec>* Find(std::string_view text, std::size_t hash) const noexcept {
    for (std::size_t i = 0; i < kSlots; ++i) {
      const Entry* e = m_slots[(hash + i) & (kSlots - 1)].load(std::memory_order_acquire);
      if (!e) return nullptr;
      if (e->hash == hash && e->format.Text() == text) return &e->format;
    }
    return nullptr;
  }

  const ParsedFormat<Spec>* FindOrAdd(std::string_view text) {
    const std::size_t hash = HashText(text);
    if (const ParsedFormat<Spec>* found = Find(text, hash)) return found;
    if (text.size() > kMaxCachedFormatText || m_full.load(std::memory_order_relaxed)) return nullptr;
    // Parse outside the lock; a thread that lost the race drops its copy.
    auto entry = std::make_unique<Entry>(hash, text);
    const std::size_t bytes = sizeof(Entry) + entry->format.Footprint();
    std::lock_guard lock(m_mutex);
    if (const ParsedFormat<Spec>* found = Find(text, hash)) return found;
    if (m_count >= kMaxCachedFormats || m_bytes + bytes > kMaxCachedBytes) {
      // Full for good: later misses skip the parse that could not be kept.
      m_full.store(true, std::memory_order_relaxed);
      return nullptr;
    }
    std::size_t slot = hash & (kSlots - 1);
    while (m_slots[slot].load(std::memory_order_relaxed)) slot = (slot + 1) & (kSlots - 1);
    const Entry* added = entry.release();
    m_slots[slot].store(added, std::memory_order_release);
    ++m_count;
    m_bytes += bytes;
    return &added->format;
  }

  std::size_t Count() const noexcept {
    std::lock_guard lock(m_mutex);
    return m_count;
  }

  // The cache's lock, which a fork takes (os::RegisterTableLock).
  os::TableLock<std::mutex>& Lock() noexcept { return m_mutex; }

 private:
  // Twice the most formats, so that probe runs stay short.
  static constexpr std::size_t kSlots = 2 * kMaxCachedFormats;
  static_assert((kSlots & (kSlots - 1)) == 0, "the slot count is a power of two");

  struct Entry {
    Entry(std::size_t h, std::string_view text) : hash(h), format(text) {}
    std::size_t hash;
    ParsedFormat<Spec> format;
  };

  std::atomic<const Entry*> m_slots[kSlots] = {};
  mutable os::TableLock<std::mutex> m_mutex;
  std::size_t m_count = 0;
  std::size_t m_bytes = 0;
  std::atomic<bool> m_full{false};
};

// One cache per kind for the whole process. It is constant-initialised, all
// zero, so it lies in zero-filled static storage: nothing clears its 64 KiB
// of slots at the first use, and only the pages that probes touch are ever
// mapped. It has no destructor to run, so a driver object that formats while
// the process exits finds it still there.
static_assert(std::is_trivially_destructible_v<FormatCache<fmt::WriteSpec>> &&
                  std::is_trivially_destructible_v<FormatCache<fmt::ReadSpec>>,
              "the format caches outlive every static destructor");
template <class Spec>
FormatCache<Spec>& Cache() {
  static constinit FormatCache<Spec> cache;
  return cache;
}

}  // namespace

template <class Spec>
ParsedFormat<Spec>::ParsedFormat(std::string_view text) : m_text(text) {
  std::vector<fmt::Token> tokens;
  m_status = Tokenize(text, tokens, m_specs);
  if (FAILED(m_status)) {
    m_specs.clear();
    m_specs.shrink_to_fit();
  }
  m_holdsBinary = std::any_of(m_specs.begin(), m_specs.end(), [](const Spec& s) { return IsBinary(s); });
}

template <class Spec>
std::shared_ptr<const ParsedFormat<Spec>> ParsedFormat<Spec>::Get(std::string_view text) {
  if (const ParsedFormat* cached = detail::FindOrCacheFormat<Spec>(text)) {
    // Cached formats live for the whole process: the pointer owns nothing,
    // so copying it costs no reference count.
    return std::shared_ptr<const ParsedFormat>(std::shared_ptr<const ParsedFormat>(), cached);
  }
  return std::make_shared<const ParsedFormat>(text);
}

template <class Spec>
std::size_t ParsedFormat<Spec>::Footprint() const noexcept {
  std::size_t bytes = HeapBytes(m_text) + m_specs.capacity() * sizeof(Spec);
  for (const Spec& s : m_specs) bytes += SpecHeapBytes(s);
  return bytes;
}

template <class Spec>
std::size_t CachedFormatCount() noexcept {
  return Cache<Spec>().Count();
}

namespace detail {
template <class Spec>
const ParsedFormat<Spec>* FindOrCacheFormat(std::string_view text) {
  return Cache<Spec>().FindOrAdd(text);
}
}  // namespace detail

namespace {

[[maybe_unused]] const bool kForkHooks =
    os::RegisterTableLock(os::ForkRank::kFormats, Cache<fmt::WriteSpec>().Lock()) &&
    os::RegisterTableLock(os::ForkRank::kFormats, Cache<fmt::ReadSpec>().Lock());

}  // namespace

template class ParsedFormat<fmt::WriteSpec>;
template class ParsedFormat<fmt::ReadSpec>;
template std::size_t CachedFormatCount<fmt::WriteSpec>() noexcept;
template std::size_t CachedFormatCount<fmt::ReadSpec>() noexcept;
template const ParsedFormat<fmt::WriteSpec>* detail::FindOrCacheFormat<fmt::WriteSpec>(std::string_view);
template const ParsedFormat<fmt::ReadSpec>* detail::FindOrCacheFormat<fmt::ReadSpec>(std::string_view);

}  // namespace orx
