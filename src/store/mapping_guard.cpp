/*
 * Keeps up to eight address ranges in a table that a SIGBUS handler searches on a fault. The first
 * guard installs the handler; each constructor claims a free slot if there is one, and the
 * destructor gives it back. A fault inside a range sets its cut mark, so cutShort() has to be
 * asked after the last read.
 */
#include "store/mapping_guard.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace nollex {

namespace {

// The guarded mappings, read by the signal handler: only lock-free atomics.
struct Slot {
    std::atomic<std::uintptr_t> begin{0};  // 0: free
    std::atomic<std::uintptr_t> end{0};
    std::atomic<bool> cut{false};
};
std::array<Slot, 8> slots;
struct sigaction previous {};
std::uintptr_t pageMask = 0;
bool installed = false;

void OnBusError(int signal, siginfo_t* info, void* context) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (Slot& slot : slots) {
        const std::uintptr_t begin = slot.begin.load();
        const std::uintptr_t end = slot.end.load();
        if (begin == 0 || address < begin || address >= end) {
            continue;
        }
        const std::uintptr_t page = address & pageMask;
        // Replaces the mapping from the faulting page to its end; earlier pages keep their file
        // data. With 4096-byte pages, a fault at 0x12345 in a mapping that ends at 0x14800 gives
        // page 0x12000 and length 0x2800, which covers three pages.
        void* zeros = ::mmap(reinterpret_cast<void*>(page), end - page, PROT_READ,
                             MAP_PRIVATE | MAP_FIXED | MAP_ANONYMOUS, -1, 0);
        if (zeros != MAP_FAILED) {
            slot.cut.store(true);
            return;  // the load runs again and reads a zero
        }
    }
    // Not ours: the handler that was there before takes it, on the same
    // fault once this one returns.
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
        previous.sa_sigaction(signal, info, context);
        return;
    }
    ::sigaction(SIGBUS, &previous, nullptr);
}

void Install() {
    if (installed) {
        return;
    }
    installed = true;
    pageMask = ~(static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE)) - 1);
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &previous);
}

}  // namespace

MappingGuard::MappingGuard(const void* data, std::size_t size) : m_slot(-1) {
    Install();
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    for (std::size_t i = 0; i < slots.size(); ++i) {
        std::uintptr_t free = 0;
        if (slots[i].begin.load() == 0) {
            slots[i].cut.store(false);
            slots[i].end.store(begin + size);
            // begin comes last because a nonzero begin makes the slot live for the handler, which
            // then needs this mapping's end.
            if (slots[i].begin.compare_exchange_strong(free, begin)) {
                m_slot = static_cast<int>(i);
                return;
            }
        }
    }
}

MappingGuard::~MappingGuard() {
    if (m_slot >= 0) {
        // Has to happen before the mapping is unmapped, or the slot would cover addresses that a
        // later mapping may get.
        slots[static_cast<std::size_t>(m_slot)].begin.store(0);
    }
}

bool MappingGuard::cutShort() const {
    return m_slot >= 0 && slots[static_cast<std::size_t>(m_slot)].cut.load();
}

}  // namespace nollex
