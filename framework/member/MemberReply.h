// How a driver member reads the reply to its query: the generic query hooks
// (DefaultHooks.h) and the own hooks that scan a reply with a read format.
//
// The reply is read whole from the session (bounded as every string read
// is), then scanned from memory by the formatted read engine, so that a
// failure can quote it. The rules, the same for every member:
//
//   read whole      every conversion of the format that is not suppressed ran
//                   and only white space (blanks, tabs, CR, LF) is left: S_OK;
//   goes on         anything else is left after the last conversion (a field
//                   more than the format reads, a unit, the "x10" of "0x10",
//                   a NUL inside a number): UnexpectedResponse (23) naming the
//                   reply; the values stay as they were;
//   cut short       the reply ended (white space after its data does not
//                   count) before such a conversion: UnexpectedResponse (23)
//                   (unexpected response) naming the reply; the values the
//                   member hands out stay as they were;
//   not readable    the engine refused the reply (a number it cannot read,
//                   a literal that does not match) and said nothing: its code
//                   stays (UnexpectedResponse (23) instead for a member that has always
//                   answered so, ReplyFault::Unexpected), with a text that
//                   quotes the reply. A failure that comes with a text of its
//                   own (a keyword outside an enum's table) passes unchanged;
//   number refused  a number the format reads but cannot take (ReadRules::Member:
//                   "7.5" or "9.91E+37" for "%d", an exponent without
//                   digits as in "7.25e"): UnexpectedResponse (23) naming the
//                   reply; the values stay as they were.
//
// The engine reads under ReadRules::Member: a plain "%d" takes an integer in
// any decimal form ("+7.000000E+00" is 7), and the byte that ends a list is
// left for the rules above to judge.
//
// The instrument-status poll, where a member polls, follows a reply that was
// read whole. The formatted I/O operations of the session itself (Scanf,
// Queryf and their relatives) keep the engine's own statuses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/node/Node.h"
#include "io/engine/IoArgs.h"
#include "io/engine/IoInterfaces.h"
#include "io/engine/ParsedFormat.h"
#include "platform/os/HotPath.h"

namespace orx {

// The most bytes of an error text that a quoted reply takes, its quotes included.
inline constexpr std::size_t kMaxQuotedReply = 64;

// The reply between single quotes as an error text shows it (os::QuotedText),
// at most kMaxQuotedReply bytes.
std::string QuotedReply(std::string_view reply);

// What a reply the engine cannot read fails with: the engine's code, or
// UnexpectedResponse (23).
enum class ReplyFault : uint8_t { EngineCode, Unexpected };

// Scans a reply already read whole with format into the out-pointers of args,
// under the rules above.
[[nodiscard]] HRESULT ScanReply(CNode& node, std::string_view reply, std::string_view format, IoArgList& args,
                                ReplyFault fault = ReplyFault::EngineCode);
// The same with the format parsed already.
ORX_HOT_PATH [[nodiscard]] HRESULT ScanReply(CNode& node, std::string_view reply,
                                             const ParsedReadFormat& format, IoArgList& args,
                                             ReplyFault fault = ReplyFault::EngineCode);
// The same for field, a part of reply that holds the values the format reads;
// a failure's text quotes the whole reply.
[[nodiscard]] HRESULT ScanReplyField(CNode& node, std::string_view reply, std::string_view field,
                                     std::string_view format, IoArgList& args,
                                     ReplyFault fault = ReplyFault::EngineCode);

// The exchange of DefaultQueryHook and DefaultQueryMinMaxHook: the command at
// the head of the node's command stack written as it stands (as
// CNode::QueryPendingCommand writes it), its reply read whole and scanned with
// the response format at the head of the format stack into args, then the
// status poll. timeout serves each step (kIoKeepTimeout: the session's).
ORX_HOT_PATH [[nodiscard]] HRESULT QueryPendingReply(CNode& node, int32_t timeout, IoArgList args);

// The exchange of an own hook: writeFormat formatted with the values at the
// front of args (the driver's keyword tables for enums) and written as one
// message, its reply read whole and scanned with readFormat into the rest of
// args; with poll, the status poll follows. One timeout bounds the query.
[[nodiscard]] HRESULT QueryReply(CNode& node, IIoSession& session, std::string_view writeFormat,
                                 std::string_view readFormat, IoArgList args, bool poll,
                                 ReplyFault fault = ReplyFault::EngineCode);

// Whether the thread holds error information (what a failure reported).
bool HasErrorText();

// The format of the driver's own number reads: one number in NR1, NR2 or NR3
// form, range-checked, then truncated toward zero.
inline constexpr std::string_view kTypedNumberFormat = "%@3d";

// One integer read from the reply to command, which is written as it stands:
// the reply read whole within timeout (kIoKeepTimeout: the session's) and
// scanned with kTypedNumberFormat under the rules above (a reply that holds no
// number fails with the engine's code and a text that quotes it; a value out
// of range or anything but white space after the number with
// UnexpectedResponse (23)), then the status poll. The reset, disable, self
// test and the data removal's point count read their numbers with it.
[[nodiscard]] HRESULT QueryNumberReply(CNode& node, IIoSession& session, const std::string& command,
                                       int32_t* out, int32_t timeout);

// hr, after a text for a failure that came without one: "TorvaneOrx4n:
// Method <key> could not read <what>." (a read the engine refused on the
// session itself, such as a binary block, whose bytes cannot be quoted).
[[nodiscard]] HRESULT ExplainUnreadReply(CNode& node, HRESULT hr, std::string_view what);

// Sends a command that is already formatted as it stands (NodeIo.cpp): a
// stale reply dropped first, each line feed completing a message there, and
// the last piece completed too.
ORX_HOT_PATH [[nodiscard]] HRESULT SendAsItStands(IIoSession& session, const std::string& command,
                                                  int32_t timeout);

}  // namespace orx
