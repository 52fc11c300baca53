// CNode: the base of every node of a driver tree, the root driver (CDriver)
// and each repeated-capability instance (CRepCap).
//
// A node links to the root of its tree and to its parent, owns its child
// nodes grouped by class name, and carries the per-node state that method
// bodies use: the command stack, the response-format stack and the
// simulation cache. It also gives every node the same services: driver-wide
// questions (CDriver answers them, CRepCap forwards them to its root), the
// model tests, the pending-command senders and the error reports.
//
// Reference rules. The root's root link points at itself and holds no
// reference; any other node holds one reference on its root and one on its
// parent, and a parent's child collections hold one on each child. The cycle
// between a driver and its inputs is broken only by the release walk of
// Close, which empties the collections and every link.
//
// Threads. Calls on a driver and on its inputs are serialised by the
// driver-wide call lock (CallScope.h); only the links are also guarded by a
// small lock of their own, so that a call entering through an input can pin
// its driver before it takes the driver's call lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "framework/error/HResultException.h"
#include "framework/member/CallContext.h"
#include "framework/node/Cache.h"
#include "io/engine/Callbacks.h"
#include "io/engine/IoArgs.h"
#include "io/engine/ParsedFormat.h"
#include "platform/com/Unknown.h"
#include "platform/os/Fork.h"
#include "platform/os/HotPath.h"

class CDriver;
class CNode;
class CRepCap;
class CTraceLog;
class IIoSession;
struct VARIANT;

// The descriptor of one repeated capability of a node class.
struct CRepCapInfo {
  // The class name of the instances, also their collection's key.
  std::string className;
  // A new node of that class holding no reference yet, or null.
  CNode* (*factory)();
  // The fixed instance names, ended by an empty string.
  const std::string* (*physicalNames)();
};

// The driver's coercion records, oldest first.
using CCoercionRecords = std::deque<std::string>;

// The items of a stack, with those above the head kept for the next pushes:
// a push fills a kept item in place (its string `text` keeps its buffer, up
// to kKeptCapacity bytes) instead of making one.
template <class Item>
class CStackItems {
 public:
  static constexpr std::size_t kKeptCapacity = 256;

  // The item above the head, made when none is kept; Grow() then makes it the head.
  ORX_HOT_PATH Item& Next() { return m_size < m_items.size() ? m_items[m_size] : m_items.emplace_back(); }
  void Grow() noexcept { ++m_size; }
  // Removes the head when there is one; a large text of it is freed.
  void Shrink() noexcept {
    if (m_size == 0) return;
    std::string& head = m_items[--m_size].text;
    if (head.capacity() > kKeptCapacity) Free(head);
  }
  [[nodiscard]] bool Empty() const noexcept { return m_size == 0; }
  [[nodiscard]] std::size_t Size() const noexcept { return m_size; }
  Item& Head() noexcept { return m_items[m_size - 1]; }
  const Item& Head() const noexcept { return m_items[m_size - 1]; }

 private:
  // Out of line, so that the common pop stays small enough to be inlined.
  [[gnu::noinline]] static void Free(std::string& text) noexcept { std::string().swap(text); }

  std::vector<Item> m_items;  // the stack is the first m_size, the head last
  std::size_t m_size = 0;
};

// A stack of driver strings, newest first: a node's command stack.
class CStringStack {
 public:
  void Push(std::string&& text) {
    m_items.Next().text = std::move(text);
    m_items.Grow();
  }
  void Push(const std::string& text) { Push(std::string(text)); }
  // Pushes an empty string and returns it, to be filled in place.
  ORX_HOT_PATH std::string& PushEmpty() {
    std::string& text = m_items.Next().text;
    text.clear();
    m_items.Grow();
    return text;
  }
  // Removes and returns the head; throws CHResultException(E_FAIL) when empty.
  std::string Pop();
  // Removes the head when there is one; for guards that must not throw.
  void PopNoThrow() noexcept { m_items.Shrink(); }
  // The head, or the empty string when the stack is empty.
  ORX_HOT_PATH const std::string& Head() const noexcept;
  std::size_t Size() const noexcept { return m_items.Size(); }

