// XDR, record marking and RPC messages of the VXI-11 client.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/visa/OncRpc.h"
#include "platform/visa/Xdr.h"

namespace visa {
namespace {

using Bytes = std::vector<uint8_t>;

// Narrows each int to one byte, for writing expected encodings byte by byte.
Bytes Of(std::initializer_list<int> values) {
  Bytes bytes;
  for (int value : values) bytes.push_back(static_cast<uint8_t>(value));
  return bytes;
}

// Encodes each word through XdrWriter. The Clear test shows this gives four big-endian bytes per
// word.
Bytes Words(std::initializer_list<uint32_t> words) {
  XdrWriter writer;
  for (uint32_t word : words) writer.PutUint32(word);
  return writer.Take();
}

// Takes the first vector by value and appends the second to it.
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// An opaque is a four-byte length followed by the bytes, zero-padded to a multiple of four. For
// example, "abcde" has length 5 and takes 4 + 5 + 3 = 12 bytes. The buffer filled with 0xEE before
// Store checks that the padding is written explicitly and not left to memory. Remaining 0 after
// GetOpaque shows the padding is consumed with the data.
TEST(Vxi11Xdr, OpaqueIsLengthBytesAndZeroPadding) {
  struct Case {
    std::string text;
    Bytes encoded;
  } cases[] = {
      {"", Of({0, 0, 0, 0})},
      {"a", Of({0, 0, 0, 1, 'a', 0, 0, 0})},
      {"abc", Of({0, 0, 0, 3, 'a', 'b', 'c', 0})},
      {"abcd", Of({0, 0, 0, 4, 'a', 'b', 'c', 'd'})},
      {"abcde", Of({0, 0, 0, 5, 'a', 'b', 'c', 'd', 'e', 0, 0, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    XdrWriter writer;
    writer.PutString(c.text);
    EXPECT_EQ(writer.Bytes(), c.encoded);
    // The same after a word, stored over memory that held other bytes.
    const std::span<const uint8_t> text(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size());
    const uint32_t word = 0x01020304;
    const RpcArguments args{{&word, 1}, text};
    Bytes stored(args.Size(), 0xEE);
    args.Store(stored.data());
    EXPECT_EQ(stored, Cat(Of({1, 2, 3, 4}), c.encoded));
    XdrReader reader(c.encoded);
    std::span<const uint8_t> data;
    ASSERT_TRUE(reader.GetOpaque(16, &data));
    EXPECT_EQ(std::string(data.begin(), data.end()), c.text);
    EXPECT_EQ(reader.Remaining(), 0u);
  }
}

// A refused item must leave the reader where it was. The cases are: length 5 with only 4 data
// bytes; 9 bytes where 12 are needed; length 4 over a maximum of 3; a length of 0xFFFFFFFF whose
// padded size would overflow; and a length cut off at 3 bytes.
TEST(Vxi11Xdr, RefusesItemsThatDoNotFitWithoutConsuming) {
  struct Case {
    const char* name;
    Bytes bytes;
    size_t maxLength;
  } cases[] = {
      {"length past the end", Of({0, 0, 0, 5, 'a', 'b', 'c', 'd'}), 16},
      {"padding missing", Of({0, 0, 0, 5, 'a', 'b', 'c', 'd', 'e'}), 16},
      {"length over the maximum", Of({0, 0, 0, 4, 'a', 'b', 'c', 'd'}), 3},
      {"length near 2^32", Of({0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b', 'c', 'd'}), SIZE_MAX},
      {"truncated length", Of({0, 0, 0}), 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XdrReader reader(c.bytes);
    std::span<const uint8_t> data;
    EXPECT_FALSE(reader.GetOpaque(c.maxLength, &data));
    EXPECT_EQ(reader.Remaining(), c.bytes.size());
  }
  // An XDR bool is 0 or 1, so the word 2 is refused without consuming anything.
  const Bytes two = Words({2});
  XdrReader reader(two);
  bool flag = false;
  EXPECT_FALSE(reader.GetBool(&flag));
  EXPECT_EQ(reader.Remaining(), 4u);
}

// Two records, the first in two fragments, the second with an empty last fragment.
const Bytes kStream =
    Cat(Cat(Cat(Of({0, 0, 0, 3, 'a', 'b', 'c'}), Of({0x80, 0, 0, 2, 'd', 'e'})), Of({0, 0, 0, 1, 'f'})),
        Of({0x80, 0, 0, 0}));

// Each fragment header is four bytes: the high bit marks the last fragment and the low 31 bits
// give its length. "abc" plus the last fragment "de" form "abcde"; "f" plus an empty last fragment
// form "f". Every Feed must consume at least one byte, and Record is read only when a record is
// Complete.
TEST(Vxi11RecordMarking, ReassemblesRecordsAtEveryChunkSize) {
  for (size_t chunk = 1; chunk <= kStream.size(); ++chunk) {
    SCOPED_TRACE("chunk " + std::to_string(chunk));
    RpcRecordAssembler assembler(64);
    std::vector<std::string> records;
    for (size_t at = 0; at < kStream.size(); at += chunk) {
      std::span<const uint8_t> input = std::span(kStream).subspan(at, std::min(chunk, kStream.size() - at));
      while (!input.empty()) {
        size_t consumed = 0;
        const auto state = assembler.Feed(input, &consumed);
        ASSERT_NE(state, RpcRecordAssembler::State::TooLarge);
        ASSERT_GT(consumed, 0u);
        input = input.subspan(consumed);
        if (state == RpcRecordAssembler::State::Complete) {
          records.emplace_back(assembler.Record().begin(), assembler.Record().end());
        }
      }
    }
    EXPECT_EQ(records, (std::vector<std::string>{"abcde", "f"}));
  }
}

// With a cap of 10, a record is refused as soon as a header pushes it past the cap, before its
// payload is read. For example, 6 bytes, then a header for 5 more: 6 + 5 = 11 exceeds 10, so
// refusal comes after 4 + 6 + 4 = 14 bytes.
TEST(Vxi11RecordMarking, RefusesRecordsOverTheCapFromTheirHeaders) {
  struct Case {
    const char* name;
    Bytes stream;
    size_t consumedBeforeRefusal;
  } cases[] = {
      {"one huge fragment", Of({0xFF, 0xFF, 0xFF, 0xFF, 'x'}), 4},
      {"non-last fragment near 2^31", Of({0x7F, 0xFF, 0xFF, 0xFF, 'x'}), 4},
      {"fragments adding up past the cap", Cat(Of({0, 0, 0, 6, 1, 2, 3, 4, 5, 6}), Of({0x80, 0, 0, 5, 'x'})),
       14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RpcRecordAssembler assembler(10);
    std::span<const uint8_t> input = c.stream;
    size_t total = 0;
    RpcRecordAssembler::State state = RpcRecordAssembler::State::NeedMore;
    while (!input.empty() && state == RpcRecordAssembler::State::NeedMore) {
      size_t consumed = 0;
      state = assembler.Feed(input, &consumed);
      total += consumed;
      input = input.subspan(consumed);
    }
    EXPECT_EQ(state, RpcRecordAssembler::State::TooLarge);
    EXPECT_EQ(total, c.consumedBeforeRefusal);
  }
}

// The record mark 0x80000000 | 44 marks a single last fragment of 44 bytes: ten header words (40
// bytes) plus 4 argument bytes. The words are the xid, 0 for a call, RPC version 2, program,
// version, procedure, and a null credential and verifier, each flavor 0 with length 0. Encoding
// into a used vector replaces its whole contents, so the result equals a fresh encoding.
TEST(Vxi11RpcMessage, CallRecordCarriesHeaderAuthNoneAndArguments) {
  const Bytes args = Of({1, 2, 3, 4});
  const Bytes expected = Cat(Words({0x80000000u | 44, 0x11223344, 0, 2, 0x0607AF, 1, 12, 0, 0, 0, 0}), args);
  EXPECT_EQ(EncodeRpcCallRecord(0x11223344, 0x0607AF, 1, 12, args), expected);
  // Into a record that a longer call (and then one without arguments) held before.
  Bytes record = Cat(Bytes(100, 0xEE), args);
  EncodeRpcCallRecord(7, 0x0607AF, 1, 23, {}, &record);
  EXPECT_EQ(record, Words({0x80000000u | 40, 7, 0, 2, 0x0607AF, 1, 23, 0, 0, 0, 0}));
  EncodeRpcCallRecord(0x11223344, 0x0607AF, 1, 12, args, &record);
  EXPECT_EQ(record, expected);
}

// A writer cleared and used again writes only the new items; room beyond
// what it keeps is given back.
TEST(Vxi11Xdr, AClearedWriterStartsAfresh) {
  // Clear(1024) keeps the at least 204 bytes of room, since 4 + 200 is under the limit. Clear(16)
  // releases the room entirely, leaving capacity 0. The opaque's padding comes out as zero even
  // though the reused memory held 0xAB.
  XdrWriter writer;
  writer.PutOpaque(Bytes(200, 0xAB));
  writer.Clear(1024);
  EXPECT_GE(writer.Bytes().capacity(), 204u);
  writer.PutUint32(0x01020304);
  EXPECT_EQ(writer.Bytes(), Of({1, 2, 3, 4}));
  writer.PutOpaque(Of({9}));  // its padding is zero, whatever the room held
  EXPECT_EQ(writer.Bytes(), Of({1, 2, 3, 4, 0, 0, 0, 1, 9, 0, 0, 0}));
  writer.Clear(16);
  EXPECT_EQ(writer.Bytes().capacity(), 0u);
  writer.PutInt32(-2);
  EXPECT_EQ(writer.Bytes(), Of({0xFF, 0xFF, 0xFF, 0xFE}));
}

// Each reply starts with xid 9 and 1 for a reply. Next comes 0 for accepted or 1 for denied. An
// accepted reply then carries a verifier (flavor, length, body) and an accept status; a denied one
// carries a reject reason and its details. A verifier body of 404 bytes exceeds the 400-byte limit
// and makes the reply malformed.
TEST(Vxi11RpcMessage, DecodesRepliesAndRefusals) {
  struct Case {
    const char* name;
    Bytes record;
    RpcReply::Kind kind;
    const char* error;
  } cases[] = {
      {"success", Words({9, 1, 0, 0, 0, 0, 0xAB}), RpcReply::Kind::Success, ""},
      {"success with a verifier body", Cat(Words({9, 1, 0, 1, 4}), Words({0xDEAD, 0, 0xAB})),
       RpcReply::Kind::Success, ""},
      {"program unavailable", Words({9, 1, 0, 0, 0, 1}), RpcReply::Kind::Refused,
       "the server refused the call: program unavailable"},
      {"version mismatch", Words({9, 1, 0, 0, 0, 2, 1, 1}), RpcReply::Kind::Refused,
       "the server refused the call: program version mismatch"},
      {"garbage arguments", Words({9, 1, 0, 0, 0, 4}), RpcReply::Kind::Refused,
       "the server refused the call: garbage arguments"},
      {"RPC mismatch", Words({9, 1, 1, 0, 2, 2}), RpcReply::Kind::Refused,
       "the server refused the call: RPC version mismatch"},
      {"authentication", Words({9, 1, 1, 1, 5}), RpcReply::Kind::Refused,
       "the server refused the call: authentication error 5"},
      {"a call, not a reply", Words({9, 0, 2}), RpcReply::Kind::Malformed, "not an RPC reply"},
      {"unknown accept status", Words({9, 1, 0, 0, 0, 6}), RpcReply::Kind::Malformed,
       "an RPC reply of unknown accept status"},
      {"verifier body over 400 bytes", Words({9, 1, 0, 0, 404}), RpcReply::Kind::Malformed,
       "a malformed RPC reply header"},
      {"truncated", Words({9, 1}), RpcReply::Kind::Malformed, "a truncated RPC reply"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RpcReply reply = DecodeRpcReply(c.record);
    EXPECT_TRUE(reply.hasXid);
    EXPECT_EQ(reply.xid, 9u);
    EXPECT_EQ(reply.kind, c.kind);
    EXPECT_EQ(reply.error, c.error);
    if (c.kind == RpcReply::Kind::Success) {
      EXPECT_EQ(Bytes(reply.results.begin(), reply.results.end()), Words({0xAB}));
    }
  }
  // Three bytes cannot hold the four-byte xid, so no xid is reported.
  EXPECT_FALSE(DecodeRpcReply(Of({0, 0, 9})).hasXid);
}

}  // namespace
}  // namespace visa
