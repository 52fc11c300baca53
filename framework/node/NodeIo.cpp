// CNode's instrument I/O: the pending-command senders and the typed sends and
// queries over the driver's session.
//
// Every operation reaches the session through WithSession, adds its fixed
// arguments and returns the session's result unchanged. Argument checks come
// before any I/O, and no exception leaves an operation. A command that is
// already formatted is sent by SendAsItStands only.
#include <string_view>

#include "framework/error/MessageTable.h"
#include "framework/member/CallContext.h"
#include "framework/member/MemberReply.h"
#include "framework/node/Node.h"
#include "io/engine/ElementTypes.h"
#include "io/engine/IoInterfaces.h"
#include "io/engine/ParsedFormat.h"
#include "platform/com/SafeArray.h"
#include "platform/com/Variant.h"
#include "platform/os/HotPath.h"

namespace {

// VISA buffer masks of SetBufferSize and the session's masks they stand for.
constexpr int32_t kVisaReadBuffer = 16;
constexpr int32_t kVisaWriteBuffer = 32;
constexpr int32_t kVisaBothBuffers = 48;
constexpr int kSessionReadBuffer = 0;
constexpr int kSessionWriteBuffer = 1;
constexpr int kSessionBothBuffers = 2;

// The read format of QueryText: text up to white space, its maximum count
// from the first argument, into the driver string of the second.
constexpr const char* kQueryTextFormat = "%#$Cs";

// The session's element type of a VARTYPE; false for a type that the list
// read (or, with block, the block read) does not take.
bool ElementTypeOf(VARTYPE vt, bool block, IoElementType* type) {
  const orx::ElementTypeRow* row = orx::FindElementType(vt);
  if (!row || !row->sessionType || (block && !row->block)) return false;
  *type = *row->sessionType;
  return true;
}

// Runs f with the node's session; NotInitialized (12) when the node reaches none. An
// exception becomes its HRESULT (E_OUTOFMEMORY for an allocation failure).
template <class F>
[[nodiscard]] HRESULT WithSession(CNode& node, F f) noexcept {
  try {
    IIoSession* session = node.GetIoSession();
    if (!session) return node.ReportError(orx::kMsgNotInitialized);
    return f(*session);
  } catch (...) {
    return orx::HResultFromCurrentException();
  }
}

// Sends a command that is already formatted as it stands: it never runs
// through the format engine again (a "%" in it is text), and each line feed
// in it completes the message there, as literal text in a format does. The
// last piece (the text after the last line feed, or all of it) completes its
// message too, since every caller reads the reply next with a read that
// writes nothing; an empty command completes what the write buffer holds,
// which sends nothing when it holds nothing. A stale reply is dropped first,
// as the session's own queries do, so that it cannot answer this command.
// timeout serves every step (kIoKeepTimeout: the session's).
ORX_HOT_PATH [[nodiscard]] HRESULT SendAsItStands(IIoSession& s, const std::string& command,
                                                  int32_t timeout) {
  if (HRESULT hr = s.DiscardStaleReplies(timeout); FAILED(hr)) return hr;
  // A command that is one piece (no line feed, or one at its end only), as
  // nearly every command is, goes out as it is, without a copy.
  const size_t firstLineFeed = command.find('\n');
  if (firstLineFeed == std::string::npos || firstLineFeed + 1 == command.size()) {
    const HRESULT hr = s.WriteStringNoPoll(command, true, timeout);
    return FAILED(hr) ? hr : S_OK;
  }
  std::string_view rest = command;
  do {
    const size_t lineFeed = rest.find('\n');
    const std::string_view piece = lineFeed == std::string_view::npos ? rest : rest.substr(0, lineFeed + 1);
    if (HRESULT hr = s.WriteStringNoPoll(std::string(piece), true, timeout); FAILED(hr)) return hr;
    rest.remove_prefix(piece.size());
  } while (!rest.empty());
  return S_OK;
}

// SendAsItStands for a query whose reply is read as text (a string, a
// number): the reply is framed as text to its terminator, whatever "#" it holds.
[[nodiscard]] HRESULT SendAsText(IIoSession& s, const std::string& command, int32_t timeout) {
  orx::ReplyFramingScope framing(s, orx::ReplyFraming::Text);
  return SendAsItStands(s, command, timeout);
}

// The array a VARIANT holds, directly or through a reference; null when it
// holds none.
SAFEARRAY* ArrayOf(const VARIANT& value) {
  if ((value.vt & VT_ARRAY) == 0) return nullptr;
  if (value.vt & VT_BYREF) return value.pparray ? *value.pparray : nullptr;
  return value.parray;
}

// Stores a new array in *out as VT_ARRAY | its element type, clearing what
// *out held. The array is destroyed when it cannot be stored.
[[nodiscard]] HRESULT StoreArray(SAFEARRAY* array, VARIANT* out) {
  com::SafeArrayPtr owned(array);
  VARTYPE vt = VT_EMPTY;
  if (HRESULT hr = SafeArrayGetVartype(owned.Get(), &vt); FAILED(hr)) return hr;
  if (HRESULT hr = VariantClear(out); FAILED(hr)) return hr;
  out->vt = static_cast<VARTYPE>(VT_ARRAY | vt);
  out->parray = owned.Detach();
  return S_OK;
}

// QueryPending for the number forms.
template <class T>
[[nodiscard]] HRESULT QueryPendingNumber(CNode& node, T* out, int32_t timeout) {
  return WithSession(node, [&](IIoSession& s) {
    const std::string command = node.GetCommandStack().Head();
    HRESULT hr = SendAsText(s, command, timeout);
    if (SUCCEEDED(hr)) hr = s.ReadNumber(out, true, timeout);
    return hr;
  });
}

// Queryf: the formatted message, then the reply read by `read`.
template <class Read>
[[nodiscard]] HRESULT FormattedQuery(CNode& node, const std::string& format, orx::IoArgList& args,
                                     Read read) {
  return WithSession(node, [&](IIoSession& s) {
    HRESULT hr = S_OK;
    {
      // Every Queryf reads its reply as text (a string, a number).
      orx::ReplyFramingScope framing(s, orx::ReplyFraming::Text);
      hr = s.VPrintfNoFlush(format, args, kIoKeepTimeout);
      if (SUCCEEDED(hr)) hr = s.FlushWrite(true, kIoKeepTimeout);
    }
    if (SUCCEEDED(hr)) hr = read(s);
    return hr;
  });
}

}  // namespace