 private:
  struct Item {
    std::string text;
  };
  CStackItems<Item> m_items;
};

// A node's response-format stack: its items are texts, or a text parsed
// once (a row's response format), which the stack lends rather than copies
// and which the read of a reply runs as it stands instead of finding the
// text in the format cache.
class CResponseFormatStack {
 public:
  void Push(std::string&& text) {
    Item& item = m_items.Next();
    item.text = std::move(text);
    item.parsed = nullptr;
    m_items.Grow();
  }
  void Push(const std::string& text) { Push(std::string(text)); }
  // Pushes the parsed form, whose Text() is the item's text; the parsed form
  // must outlive the item.
  void Push(const orx::ParsedReadFormat& parsed) {
    m_items.Next().parsed = &parsed;
    m_items.Grow();
  }
  // Removes and returns the head; throws CHResultException(E_FAIL) when empty.
  std::string Pop();
  // Removes the head when there is one; for guards that must not throw.
  void PopNoThrow() noexcept { m_items.Shrink(); }
  // The head, or the empty string when the stack is empty.
  ORX_HOT_PATH const std::string& Head() const noexcept;
  // The head's parsed form; null when it was pushed as text alone or the
  // stack is empty.
  const orx::ParsedReadFormat* HeadParsed() const noexcept {
    return m_items.Empty() ? nullptr : m_items.Head().parsed;
  }
  std::size_t Size() const noexcept { return m_items.Size(); }

 private:
  struct Item {
    std::string text;                               // the text when pushed as text
    const orx::ParsedReadFormat* parsed = nullptr;  // else the parsed form, which holds it
  };
  CStackItems<Item> m_items;
};

// The lock of a node's links. It is held only to read or change a link and
// add a reference (or try a driver's call lock), never while waiting for
// anything or releasing a reference, so a word that a waiting thread spins
// on, yielding, costs less than a mutex on every call through an input.
// The word names the fork generation of its holder (os::Fork.h), so that in
// a child of fork() a lock that one of the parent's threads held is free.
class CLinkLock {
 public:
  void lock() noexcept {
    const std::uint32_t mine = os::ForkGeneration() + 1;
    std::uint32_t seen = 0;
    while (
        !m_holder.compare_exchange_weak(seen, mine, std::memory_order_acquire, std::memory_order_relaxed)) {
      if (seen != 0 && seen != mine) continue;  // held in another process before the fork: take it over
      std::this_thread::yield();
      seen = 0;
    }
  }
  void unlock() noexcept { m_holder.store(0, std::memory_order_release); }

 private:
  std::atomic<std::uint32_t> m_holder{0};  // 0: free; else the holder's fork generation + 1
};

// The recursive lock of a node and of a driver's calls: held across a whole
// call, instrument I/O included, so it is never taken around fork(); in a
// child it is free on its first use (os::ForkLock).
using CNodeLock = os::ForkLock<std::recursive_mutex>;

class CNode : public IUnknown, public IInstrErrorPoller, public ICallContextProvider {
 public:
  // Class name to the nodes of that class, in creation order.
  using ChildCollections = std::unordered_map<std::string, std::vector<CNode*>>;

  CNode() = default;
  CNode(const CNode&) = delete;
  CNode& operator=(const CNode&) = delete;
  // Frees the cache, the stacks and the collection map. Releases neither the
  // links nor the children: the release walk and FinalRelease do that.
  virtual ~CNode();

  // --- Lifecycle ---

