#include "framework/member/MemberReply.h"

#include <memory>
#include <string>

#include "framework/error/HResultException.h"
#include "framework/error/MessageTable.h"
#include "framework/member/CallContext.h"
#include "framework/node/Driver.h"
#include "io/engine/FormattedIo.h"
#include "io/engine/StringReader.h"
#include "platform/com/ErrorInfo.h"
#include "platform/os/Text.h"

namespace orx {

namespace {

// "Method <key>" of the call now executing, or "The driver" outside a call.
std::string Caller(CNode& node) {
  const CCallContext* context = nullptr;
  try {
    context = node.GetCallContext();
  } catch (const CHResultException&) {
    context = nullptr;  // no call in progress
  }
  return context ? "Method " + context->GetKey() : std::string("The driver");
}

// UnexpectedResponse (23) with the extra text.
HRESULT ReportUnexpected(CNode& node, const std::string& extra) {
  if (IErrorReporter* reporter = node.GetErrorReporter()) return reporter->ReportUnexpectedResponse(extra);
  return node.ReportErrorWithInfo(kMsgUnexpectedResponse, extra.c_str());
}

// The engine refused the reply without a word: its code (or UnexpectedResponse (23)), with a text that says
// so.
HRESULT ReportUnreadable(CNode& node, HRESULT hr, std::string_view reply, ReplyFault fault) {
  const std::string what =
      Caller(node) + " could not read the instrument's reply " + QuotedReply(reply) + ".";
  if (fault == ReplyFault::Unexpected) return ReportUnexpected(node, what);
  if (IErrorReporter* reporter = node.GetErrorReporter())
    return reporter->ReportHResult(hr, "TorvaneOrx4n: " + what);
  return hr;
}

// UnexpectedResponse (23): the reply ended before the format's last value.
HRESULT ReportCutShort(CNode& node, std::string_view reply) {
  return ReportUnexpected(node, Caller(node) + " received the reply " + QuotedReply(reply) +
                                    ", which ends before its last value.");
}

// UnexpectedResponse (23): the reply goes on after the format's last value.
HRESULT ReportTrailing(CNode& node, std::string_view reply) {
  return ReportUnexpected(node, Caller(node) + " received the reply " + QuotedReply(reply) +
                                    ", which goes on after its last value.");
}

// UnexpectedResponse (23): a number of the reply that the member cannot take
// (E_IO_NUMBER_NOT_TAKEN, E_IO_NUMBER_INCOMPLETE).
HRESULT ReportNumberRefused(CNode& node, HRESULT hr, std::string_view reply) {
  const char* what = hr == E_IO_NUMBER_INCOMPLETE ? ", which holds a number whose exponent has no digits."
                                                  : ", which holds no whole number within range.";
  return ReportUnexpected(node, Caller(node) + " received the reply " + QuotedReply(reply) + what);
}

}  // namespace

bool HasErrorText() {
  com::ComPtr<IErrorInfo> info;
  return com::PeekErrorInfo(info.ReleaseAndGetAddressOf()) == S_OK && info;
}

std::string QuotedReply(std::string_view reply) {
  return os::QuotedText(reply, kMaxQuotedReply);
}

namespace {

// ScanReply with the format as text or parsed: field (reply, or a part of it)
// scanned, reply quoted.
template <class Format>
HRESULT Scan(CNode& node, std::string_view reply, std::string_view field, const Format& format,
             IoArgList& args, ReplyFault fault) {
  // The read succeeded: what the thread holds from before says nothing about the scan.
  (void)SetErrorInfo(0, nullptr);
  // White space after the data never holds a value: a reply such as "5\r" to a query of two values ends
  // before the second one, and "1.5 " is read whole.
  std::string_view data = field;
  while (!data.empty() &&
         (data.back() == ' ' || data.back() == '\t' || data.back() == '\r' || data.back() == '\n'))
    data.remove_suffix(1);
  CStringReader source(data);
  const HRESULT hr = CFormattedIo::VScanf(&source, node.GetDriver(), format, args, ReadRules::Member);
  if (FAILED(hr)) {
    if (hr == E_IO_NUMBER_NOT_TAKEN || hr == E_IO_NUMBER_INCOMPLETE)
      return ReportNumberRefused(node, hr, reply);
    if (hr == E_OUTOFMEMORY || HasErrorText()) return hr;
    return ReportUnreadable(node, hr, reply, fault);
  }
  if (args.Remaining() > 0) return ReportCutShort(node, reply);
  // Only white space may follow the last value: a unit, a further field, the
  // "x10" of "0x10" or a NUL inside a number means the reply was not what
  // the format reads, and handing out the part before it would be a guess.
  if (!source.Rest().empty()) return ReportTrailing(node, reply);
  return S_OK;
}

}  // namespace

HRESULT ScanReply(CNode& node, std::string_view reply, std::string_view format, IoArgList& args,
                  ReplyFault fault) {
  return Scan(node, reply, reply, format, args, fault);
}

HRESULT ScanReply(CNode& node, std::string_view reply, const ParsedReadFormat& format, IoArgList& args,
                  ReplyFault fault) {
  return Scan(node, reply, reply, format, args, fault);
}

HRESULT ScanReplyField(CNode& node, std::string_view reply, std::string_view field, std::string_view format,
                       IoArgList& args, ReplyFault fault) {
  return Scan(node, reply, field, format, args, fault);
}

HRESULT ExplainUnreadReply(CNode& node, HRESULT hr, std::string_view what) {
  if (SUCCEEDED(hr) || hr == E_OUTOFMEMORY || HasErrorText()) return hr;
  IErrorReporter* reporter = node.GetErrorReporter();
  if (!reporter) return hr;
  return reporter->ReportHResult(
      hr, "TorvaneOrx4n: " + Caller(node) + " could not read " + std::string(what) + ".");
}

HRESULT QueryPendingReply(CNode& node, int32_t timeout, IoArgList args) {
  try {
    IIoSession* session = node.GetIoSession();
    if (!session) return node.ReportError(kMsgNotInitialized);
    // The heads serve until the status poll at the end, which may run
    // commands of its own through the stacks: nothing before it pushes or
    // pops, so they are read in place.
    const std::string& command = node.GetCommandStack().Head();
    const CResponseFormatStack& formats = node.GetResponseFormatStack();
    const std::string& format = formats.Head();
    // A row's format is read as it was parsed, one that a hook pushed as text
    // as the cache has it.
    std::shared_ptr<const ParsedReadFormat> pushed;
    const ParsedReadFormat* parsed = formats.HeadParsed();
    if (!parsed) {
      pushed = ParsedReadFormat::Get(format);
      parsed = pushed.get();
    }
    HRESULT hr = S_OK;
    {
      // The reply is framed by the format that reads it: a block only where it reads one.
      ReplyFramingScope framing(*session, ReplyFramingOf(*parsed));
      hr = SendAsItStands(*session, command, timeout);
      if (FAILED(hr)) return hr;
      // Nothing to read: the session's scan of the empty format (no byte read) and its poll.
      if (format.empty()) return session->VScanf(std::string(), args, timeout);
    }
    std::string reply;
    hr = session->ReadStringNoPoll(&reply, timeout);
    if (FAILED(hr)) return hr;
    hr = ScanReply(node, reply, *parsed, args);
    if (FAILED(hr)) return hr;
    hr = session->PollInstrumentErrors();
    return FAILED(hr) ? hr : S_OK;
  } catch (...) {
    return HResultFromCurrentException();
  }
}

HRESULT QueryReply(CNode& node, IIoSession& session, std::string_view writeFormat,
                   std::string_view readFormat, IoArgList args, bool poll, ReplyFault fault) {
  try {
    std::string command;
    CFormattedIo::CCStringWriter sink(&command);
    HRESULT hr = CFormattedIo::VPrintf(&sink, node.GetDriver(), writeFormat, args);
    if (FAILED(hr)) return hr;
    std::string reply;
    hr = session.QueryStringNoPoll(command, &reply, kIoKeepTimeout);
    if (FAILED(hr)) return hr;
    hr = ScanReply(node, reply, readFormat, args, fault);
    if (FAILED(hr) || !poll) return hr;
    hr = session.PollInstrumentErrors();
    return FAILED(hr) ? hr : S_OK;
  } catch (...) {
    return HResultFromCurrentException();
  }
}

HRESULT QueryNumberReply(CNode& node, IIoSession& session, const std::string& command, int32_t* out,
                         int32_t timeout) {
  try {
    std::string reply;
    HRESULT hr = session.QueryStringNoPoll(command, &reply, timeout);
    if (FAILED(hr)) return hr;
    // The caller's value changes only with a reply read whole.
    int32_t value = 0;
    IoArgList args{&value};
    hr = ScanReply(node, reply, kTypedNumberFormat, args);
    if (FAILED(hr)) return hr;
    *out = value;
    hr = session.PollInstrumentErrors();
    return FAILED(hr) ? hr : S_OK;
  } catch (...) {
    return HResultFromCurrentException();
  }
}

}  // namespace orx