// --- Pending-command senders ---
//
// Those that format work on copies of the stacks' heads: the status poll that
// ends an operation may run commands of its own through the stacks. A plain
// write reads its text in place: the session is done with the text before
// its poll (the NoPoll twin runs first), and the twin pushes nothing.

HRESULT CNode::SendPendingCommandf(int32_t, orx::IoArgList args) {
  return WithSession(*this, [&](IIoSession& s) {
    const std::string command = GetCommandStack().Head();
    HRESULT hr = s.VPrintf(command, args, kIoKeepTimeout);
    if (SUCCEEDED(hr)) hr = s.FlushWrite(true, kIoKeepTimeout);
    return hr;
  });
}

HRESULT CNode::SendPendingCommand() {
  return WithSession(
      *this, [&](IIoSession& s) { return s.WriteString(GetCommandStack().Head(), true, kIoKeepTimeout); });
}

HRESULT CNode::SendPendingCommandfEx(int32_t, orx::IoArgList args) {
  return WithSession(*this, [&](IIoSession& s) {
    const std::string command = GetCommandStack().Head();
    HRESULT hr = s.VPrintfNoFlush(command, args, kIoKeepTimeout);
    if (SUCCEEDED(hr)) hr = s.FlushWrite(true, kIoKeepTimeout);
    return hr;
  });
}

HRESULT CNode::WritePendingCommand() {
  return WithSession(*this, [&](IIoSession& s) {
    return s.WriteStringNoPoll(GetCommandStack().Head(), true, kIoKeepTimeout);
  });
}

HRESULT CNode::QueryPendingCommand(int32_t timeout, orx::IoArgList args) {
  return WithSession(*this, [&](IIoSession& s) {
    const std::string command = GetCommandStack().Head();
    const std::string format = GetResponseFormatStack().Head();
    HRESULT hr = S_OK;
    {
      // The reply is framed by the format that reads it.
      orx::ReplyFramingScope framing(s, orx::ReplyFramingOf(*orx::ParsedReadFormat::Get(format)));
      hr = SendAsItStands(s, command, timeout);
    }
    if (SUCCEEDED(hr)) hr = s.VScanf(format, args, timeout);
    return hr;
  });
}