  // Run by COM creation once the object is constructed.
  [[nodiscard]] virtual HRESULT FinalConstruct() { return S_OK; }
  // Run when the last reference goes: releases and clears the links that a
  // node in a tree holds (the root, whose parent link is empty, holds none).
  virtual void FinalRelease();
  // Run on every node once the tree is built.
  [[nodiscard]] virtual HRESULT OnInitialize() = 0;
  // Run on every node when the driver closes.
  [[nodiscard]] virtual HRESULT OnClose() = 0;
  // The root driver node; null for a node that is in no tree.
  virtual CDriver* GetRoot() = 0;
  // The same node as GetRoot in this driver.
  virtual CDriver* GetDriver() = 0;
  // The node itself when it is a driver, else null. Cheaper than a
  // dynamic_cast across the faces of a node class, which every call would pay.
  ORX_HOT_PATH virtual CDriver* AsDriver() noexcept { return nullptr; }
  // The node itself when it is a repeated-capability instance, else null.
  virtual CRepCap* AsRepCap() noexcept { return nullptr; }
  // Run by the reset walk and when the node is linked into a tree.
  virtual void OnReset() {}
  // Sets the root link: the old root is released and the new one referenced,
  // unless it is the node itself. Setting the current link does nothing.
  virtual void SetRoot(CNode* node);
  // Sets the parent link: the old parent is released, the new one referenced.
  virtual void SetParent(CNode* node);
  // True when the root link points at this node.
  virtual bool IsRoot();
  // The node's COM reference count (its object layer answers; 0 elsewhere).
  virtual ULONG GetReferenceCount() const noexcept { return 0; }
  // The parent link; the driver answers itself (without taking a reference).
  virtual CNode* GetParent() { return m_parent; }

  // --- Driver-wide questions ---

  virtual CTraceLog* GetTraceLog() = 0;
  // The driver's I/O session; null when the node reaches no driver.
  virtual IIoSession* GetIoSession() = 0;
  // The driver's reporter; null when the node reaches no driver (reports
  // then raise through a reporter of their own, see ReportError).
  virtual IErrorReporter* GetErrorReporter() = 0;
  // "TorvaneOrx4n" for the root, "TorvaneOrx4nInput" for an input.
  virtual const std::string& GetClassName() = 0;
  // The instrument model; empty before initialisation.
  virtual std::string GetInstrumentModel() = 0;
  virtual std::string GetResourceDescriptor() = 0;
  // An option of the option string, by name without regard to case; "" when absent.
  virtual std::string GetInitOption(const std::string& name) = 0;
  // A DriverSetup option, by name without regard to case; "" when absent.
  virtual std::string GetDriverSetupOption(const std::string& name) = 0;
  // A configurable initial setting, by name without regard to case. False,
  // with *out untouched, when absent, of another type, or out is null.
  virtual bool GetInitialSettingBool(const std::string& name, bool* out) = 0;
  virtual bool GetInitialSettingDouble(const std::string& name, double* out) = 0;
  virtual bool GetInitialSettingLong(const std::string& name, int32_t* out) = 0;
  virtual bool GetInitialSettingString(const std::string& name, std::string* out) = 0;
  // Copies the setting into *out (clearing what it held first).
  virtual bool GetInitialSetting(const std::string& name, VARIANT* out) = 0;
  // The physical name that a virtual name stands for (only the text after
  // the first "!!" of the result); an unmapped name maps to itself.
  virtual std::string GetPhysicalName(const std::string& name) = 0;
  // The virtual name of a physical name; an unmapped name maps to itself.
  virtual std::string GetVirtualName(const std::string& name) = 0;
  // The configured name of repCapName "!!" instanceName (compared with
  // case), else instanceName.
  virtual std::string GetQualifiedName(const std::string& repCapName, const std::string& instanceName) = 0;
  // The root: its initialized flag. Any other node: whether it is in a tree.
  virtual bool IsInitialized() = 0;
  // The six operation flags.
  virtual bool GetCache() = 0;
  virtual bool GetInterchangeCheck() = 0;
  virtual bool GetQueryInstrumentStatus() = 0;
  virtual bool GetRangeCheck() = 0;
  virtual bool GetRecordCoercions() = 0;
  virtual bool GetSimulate() = 0;

  // --- Model tests (exact comparisons, case included) ---

