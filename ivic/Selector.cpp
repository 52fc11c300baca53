#include "ivic/Selector.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>

#include "ivic/Buffers.h"
#include "ivic/Session.h"
#include "ivic/Status.h"
#include "platform/com/Activation.h"
#include "platform/com/Bstr.h"
#include "platform/ivi/IviSession.h"
#include "platform/os/Text.h"
#include "platform/os/Thread.h"

namespace {

// What is wrong with a badly-formed selector.
enum class Fault : std::uint8_t { kSyntax, kRangeForOne, kRepeated, kTooMany, kNoInstance };

// The parser's own texts (the status texts of the library read differently),
// each with the selector quoted and what is wrong with it.
std::string SelectorErrorText(ViStatus status, std::string_view selector, Fault fault) {
  const std::string quoted = os::QuotedText(selector);
  if (status == IVI_ERROR_INVALID_RANGE_IN_SELECTOR)
    return "Invalid range specified in repeated capability selector " + quoted +
           ": both names have the same prefix, the first number is not larger than the second, and a range "
           "names at most " +
           std::to_string(ivic::kMaxRangeNames) + " inputs.";
  if (status == IVI_ERROR_INVALID_NUMBER_OF_LEVELS_IN_SELECTOR)
    return "Invalid or inconsistent number of levels specified in repeated capability selector " + quoted +
           ": every entry of a list has the same number of levels, separated by ':'.";
  const char* why = "";
  switch (fault) {
    case Fault::kSyntax:
      why = "name an input (Input1), a list (Input1,Input2) or a range (Input1-Input3)";
      break;
    case Fault::kRangeForOne:
      why = "this function reads one input and takes no range";
      break;
    case Fault::kRepeated:
      why = "it names an input twice";
      break;
    case Fault::kTooMany:
      why = "it names more inputs than a selector may";
      break;
    case Fault::kNoInstance:
      why = "it names no input, and this function needs one";
      break;
  }
  return "The repeated capability selector " + quoted + " is badly-formed: " + why + ".";
}

// Records a parser error against the session: the error's status, or the
// session library's when it cannot record.
ViStatus SelectorError(ViSession vi, ViStatus status, std::string_view selector,
                       Fault fault = Fault::kSyntax) noexcept {
  std::string text;
  try {
    text = SelectorErrorText(status, selector, fault);
  } catch (...) {
    text.clear();  // the status still goes back
  }
  const ViStatus recorded = IviSession_SetError(vi, status, text.c_str());
  return recorded != VI_SUCCESS ? recorded : status;
}

// IVI_ERROR_UNKNOWN_PHYSICAL_IDENTIFIER for a name that no input has, with a
// text that names it (the parser lets only letters, digits, '_' and '!'
// into a name, so it is quoted as it stands).
ViStatus UnknownName(ViSession vi, const com::Bstr& name) {
  const std::string text = "Unknown physical repeated capability selector: the driver has no input named '" +
                           com::Utf8FromBstr(name.Get()) + "'.";
  return IviCSetError(vi, IVI_ERROR_UNKNOWN_PHYSICAL_IDENTIFIER, text.c_str());
}

constexpr bool IsPrefixChar(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '!';
}
constexpr bool IsDigit(char c) noexcept {
  return c >= '0' && c <= '9';
}
constexpr bool IsNameChar(char c) noexcept {
  return IsPrefixChar(c) || IsDigit(c);
}

// One item as the selector grammar reads it: a name, or a range with its two
// prefixes and numbers (the groups 4, and 0 to 3, of the selector pattern).
struct Item {
  enum class Kind { kNone, kName, kRange } kind = Kind::kNone;
  std::string_view name;
  std::string_view prefix1, number1, prefix2, number2;
};

Item MatchItem(std::string_view item) noexcept {
  const std::string_view core = os::TrimBlanks(item);
  if (core.empty()) return {};
  if (std::all_of(core.begin(), core.end(), IsNameChar)) {
    Item name;
    name.kind = Item::Kind::kName;
    name.name = core;
    return name;
  }
  std::size_t at = 0;
  const auto take = [&](bool (*accept)(char) noexcept) {
    const std::size_t from = at;
    while (at < core.size() && accept(core[at])) ++at;
    return core.substr(from, at - from);
  };
  Item range;
  range.kind = Item::Kind::kRange;
  range.prefix1 = take(IsPrefixChar);
  range.number1 = take(IsDigit);
  (void)take(os::IsBlank);
  if (at == core.size() || core[at] != '-') return {};
  ++at;
  (void)take(os::IsBlank);
  range.prefix2 = take(IsPrefixChar);
  range.number2 = take(IsDigit);
  if (at != core.size() || range.prefix1.empty() || range.number1.empty() || range.prefix2.empty() ||
      range.number2.empty())
    return {};
  return range;
}

// Decimal digits as a signed 32-bit number; false when it does not fit.
bool ReadNumber(std::string_view digits, std::int32_t* value) noexcept {
  const char* end = digits.data() + digits.size();
  const auto [ptr, ec] = std::from_chars(digits.data(), end, *value);
  return ec == std::errc() && ptr == end;
}

// Calls each for every non-empty piece of text between separators, in order,
// while it returns VI_SUCCESS; returns the last status.
template <class Each>
ViStatus ForEachPiece(std::string_view text, char separator, Each&& each) {
  std::size_t from = 0;
  while (from <= text.size()) {
    std::size_t to = text.find(separator, from);
    if (to == std::string_view::npos) to = text.size();
    const std::string_view piece = text.substr(from, to - from);
    from = to + 1;
    if (piece.empty()) continue;
    if (const ViStatus status = each(piece); status != VI_SUCCESS) return status;
  }
  return VI_SUCCESS;
}

}  // namespace