// --- Session operations ---

HRESULT CNode::Clear() {
  return WithSession(*this, [](IIoSession& s) { return s.Clear(); });
}

HRESULT CNode::ReadStatusByte(int32_t* status) {
  if (!status) return E_POINTER;
  return WithSession(*this, [&](IIoSession& s) {
    int16_t value = 0;
    const HRESULT hr = s.ReadStatusByte(&value);
    if (SUCCEEDED(hr)) *status = value;
    return hr;
  });
}

HRESULT CNode::SetTimeout(int32_t timeout) {
  return WithSession(*this, [&](IIoSession& s) { return s.SetTimeout(timeout); });
}

HRESULT CNode::GetTimeout(int32_t* timeout) {
  return WithSession(*this, [&](IIoSession& s) { return s.GetTimeout(timeout); });
}

HRESULT CNode::QueryPending(BSTR* out, int32_t timeout) {
  return WithSession(*this, [&](IIoSession& s) {
    const std::string command = GetCommandStack().Head();
    HRESULT hr = SendAsText(s, command, timeout);
    if (SUCCEEDED(hr)) hr = s.ReadString(out, timeout);
    return hr;
  });
}

HRESULT CNode::QueryPending(std::string* out, int32_t timeout) {
  return WithSession(*this, [&](IIoSession& s) {
    const std::string command = GetCommandStack().Head();
    HRESULT hr = SendAsText(s, command, timeout);
    if (SUCCEEDED(hr)) hr = s.ReadString(out, timeout);
    return hr;
  });
}

HRESULT CNode::QueryPending(BYTE* out, int32_t timeout) {
  return QueryPendingNumber(*this, out, timeout);
}
HRESULT CNode::QueryPending(int16_t* out, int32_t timeout) {
  return QueryPendingNumber(*this, out, timeout);
}
HRESULT CNode::QueryPending(int32_t* out, int32_t timeout) {
  return QueryPendingNumber(*this, out, timeout);
}
HRESULT CNode::QueryPending(float* out, int32_t timeout) {
  return QueryPendingNumber(*this, out, timeout);
}
HRESULT CNode::QueryPending(double* out, int32_t timeout) {
  return QueryPendingNumber(*this, out, timeout);
}

HRESULT CNode::QueryPendingBool(VARIANT_BOOL* out, int32_t timeout) {
  if (!out) return E_POINTER;
  *out = VARIANT_FALSE;
  try {
    std::string response;
    const HRESULT hr = QueryPending(&response, timeout);
    if (FAILED(hr)) return hr;
    if (ParseBoolResponse(response, out)) return S_OK;
    const CCallContext* context = GetCallContext();
    const std::string extra = "Method " + (context ? context->GetKey() : std::string()) +
                              " received unrecognized string '" + response + "'.";
    if (IErrorReporter* reporter = GetErrorReporter()) return reporter->ReportUnexpectedResponse(extra);
    return ReportErrorWithInfo(orx::kMsgUnexpectedResponse, extra.c_str());
  } catch (...) {
    return orx::HResultFromCurrentException();
  }
}

HRESULT CNode::Printf(const std::string& format, orx::IoArgList args) {
  return WithSession(*this, [&](IIoSession& s) {
    HRESULT hr = s.VPrintf(format, args, kIoKeepTimeout);
    if (SUCCEEDED(hr)) hr = s.FlushWrite(true, kIoKeepTimeout);
    return hr;
  });
}

HRESULT CNode::PrintfNoPoll(const std::string& format, orx::IoArgList args) {
  return WithSession(*this, [&](IIoSession& s) {
    HRESULT hr = s.VPrintfNoFlush(format, args, kIoKeepTimeout);
    if (SUCCEEDED(hr)) hr = s.FlushWrite(true, kIoKeepTimeout);
    return hr;
  });
}