  // Initialised and the instrument model is in the model table.
  virtual bool IsModelSupported() { return IsModelSupportedImpl(); }
  virtual bool IsModelSupportedImpl();
  // Initialised and the instrument model belongs to the series.
  virtual bool IsModelInSeries(const std::string& series) { return IsModelInSeriesImpl(series); }
  virtual bool IsModelInSeriesImpl(const std::string& series);
  // Initialised and the instrument model equals model.
  virtual bool IsModel(const std::string& model) { return IsModelImpl(model); }
  virtual bool IsModelImpl(const std::string& model);
  // Whether model belongs to series; asks nothing of the driver.
  virtual bool ModelIsInSeries(const std::string& model, const std::string& series) {
    return ModelIsInSeriesImpl(model, series);
  }
  virtual bool ModelIsInSeriesImpl(const std::string& model, const std::string& series);

  // --- Node tree ---

  // Further instance names of a repeated capability; adds none here.
  [[nodiscard]] virtual HRESULT GetAdditionalPhysicalNames(const std::string& className,
                                                           std::vector<std::string>& names);
  // The node class's descriptors, ended by a null entry.
  virtual const CRepCapInfo* const* GetRepCapTable() = 0;

  // --- Pending-command senders ---
  //
  // Each sends the head of the command stack (the empty string when the
  // stack is empty) and, for the query, scans with the head of the
  // response-format stack; none changes the stacks. Each step runs only when
  // the one before succeeded; the result is that of the last step run.

  // Formats the pending command with args and sends it as a complete
  // message, which polls the instrument status. reserved is not read.
  [[nodiscard]] virtual HRESULT SendPendingCommandf(int32_t reserved, orx::IoArgList args);
  // Sends the pending command as it stands, as a complete message; polls.
  ORX_HOT_PATH [[nodiscard]] virtual HRESULT SendPendingCommand();
  // As SendPendingCommandf, without the status poll.
  [[nodiscard]] virtual HRESULT SendPendingCommandfEx(int32_t reserved, orx::IoArgList args);
  // As SendPendingCommand, without the status poll.
  [[nodiscard]] virtual HRESULT WritePendingCommand();
  // Drops a stale reply, writes the pending command as it stands (it is
  // already formatted; a line feed in it completes the message there, as in a
  // format), completes the message, then scans the reply with the pending
  // response format into the out-pointers of args, discards the rest of the
  // reply and polls. timeout in ms, for every step; -2 keeps the session's.
  [[nodiscard]] virtual HRESULT QueryPendingCommand(int32_t timeout, orx::IoArgList args);

  // The driver's coercion records; null when the node reaches no driver.
  virtual CCoercionRecords* GetStateRecord() = 0;
  // "" here; an instance names itself and its parents.
  virtual std::string GetFullName() { return {}; }

  // --- Error reports ---
  //
  // Each goes to the driver's reporter and returns the message's HRESULT. A
  // node that reaches no driver raises through a reporter of its own, which
  // names no interface.

  [[nodiscard]] virtual HRESULT ReportError(int32_t messageId,
                                            std::initializer_list<const char*> insertions = {});
  [[nodiscard]] virtual HRESULT ReportErrorWithInfo(int32_t messageId, const char* extra,
                                                    std::initializer_list<const char*> insertions = {});
  // Message 8 with the value as "1" or "0".
  [[nodiscard]] virtual HRESULT ReportInvalidBool(const char* method, const char* parameter, bool value);
  [[nodiscard]] virtual HRESULT ReportInvalidShort(const char* method, const char* parameter, int16_t value);
  [[nodiscard]] virtual HRESULT ReportInvalidLong(const char* method, const char* parameter, int32_t value);
  // Message 8 with the value widened to double and printed with "%.15g".
  [[nodiscard]] virtual HRESULT ReportInvalidFloat(const char* method, const char* parameter, float value);
  [[nodiscard]] virtual HRESULT ReportInvalidDouble(const char* method, const char* parameter, double value);
  [[nodiscard]] virtual HRESULT ReportInvalidString(const char* method, const char* parameter,
                                                    const char* value);
  // A null value prints as "".
  [[nodiscard]] virtual HRESULT ReportInvalidBstr(const char* method, const char* parameter, BSTR value);
  // hr with text as the whole description: for a failure whose code no
  // message carries the right words for (a code from outside the message
  // table, or a message whose text would mislead).
  [[nodiscard]] HRESULT ReportHResult(HRESULT hr, const std::string& text);
  // Message 42 or 43; takes (and so clears) the thread's error information
  // and uses its description as the extra line.
  [[nodiscard]] virtual HRESULT ReportIoError();
  [[nodiscard]] virtual HRESULT ReportIoTimeout();