ViStatus CRepCapSelector::Parse(ViSession vi, bool allowRanges) noexcept {
  if (m_parsed) return VI_SUCCESS;
  m_parsed = true;
  try {
    const ViStatus status = ParseText(vi, allowRanges);
    if (status != VI_SUCCESS) m_paths.clear();
    return status;
  } catch (...) {
    m_paths.clear();
    return IviCStatusFromCurrentException(vi);
  }
}

ViStatus CRepCapSelector::ParseText(ViSession vi, bool allowRanges) {
  if (m_text.empty()) {
    m_paths.push_back(CRepCapPath{std::string()});
    return VI_SUCCESS;
  }
  PendingPath pending;
  ViStatus status = ForEachPiece(m_text, ':', [&](std::string_view token) -> ViStatus {
    pending.emplace_back();
    std::string_view level = os::TrimSpace(token);
    const bool bracketed = !level.empty() && level.front() == '[';
    if (bracketed) {
      if (level.size() < 2 || level.back() != ']')
        return SelectorError(vi, IVI_ERROR_BADLY_FORMED_SELECTOR, m_text);
      level = level.substr(1, level.size() - 2);
    }
    std::size_t itemIndex = 0;
    return ForEachPiece(level, ',', [&](std::string_view item) {
      return ParseItem(vi, item, bracketed, itemIndex++, pending, allowRanges);
    });
  });
  if (status != VI_SUCCESS) return status;
  // Nothing but ':' names no level at all.
  if (pending.empty()) return SelectorError(vi, IVI_ERROR_BADLY_FORMED_SELECTOR, m_text);
  status = EndPath(vi, pending);
  if (status != VI_SUCCESS) return status;
  return CheckRepeats(vi);
}