HRESULT CNode::QueryText(const std::string& command, std::string* out, int size, int32_t timeout) {
  return WithSession(*this, [&](IIoSession& s) {
    HRESULT hr = SendAsText(s, command, timeout);
    // The conversion writes its count back; the caller's size stays as it is.
    // The rest of the reply stays unread; the status poll follows the scan.
    int32_t count = size;
    if (SUCCEEDED(hr)) hr = s.ScanfNoFlushWithTimeout(kQueryTextFormat, timeout, {&count, out});
    if (SUCCEEDED(hr)) hr = s.PollInstrumentErrors();
    return hr;
  });
}

HRESULT CNode::QueryNumber(const std::string& command, BYTE* out, int32_t timeout) {
  return WithSession(*this, [&](IIoSession& s) { return s.QueryNumber(command, out, true, timeout); });
}
HRESULT CNode::QueryNumber(const std::string& command, int16_t* out, int32_t timeout) {
  return WithSession(*this, [&](IIoSession& s) { return s.QueryNumber(command, out, true, timeout); });
}
HRESULT CNode::QueryNumber(const std::string& command, int32_t* out, int32_t timeout) {
  return WithSession(*this, [&](IIoSession& s) { return s.QueryNumber(command, out, true, timeout); });
}
HRESULT CNode::QueryNumber(const std::string& command, float* out, int32_t timeout) {
  return WithSession(*this, [&](IIoSession& s) { return s.QueryNumber(command, out, true, timeout); });
}
HRESULT CNode::QueryNumber(const std::string& command, double* out, int32_t timeout) {
  return WithSession(*this, [&](IIoSession& s) { return s.QueryNumber(command, out, true, timeout); });
}

HRESULT CNode::Queryf(const std::string& format, std::string* out, orx::IoArgList args) {
  return FormattedQuery(*this, format, args,
                        [&](IIoSession& s) { return s.ReadString(out, kIoKeepTimeout); });
}
HRESULT CNode::Queryf(const std::string& format, BYTE* out, orx::IoArgList args) {
  return FormattedQuery(*this, format, args,
                        [&](IIoSession& s) { return s.ReadNumber(out, true, kIoKeepTimeout); });
}
HRESULT CNode::Queryf(const std::string& format, int16_t* out, orx::IoArgList args) {
  return FormattedQuery(*this, format, args,
                        [&](IIoSession& s) { return s.ReadNumber(out, true, kIoKeepTimeout); });
}
HRESULT CNode::Queryf(const std::string& format, int32_t* out, orx::IoArgList args) {
  return FormattedQuery(*this, format, args,
                        [&](IIoSession& s) { return s.ReadNumber(out, true, kIoKeepTimeout); });
}
HRESULT CNode::Queryf(const std::string& format, float* out, orx::IoArgList args) {
  return FormattedQuery(*this, format, args,
                        [&](IIoSession& s) { return s.ReadNumber(out, true, kIoKeepTimeout); });
}
HRESULT CNode::Queryf(const std::string& format, double* out, orx::IoArgList args) {
  return FormattedQuery(*this, format, args,
                        [&](IIoSession& s) { return s.ReadNumber(out, true, kIoKeepTimeout); });
}

HRESULT CNode::ReadBytes(SAFEARRAY** out, int count, int32_t timeout) {
  return WithSession(*this, [&](IIoSession& s) { return s.ReadBytes(out, count, true, timeout); });
}

HRESULT CNode::ReadBytes(std::string* out, int32_t timeout, bool stripTerminator) {
  return WithSession(*this, [&](IIoSession& s) {
    if (stripTerminator) return s.ReadString(out, timeout);
    const std::string saved = s.GetReadTerminator();
    HRESULT hr = s.SetReadTerminator(std::string());
    if (FAILED(hr)) return hr;
    try {
      hr = s.ReadString(out, timeout);
    } catch (...) {
      hr = orx::HResultFromCurrentException();
    }
    // Put the terminator back whatever the read gave; the read's result counts.
    (void)s.SetReadTerminator(saved);
    return hr;
  });
}

HRESULT CNode::ReadBytes(BYTE* buffer, int count, int* read, int32_t timeout) {
  return WithSession(*this, [&](IIoSession& s) { return s.ReadBytes(buffer, count, read, true, timeout); });
}

