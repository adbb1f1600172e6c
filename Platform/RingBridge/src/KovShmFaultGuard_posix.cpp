// The SIGBUS guard of shared mappings. The table and the record of the handler
// to chain to are lock-free because the signal handler reads them: only
// atomics, no allocation, no lock in the handler. Whatever the handler may
// read is allocated outside it and never freed.
#include "KovShmFaultGuard.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <new>

namespace {

// A slot's state word: a sequence number times 4 plus the state. Every change
// of the slot advances the sequence, so the handler can tell that the base and
// length it read belong together.
constexpr std::uint64_t kFree = 0;
constexpr std::uint64_t kBusy = 1;  // claimed; its fields are being written
constexpr std::uint64_t kLive = 2;  // guards [base, base + length)
constexpr std::uint64_t kStateMask = 3;
constexpr std::uint64_t kSequenceStep = 4;

struct Slot {
    std::atomic<std::uint64_t> word{kFree};  // Register/Unregister write it; the handler reads it
    std::atomic<std::uintptr_t> base{0};     // written while kBusy; read by the handler when kLive
    std::atomic<std::size_t> length{0};      // written while kBusy; read by the handler when kLive
    std::atomic<bool> broken{false};         // set by the handler, read by Broken(); reset while kBusy
};

struct Chunk {
    Slot slots[KovShmFaultGuard::kChunkSlots];
};

static_assert(std::atomic<std::uint64_t>::is_always_lock_free && std::atomic<std::uintptr_t>::is_always_lock_free &&
                  std::atomic<std::size_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
                  std::atomic<Chunk*>::is_always_lock_free,
              "the signal handler may only use lock-free atomics");

// The chunks, filled from index 0 without gaps. Each is published once
// (release, under g_growMutex) and never freed, so the handler and every
// other reader walk them without a lock until the first null.
std::atomic<Chunk*> g_chunks[KovShmFaultGuard::kMaxChunks];
std::mutex g_growMutex;  // serialises the growth of g_chunks

// The handler that faults outside our mappings go to: an immutable record,
// allocated outside the handler and never freed. Republished (release) under
// g_installMutex when another handler is found in place of ours; the handler
// swaps in g_defaultAction when it delivers to a one-shot (SA_RESETHAND) one.
const struct sigaction g_defaultAction = {};  // SIG_DFL, empty mask
std::atomic<const struct sigaction*> g_chain{&g_defaultAction};

// Every record ever published, newest first, so that all stay owned.
struct ChainRecord {
    struct sigaction action;
    ChainRecord* older;
};

std::mutex g_installMutex;               // serialises the checks and (re)installs of our handler
ChainRecord* g_records = nullptr;        // guarded by g_installMutex
bool g_everInstalled = false;            // guarded by g_installMutex
std::atomic<unsigned> g_restores{0};     // counted under g_installMutex; taken by any thread
std::atomic<std::size_t> g_pageSize{0};  // written once before our handler is first installed

void OnBusError(int sig, siginfo_t* info, void* context);

bool IsOurs(const struct sigaction& action)
{
    return (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == OnBusError;
}

bool IsDefaultOrIgnored(const struct sigaction& action)
{
    return (action.sa_flags & SA_SIGINFO) == 0 && (action.sa_handler == SIG_DFL || action.sa_handler == SIG_IGN);
}

// The kernel's default action for a signal that reached us: restore it and
// raise again. The signal is blocked while we run, so it is delivered, and
// ends the process, when we return.
void TakeDefaultAction(int sig)
{
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    raise(sig);
}

// Calls the handler of `chained` with the mask the kernel would have given it:
// the interrupted code's mask, plus its sa_mask, plus the signal itself unless
// SA_NODEFER; our own mask is back when it returns.
void CallChained(const struct sigaction& chained, int sig, siginfo_t* info, void* context)
{
    sigset_t mask;
    if (context != nullptr) {
        mask = static_cast<ucontext_t*>(context)->uc_sigmask;
    } else {
        pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    }
    for (int s = 1; s < NSIG; ++s) {
        if (sigismember(&chained.sa_mask, s) == 1) {
            sigaddset(&mask, s);
        }
    }
    if ((chained.sa_flags & SA_NODEFER) != 0) {
        sigdelset(&mask, sig);
    } else {
        sigaddset(&mask, sig);
    }
    sigset_t ours;
    pthread_sigmask(SIG_SETMASK, &mask, &ours);
    if ((chained.sa_flags & SA_SIGINFO) != 0) {
        chained.sa_sigaction(sig, info, context);
    } else {
        chained.sa_handler(sig);
    }
    pthread_sigmask(SIG_SETMASK, &ours, nullptr);
}

// Hands a fault that is not ours to the handler we chain to, as the kernel
// would have delivered it had that handler been installed.
void ChainToPrevious(int sig, siginfo_t* info, void* context)
{
    const struct sigaction* chained = g_chain.load(std::memory_order_acquire);
    // A one-shot handler is reset to the default by its first delivery; the
    // exchange makes that delivery one, however many threads fault at once.
    while ((chained->sa_flags & SA_RESETHAND) != 0 && !IsDefaultOrIgnored(*chained) &&
           !g_chain.compare_exchange_weak(chained, &g_defaultAction, std::memory_order_acq_rel,
                                          std::memory_order_acquire)) {
    }
    if ((chained->sa_flags & SA_SIGINFO) != 0) {
        if (chained->sa_sigaction != nullptr) {
            CallChained(*chained, sig, info, context);
        }
        return;
    }
    if (chained->sa_handler == SIG_IGN) {
        // An ignored SIGBUS that somebody sent stays ignored. A real fault cannot
        // be ignored (returning would fault again forever); the kernel itself
        // applies the default action to it, so do we.
        if (info != nullptr && info->si_code <= 0) {
            return;
        }
    } else if (chained->sa_handler != SIG_DFL) {
        CallChained(*chained, sig, info, context);
        return;
    }
    TakeDefaultAction(sig);
}

// Replaces the mapping that holds `addr` with private zero pages; false when no
// registered mapping holds it.
bool Absorb(std::uintptr_t addr)
{
    for (std::atomic<Chunk*>& entry : g_chunks) {
        Chunk* chunk = entry.load(std::memory_order_acquire);
        if (chunk == nullptr) {
            return false;
        }
        for (Slot& slot : chunk->slots) {
            const std::uint64_t word = slot.word.load(std::memory_order_acquire);
            if ((word & kStateMask) != kLive) {
                continue;
            }
            // Acquire loads: the second load of the word cannot move before them.
            const std::uintptr_t base = slot.base.load(std::memory_order_acquire);
            const std::size_t length = slot.length.load(std::memory_order_acquire);
            if (slot.word.load(std::memory_order_relaxed) != word) {
                continue;  // changed while we read it: not the mapping being accessed
            }
            if (addr < base || addr - base >= length) {
                continue;
            }
            // Several threads may fault on one mapping at once; each replaces it
            // again, which is harmless: a broken mapping's contents do not count.
            void* fresh = mmap(reinterpret_cast<void*>(base), length, PROT_READ | PROT_WRITE,
                               MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (fresh == MAP_FAILED) {
                return false;
            }
            slot.broken.store(true, std::memory_order_release);
            return true;
        }
    }
    return false;
}

void OnBusError(int sig, siginfo_t* info, void* context)
{
    const int savedErrno = errno;
    if (info == nullptr || info->si_code <= 0 || !Absorb(reinterpret_cast<std::uintptr_t>(info->si_addr))) {
        ChainToPrevious(sig, info, context);
    }
    errno = savedErrno;
}

// Makes `action` the handler we chain to. Under g_installMutex.
bool PublishChainLocked(const struct sigaction& action)
{
    auto* record = new (std::nothrow) ChainRecord{action, g_records};
    if (record == nullptr) {
        return false;
    }
    g_records = record;
    g_chain.store(&record->action, std::memory_order_release);
    return true;
}

// Makes sure our handler is the installed one. Another handler found in its
// place becomes the one we chain to (published before ours is back, so a
// foreign fault in between still finds it). Under g_installMutex.
bool EnsureInstalledLocked()
{
    struct sigaction current = {};
    if (sigaction(SIGBUS, nullptr, &current) != 0) {
        return false;
    }
    if (IsOurs(current)) {
        return true;
    }
    if (g_pageSize.load(std::memory_order_relaxed) == 0) {
        const long page = sysconf(_SC_PAGESIZE);
        g_pageSize.store(page > 0 ? static_cast<std::size_t>(page) : 4096, std::memory_order_relaxed);
    }
    if (!PublishChainLocked(current)) {
        return false;
    }
    struct sigaction action = {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    struct sigaction replaced = {};
    if (sigaction(SIGBUS, &action, &replaced) != 0) {
        return false;
    }
    if (!IsOurs(replaced) &&
        ((replaced.sa_flags & SA_SIGINFO) != (current.sa_flags & SA_SIGINFO) ||
         replaced.sa_sigaction != current.sa_sigaction || replaced.sa_handler != current.sa_handler)) {
        // Changed again between the two calls: the one we displaced is the one to chain to.
        PublishChainLocked(replaced);
    }
    if (g_everInstalled) {
        g_restores.fetch_add(1, std::memory_order_relaxed);
    }
    g_everInstalled = true;
    return true;
}

Slot* SlotOf(int index)
{
    if (index < 0 || index >= KovShmFaultGuard::kChunkSlots * KovShmFaultGuard::kMaxChunks) {
        return nullptr;
    }
    Chunk* chunk = g_chunks[index / KovShmFaultGuard::kChunkSlots].load(std::memory_order_acquire);
    return chunk == nullptr ? nullptr : &chunk->slots[index % KovShmFaultGuard::kChunkSlots];
}

// Claims a free slot of the published chunks for [base, base + whole); -1 when none is free.
int Claim(std::uintptr_t base, std::size_t whole)
{
    for (int c = 0; c < KovShmFaultGuard::kMaxChunks; ++c) {
        Chunk* chunk = g_chunks[c].load(std::memory_order_acquire);
        if (chunk == nullptr) {
            return -1;
        }
        for (int i = 0; i < KovShmFaultGuard::kChunkSlots; ++i) {
            Slot& slot = chunk->slots[i];
            std::uint64_t word = slot.word.load(std::memory_order_relaxed);
            if ((word & kStateMask) != kFree ||
                !slot.word.compare_exchange_strong(word, word + kSequenceStep + kBusy, std::memory_order_acq_rel)) {
                continue;
            }
            slot.base.store(base, std::memory_order_relaxed);
            slot.length.store(whole, std::memory_order_relaxed);
            slot.broken.store(false, std::memory_order_relaxed);
            slot.word.store(word + 2 * kSequenceStep + kLive, std::memory_order_release);
            return c * KovShmFaultGuard::kChunkSlots + i;
        }
    }
    return -1;
}

// Publishes one more chunk, unless another thread did since `seen` chunks
// were there; false when the table is at its limit or memory ran out.
bool Grow(int seen)
{
    std::lock_guard<std::mutex> lock(g_growMutex);
    int used = 0;
    while (used < KovShmFaultGuard::kMaxChunks && g_chunks[used].load(std::memory_order_relaxed) != nullptr) {
        ++used;
    }
    if (used > seen) {
        return true;
    }
    if (used == KovShmFaultGuard::kMaxChunks) {
        return false;
    }
    Chunk* chunk = new (std::nothrow) Chunk;
    if (chunk == nullptr) {
        return false;
    }
    g_chunks[used].store(chunk, std::memory_order_release);
    return true;
}

int PublishedChunks()
{
    int used = 0;
    while (used < KovShmFaultGuard::kMaxChunks && g_chunks[used].load(std::memory_order_acquire) != nullptr) {
        ++used;
    }
    return used;
}

}  // namespace

int KovShmFaultGuard::Register(void* base, std::size_t length)
{
    if (base == nullptr || length == 0) {
        return -1;
    }
    {
        std::lock_guard<std::mutex> lock(g_installMutex);
        if (!EnsureInstalledLocked()) {
            return -1;
        }
    }
    // The whole pages: the replacement must cover every byte the mapping spans.
    const std::size_t page = g_pageSize.load(std::memory_order_relaxed);
    const std::size_t whole = (length + page - 1) / page * page;
    for (;;) {
        const int seen = PublishedChunks();
        const int slot = Claim(reinterpret_cast<std::uintptr_t>(base), whole);
        if (slot >= 0) {
            return slot;
        }
        if (!Grow(seen)) {
            return -1;
        }
    }
}

void KovShmFaultGuard::Unregister(int slot)
{
    Slot* s = SlotOf(slot);
    if (s == nullptr) {
        return;
    }
    const std::uint64_t word = s->word.load(std::memory_order_relaxed);
    const std::uint64_t sequence = word & ~kStateMask;
    // An exchange, so that the fields' clearing below cannot be seen before the busy state.
    s->word.exchange(sequence + kSequenceStep + kBusy, std::memory_order_acq_rel);
    s->base.store(0, std::memory_order_relaxed);
    s->length.store(0, std::memory_order_relaxed);
    s->word.store(sequence + 2 * kSequenceStep + kFree, std::memory_order_release);
}

bool KovShmFaultGuard::Broken(int slot)
{
    const Slot* s = SlotOf(slot);
    return s != nullptr && s->broken.load(std::memory_order_acquire);
}

unsigned KovShmFaultGuard::TakeRestores()
{
    return g_restores.exchange(0, std::memory_order_relaxed);
}
