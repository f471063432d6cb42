#include "text_list.h"

#include <algorithm>

#include "output.h"

namespace verdict {

namespace {
// Small reports stay small; large ones get blocks big enough that the
// allocator maps them lazily and the bookkeeping per byte vanishes.
constexpr std::size_t kFirstBlock = 4 * 1024;
constexpr std::size_t kDoublings = 8;  // up to 1 MiB

std::size_t blockCapacity(std::size_t index) { return kFirstBlock << std::min(index, kDoublings); }
}  // namespace

void TextList::writeTo(Output& out) const {
  for (std::size_t i = 0; i < blocks_.size(); ++i) {
    std::size_t used = blockCapacity(i) - (i + 1 == blocks_.size() ? room_ : 0);
    out.put(std::string_view(blocks_[i].get(), used));
  }
}

void TextList::appendSlow(std::string_view text) {
  appendBytes(text.data(), text.size());
  appendBytes("\n", 1);
}

void TextList::appendBytes(const char* data, std::size_t size) {
  while (size > 0) {
    if (room_ == 0) addBlock();
    std::size_t n = std::min(size, room_);
    std::memcpy(tail_, data, n);
    tail_ += n;
    room_ -= n;
    data += n;
    size -= n;
  }
}

void TextList::addBlock() {
  room_ = blockCapacity(blocks_.size());
  // Default-initialised on purpose: pages are touched only as they fill.
  blocks_.emplace_back(new char[room_]);
  tail_ = blocks_.back().get();
}

}  // namespace verdict
