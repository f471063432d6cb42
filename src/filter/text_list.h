// A list of texts stored once, as the bytes it will be printed as.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace core {
class Output;
}  // namespace core

namespace filter {

// Append-only; each entry is kept followed by a line feed, packed into a chain
// of blocks, so the list costs little more than its bytes and prints by
// handing the blocks over as they are. An entry may straddle two blocks.
class TextList {
 public:
  // Adds `text` and a line feed after it.
  void append(std::string_view text) {
    if (text.size() < room_) {
      std::memcpy(tail_, text.data(), text.size());
      tail_[text.size()] = '\n';
      tail_ += text.size() + 1;
      room_ -= text.size() + 1;
    } else {
      appendSlow(text);
    }
  }

  bool empty() const { return blocks_.empty(); }

  // Writes every entry, each with its line feed, in the order appended.
  void writeTo(core::Output& out) const;

 private:
  void appendBytes(const char* data, std::size_t size);
  void appendSlow(std::string_view text);
  void addBlock();

  std::vector<std::unique_ptr<char, void (*)(char*)>> blocks_;  // all full but the last
  char* tail_ = nullptr;                                        // next free byte of the last block
  std::size_t room_ = 0;                                        // free bytes after tail_
};

}  // namespace filter