ViStatus CRepCapSelector::ParseItem(ViSession vi, std::string_view item, bool bracketed,
                                    std::size_t itemIndex, PendingPath& pending, bool allowRanges) {
  if (itemIndex >= 1 && !bracketed) {
    // In a plain level every item after the first starts a path of its own.
    const ViStatus status = EndPath(vi, pending);
    if (status != VI_SUCCESS) return status;
    pending.clear();
    m_pendingNames = 0;
    m_pendingBytes = 0;
    pending.emplace_back();
  }
  const Item match = MatchItem(item);
  switch (match.kind) {
    case Item::Kind::kNone:
      return SelectorError(vi, IVI_ERROR_BADLY_FORMED_SELECTOR, m_text);
    case Item::Kind::kName:
      return AddName(vi, std::string(match.name), pending);
    case Item::Kind::kRange:
      break;
  }
  if (!allowRanges) return SelectorError(vi, IVI_ERROR_BADLY_FORMED_SELECTOR, m_text, Fault::kRangeForOne);
  std::int32_t first = 0;
  std::int32_t last = 0;
  if (!os::EqualsNoCase(match.prefix1, match.prefix2) || !ReadNumber(match.number1, &first) ||
      !ReadNumber(match.number2, &last) || last < first ||
      std::int64_t{last} - first >= static_cast<std::int64_t>(ivic::kMaxRangeNames))
    return SelectorError(vi, IVI_ERROR_INVALID_RANGE_IN_SELECTOR, m_text);
  for (std::int64_t number = first; number <= last; ++number) {
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    std::string name(match.prefix1);
    name.append(digits, end);
    const ViStatus status = AddName(vi, std::move(name), pending);
    if (status != VI_SUCCESS) return status;
  }
  return VI_SUCCESS;
}

ViStatus CRepCapSelector::AddName(ViSession vi, std::string name, PendingPath& pending) {
  if (m_pendingNames >= ivic::kMaxSelectorNames || name.size() > ivic::kMaxSelectorBytes - m_pendingBytes)
    return SelectorError(vi, IVI_ERROR_BADLY_FORMED_SELECTOR, m_text, Fault::kTooMany);
  ++m_pendingNames;
  m_pendingBytes += name.size();
  pending.back().push_back(std::move(name));
  return VI_SUCCESS;
}

ViStatus CRepCapSelector::EndPath(ViSession vi, PendingPath& pending) {
  if (!m_paths.empty() && m_paths.front().size() != pending.size())
    return SelectorError(vi, IVI_ERROR_INVALID_NUMBER_OF_LEVELS_IN_SELECTOR, m_text);
  return ExpandLevels(vi, pending);
}

ViStatus CRepCapSelector::ExpandLevels(ViSession vi, const PendingPath& pending) {
  // Every combination of one name per level, the first level varying
  // slowest; a level without a name gives none. Counted before anything is
  // made, so that no product of levels can exhaust memory.
  std::size_t count = 1;
  for (const std::vector<std::string>& level : pending) {
    if (level.empty()) return VI_SUCCESS;
    if (level.size() > ivic::kMaxSelectorPaths / count)
      return SelectorError(vi, IVI_ERROR_BADLY_FORMED_SELECTOR, m_text, Fault::kTooMany);
    count *= level.size();
  }
  std::size_t bytes = 0;
  for (const std::vector<std::string>& level : pending) {
    std::size_t levelBytes = 0;
    for (const std::string& name : level) levelBytes += name.size();
    bytes += levelBytes * (count / level.size());  // each name of the level is in count / size paths
  }
  const std::size_t names = count * pending.size();
  if (count > ivic::kMaxSelectorPaths - m_paths.size() || names > ivic::kMaxSelectorNames - m_pathNames ||
      bytes > ivic::kMaxSelectorBytes - m_pathBytes)
    return SelectorError(vi, IVI_ERROR_BADLY_FORMED_SELECTOR, m_text, Fault::kTooMany);

  std::vector<std::size_t> index(pending.size(), 0);
  for (std::size_t made = 0; made < count; ++made) {
    CRepCapPath path;
    path.reserve(pending.size());
    for (std::size_t depth = 0; depth < pending.size(); ++depth) path.push_back(pending[depth][index[depth]]);
    m_paths.push_back(std::move(path));
    for (std::size_t depth = pending.size(); depth-- > 0;) {
      if (++index[depth] < pending[depth].size()) break;
      index[depth] = 0;
    }
  }
  m_pathNames += names;
  m_pathBytes += bytes;
  return VI_SUCCESS;
}