  // ---- Instrument I/O through the driver's session ----
  //
  // Typed sends and queries for implementation hooks. Each fetches the
  // session with GetIoSession (NotInitialized (12) when the node reaches none) and
  // returns the session's HRESULT unchanged; argument checks fail with
  // E_INVALIDARG (E_POINTER for a null out-pointer) before any I/O. No
  // exception leaves: an allocation failure gives E_OUTOFMEMORY. timeout is in
  // ms; kIoKeepTimeout (-2) keeps the session's.

  [[nodiscard]] virtual HRESULT Clear();
  // The IEEE 488.2 status byte, widened with its sign.
  [[nodiscard]] virtual HRESULT ReadStatusByte(int32_t* status);
  [[nodiscard]] virtual HRESULT SetTimeout(int32_t timeout);
  [[nodiscard]] virtual HRESULT GetTimeout(int32_t* timeout);
  // Drops a stale reply, sends the pending command as it stands (each line
  // feed in it completes the message there) and reads the whole reply, or
  // one number, discarding the rest of the reply. The stacks are left alone.
  [[nodiscard]] virtual HRESULT QueryPending(BSTR* out, int32_t timeout);
  [[nodiscard]] virtual HRESULT QueryPending(std::string* out, int32_t timeout);
  [[nodiscard]] virtual HRESULT QueryPending(BYTE* out, int32_t timeout);
  [[nodiscard]] virtual HRESULT QueryPending(int16_t* out, int32_t timeout);
  [[nodiscard]] virtual HRESULT QueryPending(int32_t* out, int32_t timeout);
  [[nodiscard]] virtual HRESULT QueryPending(float* out, int32_t timeout);
  [[nodiscard]] virtual HRESULT QueryPending(double* out, int32_t timeout);
  // QueryPending, the reply read with the VARIANT_BOOL keywords of the
  // property now executing; an unknown reply is UnexpectedResponse (23) and *out stays
  // VARIANT_FALSE.
  [[nodiscard]] virtual HRESULT QueryPendingBool(VARIANT_BOOL* out, int32_t timeout);
  // Formats and sends a complete message; PrintfNoPoll skips the status poll.
  [[nodiscard]] virtual HRESULT Printf(const std::string& format, orx::IoArgList args);
  [[nodiscard]] virtual HRESULT PrintfNoPoll(const std::string& format, orx::IoArgList args);
  // Drops a stale reply, sends command as it stands and reads the reply's
  // text up to white space: at most size - 1 characters, or without limit
  // when size < 1. The rest of the reply stays unread.
  [[nodiscard]] virtual HRESULT QueryText(const std::string& command, std::string* out, int size,
                                          int32_t timeout);
  // Sends command as a complete message and reads one number.
  [[nodiscard]] virtual HRESULT QueryNumber(const std::string& command, BYTE* out, int32_t timeout);
  [[nodiscard]] virtual HRESULT QueryNumber(const std::string& command, int16_t* out, int32_t timeout);
  [[nodiscard]] virtual HRESULT QueryNumber(const std::string& command, int32_t* out, int32_t timeout);
  [[nodiscard]] virtual HRESULT QueryNumber(const std::string& command, float* out, int32_t timeout);
  [[nodiscard]] virtual HRESULT QueryNumber(const std::string& command, double* out, int32_t timeout);
  // Formats and sends a complete message without a status poll, then reads
  // the whole reply, or one number.
  [[nodiscard]] virtual HRESULT Queryf(const std::string& format, std::string* out, orx::IoArgList args);
  [[nodiscard]] virtual HRESULT Queryf(const std::string& format, BYTE* out, orx::IoArgList args);
  [[nodiscard]] virtual HRESULT Queryf(const std::string& format, int16_t* out, orx::IoArgList args);
  [[nodiscard]] virtual HRESULT Queryf(const std::string& format, int32_t* out, orx::IoArgList args);
  [[nodiscard]] virtual HRESULT Queryf(const std::string& format, float* out, orx::IoArgList args);
  [[nodiscard]] virtual HRESULT Queryf(const std::string& format, double* out, orx::IoArgList args);
  // Raw reads. The text form keeps the reply's read terminator unless
  // stripTerminator; the session's terminator is the same afterwards.
  [[nodiscard]] virtual HRESULT ReadBytes(SAFEARRAY** out, int count, int32_t timeout);
  [[nodiscard]] virtual HRESULT ReadBytes(std::string* out, int32_t timeout, bool stripTerminator);
  [[nodiscard]] virtual HRESULT ReadBytes(BYTE* buffer, int count, int* read, int32_t timeout);
  // Raw writes as complete messages; WriteBytesNoPoll skips the status poll.
  [[nodiscard]] virtual HRESULT WriteBytes(SAFEARRAY* bytes, int count, int32_t timeout);
  [[nodiscard]] virtual HRESULT WriteBytes(const std::string& text, int32_t timeout);
  [[nodiscard]] virtual HRESULT WriteBytes(const BYTE* buffer, int count, int* written, int32_t timeout);
  [[nodiscard]] virtual HRESULT WriteBytesNoPoll(SAFEARRAY* bytes, int count, int32_t timeout);
  [[nodiscard]] virtual HRESULT WriteBytesNoPoll(const std::string& text, int32_t timeout);
  [[nodiscard]] virtual HRESULT WriteBytesNoPoll(const BYTE* buffer, int count, int* written,
                                                 int32_t timeout);
  [[nodiscard]] virtual HRESULT WriteString(const std::string& text, bool flush, int32_t timeout);
  // The VARIANT form takes VT_UI1, VT_I2, VT_I4, VT_R4 and VT_R8 values only
  // (not by reference); anything else is E_INVALIDARG.
  [[nodiscard]] virtual HRESULT WriteNumber(const VARIANT& value, bool flush, int32_t timeout);
  [[nodiscard]] virtual HRESULT WriteNumber(BYTE value, bool flush, int32_t timeout);
  [[nodiscard]] virtual HRESULT WriteNumber(int32_t value, bool flush, int32_t timeout);
  [[nodiscard]] virtual HRESULT WriteNumber(double value, bool flush, int32_t timeout);
  // Numbers joined by separator. The VARIANT form needs an array (VT_ARRAY,
  // possibly by reference), else E_INVALIDARG; the session checks its type.
  [[nodiscard]] virtual HRESULT WriteList(const VARIANT& values, const std::string& separator, bool flush,
                                          int32_t timeout);
  [[nodiscard]] virtual HRESULT WriteList(SAFEARRAY* values, const std::string& separator, bool flush,
                                          int32_t timeout);
  [[nodiscard]] virtual HRESULT WriteList(const BYTE* values, int count, const std::string& separator,
                                          bool flush, int32_t timeout);
  [[nodiscard]] virtual HRESULT WriteList(const int32_t* values, int count, const std::string& separator,
                                          bool flush, int32_t timeout);
  [[nodiscard]] virtual HRESULT WriteList(const double* values, int count, const std::string& separator,
                                          bool flush, int32_t timeout);
  // An IEEE 488.2 definite-length block after command; the VARIANT form as
  // for WriteList.
  [[nodiscard]] virtual HRESULT WriteBinaryBlock(const std::string& command, SAFEARRAY* values, bool flush,
                                                 int32_t timeout);
  [[nodiscard]] virtual HRESULT WriteBinaryBlock(const std::string& command, const VARIANT& values,
                                                 bool flush, int32_t timeout);
  [[nodiscard]] virtual HRESULT WriteBinaryBlock(const std::string& command, const BYTE* values, int count,
                                                 bool flush, int32_t timeout);
  [[nodiscard]] virtual HRESULT WriteBinaryBlock(const std::string& command, const int16_t* values, int count,
                                                 bool flush, int32_t timeout);
  [[nodiscard]] virtual HRESULT WriteBinaryBlock(const std::string& command, const int32_t* values, int count,
                                                 bool flush, int32_t timeout);
  [[nodiscard]] virtual HRESULT WriteBinaryBlock(const std::string& command, const double* values, int count,
                                                 bool flush, int32_t timeout);
  [[nodiscard]] virtual HRESULT ReadString(BSTR* out, int32_t timeout);
  [[nodiscard]] virtual HRESULT ReadString(std::string* out, int32_t timeout);
  // The VARIANT form reads a double and stores it as VT_R8, clearing what
  // *out held; *out is untouched on failure.
  [[nodiscard]] virtual HRESULT ReadNumber(VARIANT* out, bool flushRead, int32_t timeout);
  [[nodiscard]] virtual HRESULT ReadNumber(BYTE* out, bool flushRead, int32_t timeout);
  [[nodiscard]] virtual HRESULT ReadNumber(int32_t* out, bool flushRead, int32_t timeout);
  [[nodiscard]] virtual HRESULT ReadNumber(double* out, bool flushRead, int32_t timeout);
  // The VARTYPE forms read an array of VT_UI1, VT_I2, VT_I4, VT_R4, VT_R8 or
  // (lists only) VT_BSTR elements; other types are E_INVALIDARG. The VARIANT
  // forms store VT_ARRAY | type in *out, clearing what it held, and leave it
  // untouched on failure.
  [[nodiscard]] virtual HRESULT ReadList(VARTYPE type, const std::string& separators, SAFEARRAY** out,
                                         int32_t timeout);
  [[nodiscard]] virtual HRESULT ReadList(VARTYPE type, const std::string& separators, VARIANT* out,
                                         int32_t timeout);
  [[nodiscard]] virtual HRESULT ReadList(BSTR* elements, int count, int* read, const std::string& separators,
                                         int32_t timeout);
  [[nodiscard]] virtual HRESULT ReadList(BYTE* elements, int count, int* read, const std::string& separators,
                                         int32_t timeout);
  [[nodiscard]] virtual HRESULT ReadList(int32_t* elements, int count, int* read,
                                         const std::string& separators, int32_t timeout);
  [[nodiscard]] virtual HRESULT ReadList(double* elements, int count, int* read,
                                         const std::string& separators, int32_t timeout);
  [[nodiscard]] virtual HRESULT ReadBinaryBlock(VARTYPE type, SAFEARRAY** out, bool seekHeader,
                                                bool finishBlock, int32_t timeout);
  [[nodiscard]] virtual HRESULT ReadBinaryBlock(VARTYPE type, VARIANT* out, bool seekHeader, bool finishBlock,
                                                int32_t timeout);
  [[nodiscard]] virtual HRESULT ReadBinaryBlock(BYTE* values, int count, int* read, bool seekHeader,
                                                bool finishBlock, int32_t timeout);
  [[nodiscard]] virtual HRESULT ReadBinaryBlock(int32_t* values, int count, int* read, bool seekHeader,
                                                bool finishBlock, int32_t timeout);
  [[nodiscard]] virtual HRESULT ReadBinaryBlock(double* values, int count, int* read, bool seekHeader,
                                                bool finishBlock, int32_t timeout);
  [[nodiscard]] virtual HRESULT FlushWrite(bool sendEnd, int32_t timeout);
  [[nodiscard]] virtual HRESULT FlushRead(int32_t timeout);
  // mask 16 resizes the read buffer, 32 the write buffer, 48 both (the VISA
  // buffer masks); any other mask is E_INVALIDARG.
  [[nodiscard]] virtual HRESULT SetBufferSize(int32_t mask, int32_t size);

