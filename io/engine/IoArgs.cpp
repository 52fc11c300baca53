/*
 * Stores IoArgList arguments and hands them out by type. Up to kInline arguments are built in
 * place in m_inline; past that they all move into m_heap, and m_onHeap tells Data and Size which
 * store to read. Copies and moves carry m_next, so a copied list resumes at the same read
 * position. Each Take method consumes the next argument through Next, checks its kind and converts
 * it.
 */
#include "io/engine/IoArgs.h"

#include <cstring>

namespace orx {

// Called only by the constructor on an empty list, so no inline arguments need destroying.
void IoArgList::AssignHeap(std::initializer_list<IoArg> args) {
  m_heap.assign(args.begin(), args.end());
  m_onHeap = true;
}

IoArgList::IoArgList(const IoArgList& other) {
  CopyFrom(other);
}

IoArgList::IoArgList(IoArgList&& other) noexcept {
  MoveFrom(other);
}

IoArgList& IoArgList::operator=(const IoArgList& other) {
  if (this != &other) {
    // Copying first leaves this list untouched when a String copy throws.
    IoArgList copy(other);
    *this = std::move(copy);
  }
  return *this;
}

IoArgList& IoArgList::operator=(IoArgList&& other) noexcept {
  if (this != &other) {
    // MoveFrom expects an empty list, so the old inline and heap arguments are dropped first.
    DestroyInline();
    m_heap.clear();
    m_onHeap = false;
    MoveFrom(other);
  }
  return *this;
}

void IoArgList::AppendToHeap(IoArg arg) {
  if (!m_onHeap) {
    std::vector<IoArg> heap;
    heap.reserve(kInline * 2);
    // Inline arguments move into the vector. DestroyInline then ends the moved-from shells and
    // zeroes m_count.
    for (std::size_t i = 0; i < m_count; ++i) heap.push_back(std::move(Inline()[i]));
    heap.push_back(std::move(arg));
    DestroyInline();
    m_heap = std::move(heap);
    m_onHeap = true;
    return;
  }
  m_heap.push_back(std::move(arg));
}

void IoArgList::CopyFrom(const IoArgList& other) {
  if (other.m_onHeap) {
    m_heap = other.m_heap;
    m_onHeap = true;
  } else {
    try {
      for (std::size_t i = 0; i < other.m_count; ++i) {
        // m_count counts only finished constructions, so DestroyInline undoes exactly those on a
        // throw.
        new (Inline() + m_count) IoArg(other.Inline()[i]);
        ++m_count;
      }
    } catch (...) {
      DestroyInline();
      throw;
    }
  }
  m_next = other.m_next;
}

void IoArgList::MoveFrom(IoArgList& other) noexcept {
  if (other.m_onHeap) {
    m_heap = std::move(other.m_heap);
    m_onHeap = true;
  } else {
    for (std::size_t i = 0; i < other.m_count; ++i) {
      new (Inline() + m_count) IoArg(std::move(other.Inline()[i]));
      ++m_count;
    }
  }
  m_next = other.m_next;
}

HRESULT IoArgList::TakeInteger(int bits, int64_t* value) noexcept {
  const IoArg* arg = Next();
  if (!arg || arg->Kind() != IoArgKind::Integer) return E_INVALIDARG;
  if (bits >= 64) {
    *value = arg->Int();  // signed or unsigned: the same 64 bits
    return S_OK;
  }
  // Fits the width as a signed or as an unsigned value.
  const int64_t lowest = -(int64_t{1} << (bits - 1));
  const uint64_t highest = (uint64_t{1} << bits) - 1;
  // For bits 8 the range is -128 through 255. 256 and -129 are refused.
  if (arg->IsUnsigned() ? arg->UInt() > highest : (arg->Int() < lowest || arg->Int() > int64_t(highest))) {
    return E_INVALIDARG;
  }
  // Truncate to the width and extend its sign.
  const uint64_t raw = static_cast<uint64_t>(arg->Int()) & highest;
  const uint64_t signBit = uint64_t{1} << (bits - 1);
  *value = static_cast<int64_t>((raw ^ signBit) - signBit);
  return S_OK;
}

HRESULT IoArgList::TakeChar(char* value) noexcept {
  const IoArg* arg = Next();
  if (!arg || (arg->Kind() != IoArgKind::Char && arg->Kind() != IoArgKind::Integer)) return E_INVALIDARG;
  *value = static_cast<char>(arg->Int() & 0xFF);
  return S_OK;
}

HRESULT IoArgList::TakeText(const char** text, std::size_t* length) noexcept {
  const IoArg* arg = Next();
  if (!arg) return E_INVALIDARG;
  if (arg->Kind() == IoArgKind::String) {
    *text = arg->Str().c_str();
    *length = arg->Str().size();
    return S_OK;
  }
  if (arg->Kind() == IoArgKind::Pointer && arg->Elem() == IoElem::CharText) {
    *text = static_cast<const char*>(arg->Ptr());
    *length = *text ? std::strlen(*text) : 0;
    return S_OK;
  }
  return E_INVALIDARG;
}

HRESULT IoArgList::TakeBstr(const OLECHAR** value) noexcept {
  const IoArg* arg = Next();
  if (!arg || arg->Kind() != IoArgKind::Bstr) return E_INVALIDARG;
  *value = static_cast<const OLECHAR*>(arg->Ptr());
  return S_OK;
}

HRESULT IoArgList::TakeSafeArray(SAFEARRAY** value) noexcept {
  const IoArg* arg = Next();
  if (!arg || arg->Kind() != IoArgKind::SafeArray) return E_INVALIDARG;
  *value = static_cast<SAFEARRAY*>(const_cast<void*>(arg->Ptr()));
  return S_OK;
}

}  // namespace orx
