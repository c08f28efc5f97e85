#pragma once

// Memory for the many small, short-lived objects of a run (path and name
// strings above all): blocks of a few sizes, each size kept on a free list
// of its own, so that taking and giving back a block costs a few
// instructions instead of a general allocator's search. Larger requests go
// to malloc. Memory given back stays with the pool of the thread that
// takes it next; a pool never shrinks, so the peak memory is that of the
// most blocks alive at once.

#include <cstddef>

namespace spool {

/// A block of at least `size` bytes, aligned for any object new may make
/// there (16 bytes); nullptr when the system has no memory left.
void* take_block(std::size_t size) noexcept;
/// Gives back a block take_block() handed out (nullptr is ignored).
void give_block(void* block) noexcept;

}  // namespace spool