HRESULT CNode::WriteBytes(SAFEARRAY* bytes, int count, int32_t timeout) {
  return WithSession(*this,
                     [&](IIoSession& s) { return s.WriteBytes(bytes, count, nullptr, true, timeout); });
}
HRESULT CNode::WriteBytes(const std::string& text, int32_t timeout) {
  return WithSession(*this, [&](IIoSession& s) { return s.WriteString(text, true, timeout); });
}
HRESULT CNode::WriteBytes(const BYTE* buffer, int count, int* written, int32_t timeout) {
  return WithSession(*this,
                     [&](IIoSession& s) { return s.WriteBytes(buffer, count, written, true, timeout); });
}

HRESULT CNode::WriteBytesNoPoll(SAFEARRAY* bytes, int count, int32_t timeout) {
  return WithSession(*this,
                     [&](IIoSession& s) { return s.WriteBytesNoPoll(bytes, count, nullptr, true, timeout); });
}
HRESULT CNode::WriteBytesNoPoll(const std::string& text, int32_t timeout) {
  return WithSession(*this, [&](IIoSession& s) { return s.WriteStringNoPoll(text, true, timeout); });
}
HRESULT CNode::WriteBytesNoPoll(const BYTE* buffer, int count, int* written, int32_t timeout) {
  return WithSession(
      *this, [&](IIoSession& s) { return s.WriteBytesNoPoll(buffer, count, written, true, timeout); });
}

HRESULT CNode::WriteString(const std::string& text, bool flush, int32_t timeout) {
  return WithSession(*this, [&](IIoSession& s) { return s.WriteString(text, flush, timeout); });
}

HRESULT CNode::WriteNumber(const VARIANT& value, bool flush, int32_t timeout) {
  switch (value.vt) {
    case VT_UI1:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
      break;
    default:
      return E_INVALIDARG;
  }
  return WithSession(*this, [&](IIoSession& s) {
    switch (value.vt) {
      case VT_UI1:
        return s.WriteNumber(value.bVal, flush, timeout);
      case VT_I2:
        return s.WriteNumber(value.iVal, flush, timeout);
      case VT_I4:
        return s.WriteNumber(value.lVal, flush, timeout);
      case VT_R4:
        return s.WriteNumber(value.fltVal, flush, timeout);
      default:
        return s.WriteNumber(value.dblVal, flush, timeout);
    }
  });
}

HRESULT CNode::WriteNumber(BYTE value, bool flush, int32_t timeout) {
  return WithSession(*this, [&](IIoSession& s) { return s.WriteNumber(value, flush, timeout); });
}
HRESULT CNode::WriteNumber(int32_t value, bool flush, int32_t timeout) {
  return WithSession(*this, [&](IIoSession& s) { return s.WriteNumber(value, flush, timeout); });
}
HRESULT CNode::WriteNumber(double value, bool flush, int32_t timeout) {
  return WithSession(*this, [&](IIoSession& s) { return s.WriteNumber(value, flush, timeout); });
}

HRESULT CNode::WriteList(const VARIANT& values, const std::string& separator, bool flush, int32_t timeout) {
  SAFEARRAY* array = ArrayOf(values);
  if (!array) return E_INVALIDARG;
  return WithSession(*this, [&](IIoSession& s) { return s.WriteList(array, separator, flush, timeout); });
}
HRESULT CNode::WriteList(SAFEARRAY* values, const std::string& separator, bool flush, int32_t timeout) {
  return WithSession(*this, [&](IIoSession& s) { return s.WriteList(values, separator, flush, timeout); });
}
HRESULT CNode::WriteList(const BYTE* values, int count, const std::string& separator, bool flush,
                         int32_t timeout) {
  return WithSession(*this,
                     [&](IIoSession& s) { return s.WriteList(values, count, separator, flush, timeout); });
}
HRESULT CNode::WriteList(const int32_t* values, int count, const std::string& separator, bool flush,
                         int32_t timeout) {
  return WithSession(*this,
                     [&](IIoSession& s) { return s.WriteList(values, count, separator, flush, timeout); });
}
HRESULT CNode::WriteList(const double* values, int count, const std::string& separator, bool flush,
                         int32_t timeout) {
  return WithSession(*this,
                     [&](IIoSession& s) { return s.WriteList(values, count, separator, flush, timeout); });
}

