// Repeated-capability selectors: the text that names the load inputs an
// IVI-C function acts on, its parser and the resolver that turns it into
// interface pointers of the session's input objects.
//
// Syntax. The empty (or null) selector is one path of one level, the empty
// name, which the driver resolves to its only input. Otherwise the text is a
// list of levels separated by ':' (empty levels skipped); each level is
// trimmed of white space; a level that starts with '[' must end with ']' and
// is bracketed (the brackets are removed; they do not nest and do not protect
// ':'). A level is a list of items separated by ',' (empty items skipped). In
// a bracketed level the items are alternatives of that level; in a plain
// level every item after the first ends the current path and starts a new
// one: A:B,C:D is A:B and C:D, A:[B,C] is A:B and A:C, [A,B]:[C,D] is A:C,
// A:D, B:C, B:D. An item, blanks (space, tab) around it allowed, is
//   - a name of the characters A-Z a-z 0-9 _ !, or
//   - a range Prefix<n>-Prefix<m>: each prefix one or more of A-Z a-z _ !,
//     the same without regard to case, n <= m, both fitting a signed 32-bit
//     integer, at most kMaxRangeNames names; it stands for the first prefix
//     as written followed by each number from n to m (Input01-Input03 is
//     Input1, Input2, Input3). Only writers (allowRanges) take ranges.
// Every path must have the same number of levels, and no path may occur
// twice (compared byte for byte).
//
// Errors, recorded against the session with the parser's own texts, which
// quote the selector (os::QuotedText) and say what is wrong with it:
//   IVI_ERROR_BADLY_FORMED_SELECTOR   "The repeated capability selector 'Input1-'
//       is badly-formed: name an input (Input1), a list (Input1,Input2) or a
//       range (Input1-Input3)." for syntax and a selector of ':' only; a range
//       for a reader, a repeated path, and more than kMaxSelectorPaths paths,
//       kMaxSelectorNames names or kMaxSelectorBytes bytes of names say so
//       instead;
//   IVI_ERROR_INVALID_RANGE_IN_SELECTOR "Invalid range specified in repeated
//       capability selector '...': ..." with the rules of a range;
//   IVI_ERROR_INVALID_NUMBER_OF_LEVELS_IN_SELECTOR "Invalid or inconsistent
//       number of levels specified in repeated capability selector '...': ..."
// When the session cannot record (an unknown handle), the session library's
// status is returned instead.
//
// Bounds. Parsing takes time and memory in proportion to the text and to the
// names it yields, which the limits below bound: no selector can make the
// parser allocate without bound or recurse.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "include/TorvaneOrx4n.h"
#include "include/tvorx4n.h"
#include "ivic/Session.h"
#include "platform/com/Types.h"
#include "platform/com/Unknown.h"
#include "platform/ivi/VisaTypes.h"
#include "platform/os/HotPath.h"

namespace ivic {

// The most names one range stands for.
inline constexpr std::size_t kMaxRangeNames = 10000;
// The most paths one selector yields.
inline constexpr std::size_t kMaxSelectorPaths = 10000;
// The most names a selector holds, and the most bytes they take: those of
// the path being read, and those of all its paths together.
inline constexpr std::size_t kMaxSelectorNames = 100000;
inline constexpr std::size_t kMaxSelectorBytes = std::size_t{4} << 20;

}  // namespace ivic

// One path: a name per level, first level first.
using CRepCapPath = std::vector<std::string>;

class CRepCapSelector {
 public:
  // The text stays the caller's and must outlive the selector; null is the
  // empty selector.
  explicit CRepCapSelector(const char* text) noexcept : m_text(text ? text : "") {}

  // Parses once (a second call returns VI_SUCCESS and changes nothing).
  // allowRanges: whether ranges are taken (writers). The errors of the
  // header comment; IVI_ERROR_OUT_OF_MEMORY when memory runs out.
  [[nodiscard]] ViStatus Parse(ViSession vi, bool allowRanges) noexcept;