  // ---- end of instrument I/O ----

  // --- Non-virtual services ---

  // The root link, without a check and without a reference.
  CNode* GetRootLink() const noexcept { return m_root; }
  CNode* GetParentLink() const noexcept { return m_parent; }
  // A reference on the root link, read under the link lock; null when the
  // node is in no tree. Lets a call pin its driver before locking it.
  com::ComPtr<CNode> GetRootReference() const;
  // The driver that the root link points at, with its call lock taken (the
  // caller unlocks it) and a reference added, when the lock is free or this
  // thread already holds it; null, with nothing taken, when the node is in no tree
  // or another thread holds the lock. The link is read and the lock tried
  // under the link lock, so the link's own reference keeps the driver alive
  // until its call lock is held; from then on the link stays, as only the
  // walks under that lock change it.
  ORX_HOT_PATH CDriver* TryLockRoot();
  // Gives back a reference added by TryLockRoot. The root's object layer
  // only lowers its count, skipping the lifetime decision of Release, while
  // that leaves a reference: the caller of the call holds the node, so the
  // tree cannot be all that holds the driver, and the release of the node
  // makes that decision in its turn.
  virtual void ReleaseCallReference() noexcept { (void)Release(); }
  // How many root and parent links of other nodes point at this node (each
  // holds a reference on it).
  ULONG GetLinksIn() const noexcept { return m_linksIn.load(std::memory_order_relaxed); }