HRESULT CNode::WriteBinaryBlock(const std::string& command, SAFEARRAY* values, bool flush, int32_t timeout) {
  return WithSession(*this,
                     [&](IIoSession& s) { return s.WriteBinaryBlock(command, values, flush, timeout); });
}
HRESULT CNode::WriteBinaryBlock(const std::string& command, const VARIANT& values, bool flush,
                                int32_t timeout) {
  SAFEARRAY* array = ArrayOf(values);
  if (!array) return E_INVALIDARG;
  return WithSession(*this,
                     [&](IIoSession& s) { return s.WriteBinaryBlock(command, array, flush, timeout); });
}
HRESULT CNode::WriteBinaryBlock(const std::string& command, const BYTE* values, int count, bool flush,
                                int32_t timeout) {
  return WithSession(
      *this, [&](IIoSession& s) { return s.WriteBinaryBlock(command, values, count, flush, timeout); });
}
HRESULT CNode::WriteBinaryBlock(const std::string& command, const int16_t* values, int count, bool flush,
                                int32_t timeout) {
  return WithSession(
      *this, [&](IIoSession& s) { return s.WriteBinaryBlock(command, values, count, flush, timeout); });
}
HRESULT CNode::WriteBinaryBlock(const std::string& command, const int32_t* values, int count, bool flush,
                                int32_t timeout) {
  return WithSession(
      *this, [&](IIoSession& s) { return s.WriteBinaryBlock(command, values, count, flush, timeout); });
}
HRESULT CNode::WriteBinaryBlock(const std::string& command, const double* values, int count, bool flush,
                                int32_t timeout) {
  return WithSession(
      *this, [&](IIoSession& s) { return s.WriteBinaryBlock(command, values, count, flush, timeout); });
}

HRESULT CNode::ReadString(BSTR* out, int32_t timeout) {
  return WithSession(*this, [&](IIoSession& s) { return s.ReadString(out, timeout); });
}
HRESULT CNode::ReadString(std::string* out, int32_t timeout) {
  return WithSession(*this, [&](IIoSession& s) { return s.ReadString(out, timeout); });
}

HRESULT CNode::ReadNumber(VARIANT* out, bool flushRead, int32_t timeout) {
  if (!out) return E_POINTER;
  return WithSession(*this, [&](IIoSession& s) {
    double value = 0;
    if (HRESULT hr = s.ReadNumber(&value, flushRead, timeout); FAILED(hr)) return hr;
    if (HRESULT hr = VariantClear(out); FAILED(hr)) return hr;
    out->vt = VT_R8;
    out->dblVal = value;
    return S_OK;
  });
}
HRESULT CNode::ReadNumber(BYTE* out, bool flushRead, int32_t timeout) {
  return WithSession(*this, [&](IIoSession& s) { return s.ReadNumber(out, flushRead, timeout); });
}
HRESULT CNode::ReadNumber(int32_t* out, bool flushRead, int32_t timeout) {
  return WithSession(*this, [&](IIoSession& s) { return s.ReadNumber(out, flushRead, timeout); });
}
HRESULT CNode::ReadNumber(double* out, bool flushRead, int32_t timeout) {
  return WithSession(*this, [&](IIoSession& s) { return s.ReadNumber(out, flushRead, timeout); });
}

HRESULT CNode::ReadList(VARTYPE type, const std::string& separators, SAFEARRAY** out, int32_t timeout) {
  IoElementType element = IoElementType::Byte;
  if (!ElementTypeOf(type, false, &element)) return E_INVALIDARG;
  return WithSession(*this, [&](IIoSession& s) { return s.ReadList(out, element, separators, timeout); });
}
HRESULT CNode::ReadList(VARTYPE type, const std::string& separators, VARIANT* out, int32_t timeout) {
  IoElementType element = IoElementType::Byte;
  if (!ElementTypeOf(type, false, &element)) return E_INVALIDARG;
  if (!out) return E_POINTER;
  return WithSession(*this, [&](IIoSession& s) {
    SAFEARRAY* array = nullptr;
    const HRESULT hr = s.ReadList(&array, element, separators, timeout);
    if (FAILED(hr)) {
      com::SafeArrayPtr dropped(array);
      return hr;
    }
    const HRESULT stored = StoreArray(array, out);
    return FAILED(stored) ? stored : hr;
  });
}
HRESULT CNode::ReadList(BSTR* elements, int count, int* read, const std::string& separators,
                        int32_t timeout) {
  return WithSession(*this,
                     [&](IIoSession& s) { return s.ReadList(elements, count, read, separators, timeout); });
}
HRESULT CNode::ReadList(BYTE* elements, int count, int* read, const std::string& separators,
                        int32_t timeout) {
  return WithSession(*this,
                     [&](IIoSession& s) { return s.ReadList(elements, count, read, separators, timeout); });
}
HRESULT CNode::ReadList(int32_t* elements, int count, int* read, const std::string& separators,
                        int32_t timeout) {
  return WithSession(*this,
                     [&](IIoSession& s) { return s.ReadList(elements, count, read, separators, timeout); });
}
HRESULT CNode::ReadList(double* elements, int count, int* read, const std::string& separators,
                        int32_t timeout) {
  return WithSession(*this,
                     [&](IIoSession& s) { return s.ReadList(elements, count, read, separators, timeout); });
}

