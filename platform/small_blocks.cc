#include "platform/small_blocks.h"

#include <cstdint>
#include <cstdlib>

namespace spool {
namespace {

// Each block starts 16 bytes after a header that names its size class, so
// that a block comes back without its size being told.
constexpr std::size_t kHeader = 16;
constexpr std::size_t kGrain = 16;
constexpr std::size_t kClasses = 32;  // blocks of 16 .. 512 bytes
constexpr std::size_t kChunk = 64 * 1024;
constexpr std::uint32_t kFromMalloc = 0xffffffffu;

struct FreeBlock {
  FreeBlock* next;
};

struct Pool {
  FreeBlock* free[kClasses] = {};
  char* chunk = nullptr;  // the unused rest of the last chunk
  std::size_t left = 0;
};

thread_local Pool pool;

void* with_header(char* start, std::uint32_t size_class) {
  *reinterpret_cast<std::uint32_t*>(start) = size_class;
  return start + kHeader;
}

}  // namespace

void* take_block(std::size_t size) noexcept {
  const std::size_t size_class = size == 0 ? 0 : (size - 1) / kGrain;
  if (size_class >= kClasses) {
    if (size > SIZE_MAX - kHeader) {
      return nullptr;
    }
    char* start = static_cast<char*>(std::malloc(size + kHeader));
    return start == nullptr ? nullptr : with_header(start, kFromMalloc);
  }
  Pool& p = pool;
  if (FreeBlock* block = p.free[size_class]) {
    p.free[size_class] = block->next;
    return block;
  }
  const std::size_t bytes = kHeader + (size_class + 1) * kGrain;
  if (p.left < bytes) {
    // What is left of the old chunk is too small for this class; it stays
    // unused rather than being split up.
    char* chunk = static_cast<char*>(std::malloc(kChunk));
    if (chunk == nullptr) {
      return nullptr;
    }
    p.chunk = chunk;
    p.left = kChunk;
  }
  char* start = p.chunk;
  p.chunk += bytes;
  p.left -= bytes;
  return with_header(start, static_cast<std::uint32_t>(size_class));
}

void give_block(void* block) noexcept {
  if (block == nullptr) {
    return;
  }
  char* start = static_cast<char*>(block) - kHeader;
  const std::uint32_t size_class = *reinterpret_cast<std::uint32_t*>(start);
  if (size_class == kFromMalloc) {
    std::free(start);
    return;
  }
  auto* free_block = static_cast<FreeBlock*>(block);
  Pool& p = pool;
  free_block->next = p.free[size_class];
  p.free[size_class] = free_block;
}

}  // namespace spool