  // The node's own lock, which a call holds instead of its driver's call
  // lock while the node reaches no driver.
  CNodeLock& GetObjectLock() noexcept { return m_objectLock; }

  CStringStack& GetCommandStack() noexcept { return m_commands; }
  CResponseFormatStack& GetResponseFormatStack() noexcept { return m_responseFormats; }

  // The cache entry of the key (compared exactly), created invalid when
  // absent. A key belongs to one T: asking for it with another T throws
  // CHResultException(E_UNEXPECTED).
  template <class T>
  CCacheEntry<T>* GetCacheEntry(const std::string& key);
  // Invalidates every entry of this node's cache.
  void InvalidateCache() noexcept;
  // Drops every entry of this node's cache.
  void ClearCache() noexcept { m_cache.clear(); }
  std::size_t GetCacheSize() const noexcept { return m_cache.size(); }

  // Reads a VARIANT_BOOL reply with the VARIANT_BOOL keyword table of the
  // property now executing; false, with *value untouched, when the reply is
  // not one of its keywords. Reports nothing.
  bool ParseBoolResponse(const std::string& response, VARIANT_BOOL* value);

  const ChildCollections& GetChildCollections() const noexcept { return m_children; }
  // Stores children under className, taking over the references the caller
  // holds on them; the nodes of an entry it replaces are released.
  void StoreChildren(const std::string& className, std::vector<CNode*> children);
  // Removes the entry of className and hands its references to the caller.
  std::vector<CNode*> TakeChildren(const std::string& className);

 private:
  template <class F>
  [[nodiscard]] HRESULT WithReporter(F report);

  mutable CLinkLock m_linkLock;
  CNodeLock m_objectLock;
  CNode* m_root = nullptr;
  CNode* m_parent = nullptr;
  std::atomic<ULONG> m_linksIn{0};
  ChildCollections m_children;
  CStringStack m_commands;
  CResponseFormatStack m_responseFormats;
  std::unordered_map<std::string, std::unique_ptr<CCacheEntryBase>> m_cache;
};

template <class T>
CCacheEntry<T>* CNode::GetCacheEntry(const std::string& key) {
  auto it = m_cache.find(key);
  if (it == m_cache.end()) {
    auto entry = std::make_unique<CCacheEntry<T>>();
    CCacheEntry<T>* raw = entry.get();
    m_cache.emplace(key, std::move(entry));
    return raw;
  }
  // The entry classes are final, so an exact type test does what a
  // dynamic_cast would, without its search.
  CCacheEntryBase& entry = *it->second;
  if (typeid(entry) != typeid(CCacheEntry<T>)) orx::ThrowHResult(E_UNEXPECTED);
  return static_cast<CCacheEntry<T>*>(&entry);
}
