#include "text_list.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <new>

#include "output.h"

namespace verdict {

namespace {
// Small reports stay small; large ones get blocks of one huge page, which the
// kernel fills with one page fault where 4 KiB pages would take 512, and
// first-touch faults are most of the cost of keeping a large list.
constexpr std::size_t kFirstBlock = 4 * 1024;
constexpr std::size_t kDoublings = 9;  // up to 2 MiB
constexpr std::size_t kHugePage = kFirstBlock << kDoublings;

std::size_t blockCapacity(std::size_t index) { return kFirstBlock << std::min(index, kDoublings); }

void releaseBlock(char* block) { std::free(block); }

// Fails as operator new does: the new-handler decides.
char* allocateBlock(std::size_t size) {
  void* block;
  while ((block = size == kHugePage ? std::aligned_alloc(kHugePage, size) : std::malloc(size)) ==
         nullptr) {
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
  // Only a hint: without transparent huge pages the block works the same.
  if (size == kHugePage) madvise(block, size, MADV_HUGEPAGE);
  return static_cast<char*>(block);
}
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
  // Left uninitialised on purpose: pages are touched only as they fill.
  blocks_.emplace_back(allocateBlock(room_), releaseBlock);
  tail_ = blocks_.back().get();
}

}  // namespace verdict