HRESULT CNode::ReadBinaryBlock(VARTYPE type, SAFEARRAY** out, bool seekHeader, bool finishBlock,
                               int32_t timeout) {
  IoElementType element = IoElementType::Byte;
  if (!ElementTypeOf(type, true, &element)) return E_INVALIDARG;
  return WithSession(*this, [&](IIoSession& s) {
    return s.ReadBinaryBlock(out, element, seekHeader, finishBlock, timeout);
  });
}
HRESULT CNode::ReadBinaryBlock(VARTYPE type, VARIANT* out, bool seekHeader, bool finishBlock,
                               int32_t timeout) {
  IoElementType element = IoElementType::Byte;
  if (!ElementTypeOf(type, true, &element)) return E_INVALIDARG;
  if (!out) return E_POINTER;
  return WithSession(*this, [&](IIoSession& s) {
    SAFEARRAY* array = nullptr;
    const HRESULT hr = s.ReadBinaryBlock(&array, element, seekHeader, finishBlock, timeout);
    if (FAILED(hr)) {
      com::SafeArrayPtr dropped(array);
      return hr;
    }
    const HRESULT stored = StoreArray(array, out);
    return FAILED(stored) ? stored : hr;
  });
}
HRESULT CNode::ReadBinaryBlock(BYTE* values, int count, int* read, bool seekHeader, bool finishBlock,
                               int32_t timeout) {
  return WithSession(*this, [&](IIoSession& s) {
    return s.ReadBinaryBlock(values, count, read, seekHeader, finishBlock, timeout);
  });
}
HRESULT CNode::ReadBinaryBlock(int32_t* values, int count, int* read, bool seekHeader, bool finishBlock,
                               int32_t timeout) {
  return WithSession(*this, [&](IIoSession& s) {
    return s.ReadBinaryBlock(values, count, read, seekHeader, finishBlock, timeout);
  });
}
HRESULT CNode::ReadBinaryBlock(double* values, int count, int* read, bool seekHeader, bool finishBlock,
                               int32_t timeout) {
  return WithSession(*this, [&](IIoSession& s) {
    return s.ReadBinaryBlock(values, count, read, seekHeader, finishBlock, timeout);
  });
}

HRESULT CNode::FlushWrite(bool sendEnd, int32_t timeout) {
  return WithSession(*this, [&](IIoSession& s) { return s.FlushWrite(sendEnd, timeout); });
}

HRESULT CNode::FlushRead(int32_t timeout) {
  return WithSession(*this, [&](IIoSession& s) { return s.FlushRead(timeout); });
}

HRESULT CNode::SetBufferSize(int32_t mask, int32_t size) {
  int sessionMask = 0;
  switch (mask) {
    case kVisaReadBuffer:
      sessionMask = kSessionReadBuffer;
      break;
    case kVisaWriteBuffer:
      sessionMask = kSessionWriteBuffer;
      break;
    case kVisaBothBuffers:
      sessionMask = kSessionBothBuffers;
      break;
    default:
      return E_INVALIDARG;
  }
  return WithSession(*this, [&](IIoSession& s) { return s.SetBufferSize(sessionMask, size); });
}

// The members' queries (MemberReply.h) write as the pending-command senders do.
HRESULT orx::SendAsItStands(IIoSession& session, const std::string& command, int32_t timeout) {
  return ::SendAsItStands(session, command, timeout);
}
