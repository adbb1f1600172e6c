// The SIGBUS guard of shared mappings. The table is lock-free because the
// signal handler reads it: only atomics, no allocation, no lock in the handler.
#include "KovShmFaultGuard.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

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

static_assert(std::atomic<std::uint64_t>::is_always_lock_free && std::atomic<std::uintptr_t>::is_always_lock_free &&
                  std::atomic<std::size_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal handler may only use lock-free atomics");

Slot g_slots[KovShmFaultGuard::kSlots];

// The handler that was installed before ours: written once under g_installOnce
// before our handler is installed, read only by our handler afterwards.
struct sigaction g_previous;
std::once_flag g_installOnce;
bool g_installed = false;       // written once under g_installOnce
std::size_t g_pageSize = 4096;  // written once under g_installOnce, before the handler exists

// Hands a fault that is not ours to the handler installed before ours.
void ChainToPrevious(int sig, siginfo_t* info, void* context)
{
    if ((g_previous.sa_flags & SA_SIGINFO) != 0) {
        if (g_previous.sa_sigaction != nullptr) {
            g_previous.sa_sigaction(sig, info, context);
        }
        return;
    }
    if (g_previous.sa_handler == SIG_IGN) {
        // An ignored SIGBUS that somebody sent stays ignored. A real fault cannot
        // be ignored (returning would fault again forever); the kernel itself
        // applies the default action to it, so do we.
        if (info != nullptr && info->si_code <= 0) {
            return;
        }
    } else if (g_previous.sa_handler != SIG_DFL) {
        g_previous.sa_handler(sig);
        return;
    }
    // The default action: restore it and raise again. The signal is blocked
    // while we run, so it is delivered, and ends the process, when we return.
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    raise(sig);
}

// Replaces the mapping that holds `addr` with private zero pages; false when no
// registered mapping holds it.
bool Absorb(std::uintptr_t addr)
{
    for (Slot& slot : g_slots) {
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
        // again, which is harmless: a broken mapping's contents no longer count.
        void* fresh = mmap(reinterpret_cast<void*>(base), length, PROT_READ | PROT_WRITE,
                           MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (fresh == MAP_FAILED) {
            return false;
        }
        slot.broken.store(true, std::memory_order_release);
        return true;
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

void Install()
{
    const long page = sysconf(_SC_PAGESIZE);
    if (page > 0) {
        g_pageSize = static_cast<std::size_t>(page);
    }
    struct sigaction action = {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    // The previous handler is read first, so that it is known before ours can run.
    struct sigaction replaced = {};
    g_installed = sigaction(SIGBUS, nullptr, &g_previous) == 0 && sigaction(SIGBUS, &action, &replaced) == 0;
}

}  // namespace

int KovShmFaultGuard::Register(void* base, std::size_t length)
{
    std::call_once(g_installOnce, Install);
    if (!g_installed || base == nullptr || length == 0) {
        return -1;
    }
    // The whole pages: the replacement must cover every byte the mapping spans.
    const std::size_t whole = (length + g_pageSize - 1) / g_pageSize * g_pageSize;
    for (int i = 0; i < kSlots; ++i) {
        Slot& slot = g_slots[i];
        std::uint64_t word = slot.word.load(std::memory_order_relaxed);
        if ((word & kStateMask) != kFree ||
            !slot.word.compare_exchange_strong(word, word + kSequenceStep + kBusy, std::memory_order_acq_rel)) {
            continue;
        }
        slot.base.store(reinterpret_cast<std::uintptr_t>(base), std::memory_order_relaxed);
        slot.length.store(whole, std::memory_order_relaxed);
        slot.broken.store(false, std::memory_order_relaxed);
        slot.word.store(word + 2 * kSequenceStep + kLive, std::memory_order_release);
        return i;
    }
    return -1;
}

void KovShmFaultGuard::Unregister(int slot)
{
    if (slot < 0 || slot >= kSlots) {
        return;
    }
    Slot& s = g_slots[slot];
    const std::uint64_t word = s.word.load(std::memory_order_relaxed);
    const std::uint64_t sequence = word & ~kStateMask;
    // An exchange, so that the fields' clearing below cannot be seen before the busy state.
    s.word.exchange(sequence + kSequenceStep + kBusy, std::memory_order_acq_rel);
    s.base.store(0, std::memory_order_relaxed);
    s.length.store(0, std::memory_order_relaxed);
    s.word.store(sequence + 2 * kSequenceStep + kFree, std::memory_order_release);
}

bool KovShmFaultGuard::Broken(int slot)
{
    return slot >= 0 && slot < kSlots && g_slots[slot].broken.load(std::memory_order_acquire);
}
