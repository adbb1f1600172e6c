/*
 * Replaces the global operator new and delete with versions built on malloc, counting calls in
 * thread-local variables while the calling thread is armed. The ordinary forms meet in Allocate
 * and are released by free; the over-aligned ones meet in AllocateAligned and need FreeAligned,
 * since the pointer they return is not the start of the malloc block. Arming resets the count, so
 * armed stretches do not nest.
 */
#include "KovAllocCounter.h"

#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

// Constant-initialised thread-locals: safe to touch from operator new at any
// point of a thread's life, including before main and in thread start-up.
thread_local bool t_armed = false;
thread_local uint64_t t_count = 0;

void* Allocate(std::size_t size)
{
    // Counts the attempt, even if malloc then fails.
    if (t_armed) {
        ++t_count;
    }
    // malloc(0) may return null, which the throwing forms would take for a lack of memory; one
    // byte avoids that.
    return std::malloc(size == 0 ? 1 : size);
}

// Over-allocates with malloc and keeps the block's start just below the aligned
// pointer: portable (the Windows C runtime has no aligned_alloc, and its
// _aligned_malloc blocks cannot go to free).
void* AllocateAligned(std::size_t size, std::align_val_t align)
{
    if (t_armed) {
        ++t_count;
    }
    // At least a pointer's alignment, so that the slot written just below the result is itself
    // aligned.
    const std::size_t a =
        static_cast<std::size_t>(align) < sizeof(void*) ? sizeof(void*) : static_cast<std::size_t>(align);
    const std::size_t extra = a + sizeof(void*);
    // Without this check the sum could wrap round and malloc return a block far too small.
    if (size > SIZE_MAX - extra) {
        return nullptr;
    }
    void* raw = std::malloc(size + extra);
    if (raw == nullptr) {
        return nullptr;
    }
    // Leaves room for the saved pointer, then rounds up to the alignment: with 8-byte pointers, a
    // = 32 and raw at 1008, start is 1016 and the result 1024, with raw stored at 1016.
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(raw) + sizeof(void*);
    void** aligned = reinterpret_cast<void**>((start + a - 1) / a * a);
    aligned[-1] = raw;
    return aligned;
}

void FreeAligned(void* p)
{
    if (p != nullptr) {
        std::free(static_cast<void**>(p)[-1]);
    }
}

}  // namespace

void KovAllocArm()
{
    t_count = 0;
    t_armed = true;
}

uint64_t KovAllocDisarm()
{
    t_armed = false;
    return t_count;
}

void* operator new(std::size_t size)
{
    void* p = Allocate(size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

void* operator new[](std::size_t size)
{
    // Goes through the single-object form, which does the counting, so an array counts once.
    return operator new(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return Allocate(size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return Allocate(size);
}

void* operator new(std::size_t size, std::align_val_t align)
{
    void* p = AllocateAligned(size, align);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

void* operator new[](std::size_t size, std::align_val_t align)
{
    return operator new(size, align);
}

void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept
{
    return AllocateAligned(size, align);
}

void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept
{
    return AllocateAligned(size, align);
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::align_val_t) noexcept
{
    FreeAligned(p);
}

void operator delete[](void* p, std::align_val_t) noexcept
{
    FreeAligned(p);
}

void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    FreeAligned(p);
}

void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    FreeAligned(p);
}

void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    FreeAligned(p);
}

void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    FreeAligned(p);
}
