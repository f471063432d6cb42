#include "filter/text_list.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "core/output.h"

namespace filter {

namespace {
// Small reports stay small; large ones get blocks of one huge page, which the
// kernel fills with one page fault where 4 KiB pages would take 512, and
// first-touch faults are most of the cost of keeping a large list.
constexpr std::size_t kFirstBlock = 4 * 1024;
constexpr std::size_t kDoublings = 9;  // up to 2 MiB
constexpr std::size_t kHugePage = kFirstBlock << kDoublings;
constexpr std::size_t kPage = 4 * 1024;  // mmap(2) aligns to at least this

std::size_t blockCapacity(std::size_t index) { return kFirstBlock << std::min(index, kDoublings); }

void releaseBlock(char* block) { std::free(block); }
void releaseHugeBlock(char* block) { munmap(block, kHugePage); }

// One huge page's worth of address space, aligned to it. aligned_alloc()
// would reserve twice that and keep the slack mapped, which halves what fits
// under `ulimit -v`; so map it here and give back the unaligned ends.
void* mapHugeBlock() {
  auto map = [](std::size_t size) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<char*>(p);
  };
  // Newer kernels align mappings of this size by themselves.
  char* block = map(kHugePage);
  if (block == nullptr || reinterpret_cast<std::uintptr_t>(block) % kHugePage == 0) return block;
  munmap(block, kHugePage);
  std::size_t span = 2 * kHugePage - kPage;
  char* start = map(span);
  if (start == nullptr) return nullptr;
  std::uintptr_t misalignment = reinterpret_cast<std::uintptr_t>(start) % kHugePage;
  std::size_t head = misalignment == 0 ? 0 : kHugePage - misalignment;
  if (head > 0) munmap(start, head);
  if (span - head > kHugePage) munmap(start + head + kHugePage, span - head - kHugePage);
  return start + head;
}

// Fails as operator new does: the new-handler decides.
char* allocateBlock(std::size_t size) {
  void* block;
  while ((block = size == kHugePage ? mapHugeBlock() : std::malloc(size)) == nullptr) {
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
  // Only a hint: without transparent huge pages the block works the same.
  if (size == kHugePage) madvise(block, size, MADV_HUGEPAGE);
  return static_cast<char*>(block);
}
}  // namespace

void TextList::writeTo(core::Output& out) const {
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
  blocks_.emplace_back(allocateBlock(room_), room_ == kHugePage ? releaseHugeBlock : releaseBlock);
  tail_ = blocks_.back().get();
}

}  // namespace filter
