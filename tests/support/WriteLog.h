// What a fake transport's log of writes adds up to. A write call is any
// struct with `bytes` (std::string) and `end` (the write set END).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace orxtest {

// Every byte written, in order.
template <class WriteCall>
std::string AllBytes(const std::vector<WriteCall>& writes) {
  std::string all;
  for (const WriteCall& w : writes) all += w.bytes;
  return all;
}

// The messages written, each ending with a write that set END; bytes after
// the last such write are not a message yet.
template <class WriteCall>
std::vector<std::string> EndedMessages(const std::vector<WriteCall>& writes) {
  std::vector<std::string> messages;
  std::string current;
  for (const WriteCall& w : writes) {
    current += w.bytes;
    if (w.end) messages.push_back(std::exchange(current, {}));
  }
  return messages;
}

}  // namespace orxtest