  // The paths in selector order, once parsed.
  const std::vector<CRepCapPath>& Paths() const noexcept { return m_paths; }

 private:
  // The path being read: per level its names (alternatives), in order.
  using PendingPath = std::vector<std::vector<std::string>>;

  ViStatus ParseText(ViSession vi, bool allowRanges);
  ViStatus ParseItem(ViSession vi, std::string_view item, bool bracketed, std::size_t itemIndex,
                     PendingPath& pending, bool allowRanges);
  ViStatus AddName(ViSession vi, std::string name, PendingPath& pending);
  ViStatus EndPath(ViSession vi, PendingPath& pending);
  ViStatus ExpandLevels(ViSession vi, const PendingPath& pending);
  ViStatus CheckRepeats(ViSession vi) const;

  std::string_view m_text;
  bool m_parsed = false;
  std::size_t m_pendingNames = 0;  // names the pending path holds, and their bytes
  std::size_t m_pendingBytes = 0;
  std::size_t m_pathNames = 0;  // names of all paths together, and their bytes
  std::size_t m_pathBytes = 0;
  std::vector<CRepCapPath> m_paths;
};

namespace ivic {

// Receives the input of one path: S_OK to go on, else the failure (converted
// with IviCStatusFromHResult). May throw std::bad_alloc.
using InputSink = HRESULT (*)(void* context, ITorvaneOrx4nInput* input);

// Parses the selector (ranges when allowMany) and hands sink the input of
// each path in order, fetching the session's ITorvaneOrx4nInputs anew for
// each and asking its get_Item for the first-level name; stops at the first
// status other than VI_SUCCESS (a warning included) and returns it. Nothing
// is looked up when the selector is malformed, even with a session that does
// not resolve. No path: VI_SUCCESS and sink never called. The inputs a text
// gave are kept with the session (CSessionInputs, ivic/Session.h): the same
// text, with the same allowMany, hands sink those without asking get_Item.
[[nodiscard]] ViStatus ResolveInputs(ViSession vi, ViConstString selector, bool allowMany, InputSink sink,
                                     void* context) noexcept;

// An entry of kept inputs that this thread holds (see LastInputs), in use
// while this lives: until then no call of the thread lets go of it, also not
// one that the use itself makes (a listener calling the driver back).
class CKeptInputs {
 public:
  CKeptInputs() noexcept = default;
  CKeptInputs(const CSessionInputs::Entry* entry, int* uses) noexcept : m_entry(entry), m_uses(uses) {
    ++*m_uses;
  }
  CKeptInputs(const CKeptInputs&) = delete;
  CKeptInputs& operator=(const CKeptInputs&) = delete;
  ~CKeptInputs() {
    if (m_uses) --*m_uses;
  }

  explicit operator bool() const noexcept { return m_entry != nullptr; }
  const CSessionInputs::Entry& operator*() const noexcept { return *m_entry; }
  const CSessionInputs::Entry* operator->() const noexcept { return m_entry; }

 private:
  const CSessionInputs::Entry* m_entry = nullptr;
  int* m_uses = nullptr;
};

// The inputs that ResolveInputs handed out the last time this thread gave it
// the same text, with the same allowMany, on the same session, after the wait
// every call makes while another thread holds the session's lock. The thread
// holds the entry (no reference is counted per call) until a later call of
// its own replaces it or finds its session gone, its session closes on this
// thread, or the thread ends. Empty when there are none (the session closed,
// its driver forgot them, another text came since); the caller then takes
// ResolveInputs, which reports what fails.
ORX_HOT_PATH [[nodiscard]] CKeptInputs LastInputs(ViSession vi, ViConstString selector,
                                                  bool allowMany) noexcept;

// Records and returns IVI_ERROR_BADLY_FORMED_SELECTOR for a selector that
// names no instance where one is needed, with a text that quotes it.
[[nodiscard]] ViStatus NoInstanceSelected(ViSession vi, ViConstString selector) noexcept;

// Interface I of an input in *face: the input itself for ITorvaneOrx4nInput,
// else its QueryInterface (E_POINTER when that gives no pointer).
template <class I>
[[nodiscard]] HRESULT FaceOf(ITorvaneOrx4nInput* input, com::ComPtr<I>* face) noexcept {
  if constexpr (std::is_same_v<I, ITorvaneOrx4nInput>) {
    *face = input;
    return S_OK;
  } else {
    const HRESULT hr =
        input->QueryInterface(com::IidOf<I>(), reinterpret_cast<void**>(face->ReleaseAndGetAddressOf()));
    if (SUCCEEDED(hr) && !*face) return E_POINTER;
    return hr;
  }
}

}  // namespace ivic