ViStatus CRepCapSelector::CheckRepeats(ViSession vi) const {
  // A path's key is each level's name followed by ':' (which no name holds).
  std::unordered_set<std::string> seen;
  seen.reserve(m_paths.size());
  for (const CRepCapPath& path : m_paths) {
    std::string key;
    for (const std::string& name : path) {
      key += name;
      key += ':';
    }
    if (!seen.insert(std::move(key)).second)
      return SelectorError(vi, IVI_ERROR_BADLY_FORMED_SELECTOR, m_text, Fault::kRepeated);
  }
  return VI_SUCCESS;
}

namespace {

// What a lookup needs of a parsed selector: the first-level name of each
// path, ready to hand to get_Item.
struct CResolvedSelector {
  std::string text;  // the selector exactly as the client wrote it
  bool allowRanges = false;
  std::vector<com::Bstr> firstNames;
};

// The selectors this thread resolved last, most recent first. A client names
// the same inputs call after call; keeping what their parse gave spares it
// parsing and converting the same text again. An entry is found only by the
// exact text (byte for byte) and the same allowRanges; only selectors that
// parsed without an error are kept (an error is recorded anew by every call),
// and only short ones with few paths, so the cache stays small.
class CSelectorCache {
 public:
  static constexpr std::size_t kEntries = 8;
  static constexpr std::size_t kMaxTextBytes = 256;
  static constexpr std::size_t kMaxPaths = 16;

  std::shared_ptr<const CResolvedSelector> Find(std::string_view text, bool allowRanges) noexcept {
    for (std::size_t i = 0; i < m_entries.size() && m_entries[i]; ++i) {
      const CResolvedSelector& entry = *m_entries[i];
      if (entry.allowRanges == allowRanges && entry.text == text) {
        std::rotate(m_entries.begin(), m_entries.begin() + static_cast<std::ptrdiff_t>(i),
                    m_entries.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        return m_entries.front();
      }
    }
    return nullptr;
  }
  static bool IsKept(std::string_view text, std::size_t paths) noexcept {
    return text.size() <= kMaxTextBytes && paths <= kMaxPaths;
  }
  void Add(std::shared_ptr<const CResolvedSelector> entry) noexcept {
    std::move_backward(m_entries.begin(), m_entries.end() - 1, m_entries.end());
    m_entries.front() = std::move(entry);
  }

 private:
  std::array<std::shared_ptr<const CResolvedSelector>, kEntries> m_entries;
};

// The selector parsed (or found parsed); null with the parse's status when it
// fails. The result is shared: a call made by a sink may resolve again on
// this thread, changing the cache meanwhile.
std::shared_ptr<const CResolvedSelector> ResolveSelector(ViSession vi, ViConstString selector,
                                                         bool allowRanges, ViStatus* status) {
  CSelectorCache& cache = os::ThreadLocal<CSelectorCache>::Get();
  const std::string_view text = selector ? std::string_view(selector) : std::string_view();
  if (auto found = cache.Find(text, allowRanges)) {
    *status = VI_SUCCESS;
    return found;
  }
  CRepCapSelector parsed(selector);
  *status = parsed.Parse(vi, allowRanges);
  if (*status != VI_SUCCESS) return nullptr;
  auto resolved = std::make_shared<CResolvedSelector>();
  resolved->firstNames.reserve(parsed.Paths().size());
  for (const CRepCapPath& path : parsed.Paths())
    resolved->firstNames.push_back(AnsiToBstr(path.front().c_str()));
  if (CSelectorCache::IsKept(text, parsed.Paths().size())) {
    resolved->text.assign(text);
    resolved->allowRanges = allowRanges;
    cache.Add(resolved);
  }
  return resolved;
}

}  // namespace

namespace ivic {

ViStatus NoInstanceSelected(ViSession vi, ViConstString selector) noexcept {
  return SelectorError(vi, IVI_ERROR_BADLY_FORMED_SELECTOR, selector ? selector : "", Fault::kNoInstance);
}

namespace {

// The entries of kept inputs this thread used last, one for readers and one
// for writers (a client sets and reads alternately): a client names the same
// inputs call after call, and finding them here spares both the selector
// cache and the session's own lookup. The thread holds the entry itself, so
// that a call uses it without counting a reference (two atomic operations
// per call); it names its session by serial number, which no other session
// ever has, and lets go of the entry when that session is found gone or
// forgets its inputs (see Drop).
struct LastKept {
  std::uint64_t session = 0;
  std::string text;
  std::shared_ptr<const CSessionInputs::Entry> entry;
  // The handle found to keep `session` free for this thread, and the session
  // state count read before that check: while the count stands, so does the
  // answer, and the check is not made again.
  ViSession checkedHandle = VI_NULL;
  std::uint64_t checkedSession = 0;
  std::uint64_t checkedState = 0;
};

// This thread's LastKept of each kind and its apartment record, which the
// calls that find their inputs here check: one record, so one look-up of
// thread-local storage per call.
struct ThreadKept {
  // The apartment record is made (or found) first, so it outlives this.
  ThreadKept() noexcept : apartment(com::ThreadApartmentOfThisThread()) {}
  // The entries go while the record still stands: what their release runs
  // may look here again.
  void ThreadEnding() noexcept {
    for (LastKept& last : ofKind) {
      last.text.clear();
      std::shared_ptr<const CSessionInputs::Entry> entry = std::move(last.entry);
      last.session = 0;
    }
  }

