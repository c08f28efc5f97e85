// The programs' operator new and delete: small blocks from the pools of
// platform/small_blocks.h. Linked into the programs only (not into the
// tests, nor into a sanitizer build, whose own allocator must see every
// block to find misuse).

#include <new>

#include "platform/small_blocks.h"

namespace {

void* take_or_throw(std::size_t size) {
  while (true) {
    if (void* block = spool::take_block(size)) {
      return block;
    }
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) {
      throw std::bad_alloc();
    }
    handler();
  }
}

void* take_or_null(std::size_t size) noexcept {
  try {
    return take_or_throw(size);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

void* operator new(std::size_t size) {
  return take_or_throw(size);
}
void* operator new[](std::size_t size) {
  return take_or_throw(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return take_or_null(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return take_or_null(size);
}
void operator delete(void* block) noexcept {
  spool::give_block(block);
}
void operator delete[](void* block) noexcept {
  spool::give_block(block);
}
void operator delete(void* block, std::size_t) noexcept {
  spool::give_block(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  spool::give_block(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
  spool::give_block(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  spool::give_block(block);
}