// Appends to *result one pointer to interface I of each input that the
// selector names, in selector order: the status of ivic::ResolveInputs, or
// VI_ERROR when an input does not give I. Pointers appended before a failure
// stay in *result; the caller acts on none of them then. Readers pass
// allowMany false (no ranges) and use the first element; writers pass true and
// act on every element in order.
namespace ivic {

// Interface pointers in selector order; the first few without an allocation.
template <class I>
class CFaceList {
 public:
  void push_back(com::ComPtr<I> face) {
    if (m_count < kInline)
      m_inline[m_count] = std::move(face);
    else
      m_more.push_back(std::move(face));
    ++m_count;
  }
  [[nodiscard]] std::size_t size() const noexcept { return m_count; }
  [[nodiscard]] const com::ComPtr<I>& operator[](std::size_t index) const noexcept {
    return index < kInline ? m_inline[index] : m_more[index - kInline];
  }

 private:
  static constexpr std::size_t kInline = 4;
  std::array<com::ComPtr<I>, kInline> m_inline;
  std::vector<com::ComPtr<I>> m_more;
  std::size_t m_count = 0;
};

// GetRepCapInterfaces into any list with push_back.
template <class I, class List>
[[nodiscard]] ViStatus CollectRepCapInterfaces(ViSession vi, ViConstString selector, bool allowMany,
                                               List* result) noexcept {
  return ResolveInputs(
      vi, selector, allowMany,
      [](void* context, ITorvaneOrx4nInput* input) -> HRESULT {
        com::ComPtr<I> face;
        const HRESULT hr = FaceOf(input, &face);
        if (FAILED(hr)) return hr;
        static_cast<List*>(context)->push_back(std::move(face));
        return S_OK;
      },
      result);
}

}  // namespace ivic

template <class I>
[[nodiscard]] ViStatus GetRepCapInterfaces(ViSession Vi, ViConstString RepCapIdentifier, bool allowMany,
                                           std::vector<com::ComPtr<I>>* result) noexcept {
  return ivic::CollectRepCapInterfaces<I>(Vi, RepCapIdentifier, allowMany, result);
}

// For a function that needs one instance (readers, queries, per-input
// attribute getters): interface I of the first input the selector names (no
// ranges) in *out, cleared first. A selector that names none (blanks only,
// "[]", "Input1: ") gives IVI_ERROR_BADLY_FORMED_SELECTOR with its text.
template <class I>
[[nodiscard]] ViStatus GetRepCapInterface(ViSession Vi, ViConstString RepCapIdentifier,
                                          com::ComPtr<I>* out) noexcept {
  *out = nullptr;
  com::ComPtr<I> first;
  const ViStatus status = ivic::ResolveInputs(
      Vi, RepCapIdentifier, false,
      [](void* context, ITorvaneOrx4nInput* input) -> HRESULT {
        com::ComPtr<I> face;
        const HRESULT hr = ivic::FaceOf(input, &face);
        auto* kept = static_cast<com::ComPtr<I>*>(context);
        if (SUCCEEDED(hr) && !*kept) *kept = std::move(face);
        return hr;
      },
      &first);
  if (status != VI_SUCCESS) return status;
  if (!first) return ivic::NoInstanceSelected(Vi, RepCapIdentifier);
  *out = std::move(first);
  return VI_SUCCESS;
}