  LastKept ofKind[2];
  const com::ThreadApartmentRecord* apartment;
  // The entries in use by calls of this thread (CKeptInputs): while any is,
  // neither LastKept changes, so that a call made meanwhile (a listener
  // calling the driver back) cannot release what an outer one is using.
  int uses = 0;
};
using ThreadKeptInputs = os::ThreadLocal<ThreadKept>;

ThreadKept& ThisThreadKept() noexcept {
  return ThreadKeptInputs::Get();
}

// Lets go of last's entry, unless a call of this thread is using one.
void Drop(const ThreadKept& kept, LastKept& last) noexcept {
  if (kept.uses > 0) return;
  last.session = 0;
  last.text.clear();
  last.entry.reset();
}

// Hands sink each input of entry in order; the first status other than VI_SUCCESS.
ViStatus SinkEach(ViSession vi, const CSessionInputs::Entry& entry, InputSink sink, void* context) {
  for (const com::ComPtr<ITorvaneOrx4nInput>& input : entry.inputs) {
    const ViStatus status = IviCStatusFromHResult(vi, sink(context, input.Get()));
    if (status != VI_SUCCESS) return status;
  }
  return VI_SUCCESS;
}

}  // namespace

void DropThreadInputs(std::uint64_t serial) noexcept {
  ThreadKept* const kept = ThreadKeptInputs::Find();
  if (!kept) return;
  for (LastKept& last : kept->ofKind)
    if (last.session == serial) Drop(*kept, last);
}

CKeptInputs LastInputs(ViSession vi, ViConstString selector, bool allowMany) noexcept {
  ThreadKept* const kept = ThreadKeptInputs::Find();
  if (!kept) return {};  // this thread has kept nothing yet
  LastKept& last = allowMany ? kept->ofKind[1] : kept->ofKind[0];
  const com::ThreadApartmentRecord* const apartment = kept->apartment;
  // The same text as the last time, on the same session: its inputs as kept.
  // (The text parsed then, with the same ranges rule; it parses now.) The
  // kept text came from a C string too, so it holds no NUL: one comparison
  // of the two strings tells.
  if (last.session == 0) return {};
  if (selector ? std::strcmp(selector, last.text.c_str()) != 0 : !last.text.empty()) return {};
  const std::uint64_t state = IviSession_StateCount();
  if (state == last.checkedState && vi == last.checkedHandle && last.session == last.checkedSession) {
    if (FAILED(EnsureComInitialized(apartment))) return {};
    // The same session as checked: this call holds it as any lookup would.
    if (IviSession_EnterWhenFree(vi) != VI_SUCCESS) return {};
  } else {
    if (!SessionKeepsInputs(vi, last.session)) {
      // Another session, or none: the entry goes once its own session forgot it.
      if (last.entry->forgotten.load(std::memory_order_acquire)) Drop(*kept, last);
      return {};
    }
    last.checkedHandle = vi;
    last.checkedSession = last.session;
    last.checkedState = state;
  }
  const CSessionInputs::Entry* const entry = last.entry.get();
  if (entry->forgotten.load(std::memory_order_acquire)) {
    Drop(*kept, last);
    return {};
  }
  if (entry->inputs.empty()) return {};
  return CKeptInputs(entry, &kept->uses);
}

ViStatus ResolveInputs(ViSession vi, ViConstString selector, bool allowMany, InputSink sink,
                       void* context) noexcept {
  try {
    if (const CKeptInputs entry = LastInputs(vi, selector, allowMany))
      return SinkEach(vi, *entry, sink, context);
    ThreadKept& thread = ThisThreadKept();
    LastKept& last = thread.ofKind[allowMany ? 1 : 0];
    const std::string_view text = selector ? std::string_view(selector) : std::string_view();
    std::shared_ptr<CSessionInputs> kept;
    ViStatus status = VI_SUCCESS;
    const std::shared_ptr<const CResolvedSelector> resolved =
        ResolveSelector(vi, selector, allowMany, &status);
    if (status != VI_SUCCESS) return status;
    if (resolved->firstNames.empty()) return VI_SUCCESS;
    // The inputs the session keeps for this text, or room to keep them.
    std::shared_ptr<CSessionInputs::Entry> made;
    if (CSelectorCache::IsKept(text, resolved->firstNames.size())) {
      kept = SessionInputs(vi);
      if (kept) {
        if (std::shared_ptr<const CSessionInputs::Entry> entry = kept->Find(text, allowMany)) {
          if (thread.uses == 0) {
            last.text.assign(text);  // first: when it throws, nothing changed
            last.session = kept->Serial();
            last.entry = entry;
          }
          return SinkEach(vi, *entry, sink, context);
        }
        made = std::make_shared<CSessionInputs::Entry>();
        made->inputs.reserve(resolved->firstNames.size());
      }
    }
    for (const com::Bstr& name : resolved->firstNames) {
      com::ComPtr<ITorvaneOrx4nInputs> inputs;
      status = GetSessionInterface(vi, inputs.ReleaseAndGetAddressOf());
      if (status != VI_SUCCESS) return status;
      com::ComPtr<ITorvaneOrx4nInput> input;
      status = IviCStatusFromHResult(vi, inputs->get_Item(name.Get(), input.ReleaseAndGetAddressOf()));
      if (status == IVI_ERROR_UNKNOWN_PHYSICAL_IDENTIFIER) return UnknownName(vi, name);
      if (status != VI_SUCCESS) return status;
      status = IviCStatusFromHResult(vi, input ? sink(context, input.Get()) : E_POINTER);
      if (status != VI_SUCCESS) return status;
      if (made) made->inputs.push_back(std::move(input));
    }
    if (made) {
      made->text.assign(text);
      made->allowMany = allowMany;
      kept->Add(std::move(made));
    }
    return VI_SUCCESS;
  } catch (...) {
    return IviCStatusFromCurrentException(vi);
  }
}

}  // namespace ivic
