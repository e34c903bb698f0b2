#include "host/cli/files/interrupts.h"

#include <limits.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <vector>

#include "host/cli/files/errors.h"

namespace cli {

namespace {

// The handler may neither allocate nor take a lock: it only reads the slots,
// which change with the signals held.
struct Slot {
    bool used;
    std::array<char, PATH_MAX> path;
};
std::vector<Slot> slots;

#if defined(_WIN32)

// Windows runs the handler of Ctrl+C and Ctrl+Break on a thread of its own:
// while a guard holds the interrupts, it only notes the signal, and the last
// guard acts on it.
constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGBREAK};
std::atomic<int> holders{0};
std::atomic<int> pendingSignal{0};

[[noreturn]] void RemoveTemporariesAndExit(int signal) {
    for (Slot& slot : slots) {
        if (slot.used) unlink(slot.path.data());
    }
    _exit(128 + signal);
}

void OnInterrupt(int signal) {
    if (holders.load() > 0) {
        pendingSignal = signal;
        std::signal(signal, OnInterrupt);
        return;
    }
    RemoveTemporariesAndExit(signal);
}

}  // namespace

void InstallInterruptHandlers() {
    for (int signal : kSignals) std::signal(signal, OnInterrupt);
}

#else

constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};

sigset_t InterruptSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kSignals) sigaddset(&set, signal);
    return set;
}

void OnInterrupt(int signal) {
    for (Slot& slot : slots) {
        if (slot.used) unlink(slot.path.data());
    }
    _exit(128 + signal);
}

}  // namespace

void InstallInterruptHandlers() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    action.sa_mask = InterruptSet();
    for (int signal : kSignals) {
        struct sigaction previous {};
        // A signal ignored by whoever started the tool (nohup) stays ignored.
        if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
}

#endif

int RememberTemporary(const std::string& path) {
    if (path.size() >= PATH_MAX) throw Failure(path + ": file name too long");
    InterruptsHeld held;
    size_t slot = 0;
    while (slot < slots.size() && slots[slot].used) ++slot;
    if (slot == slots.size()) slots.emplace_back();
    std::memcpy(slots[slot].path.data(), path.c_str(), path.size() + 1);
    slots[slot].used = true;
    return int(slot);
}

void ForgetTemporary(int slot) {
    if (slot < 0 || size_t(slot) >= slots.size()) return;
    InterruptsHeld held;
    slots[size_t(slot)].used = false;
}

#if defined(_WIN32)
InterruptsHeld::InterruptsHeld() {
    ++holders;
}

InterruptsHeld::~InterruptsHeld() {
    if (--holders == 0 && pendingSignal != 0) RemoveTemporariesAndExit(pendingSignal);
}
#else
InterruptsHeld::InterruptsHeld() {
    sigset_t set = InterruptSet();
    sigprocmask(SIG_BLOCK, &set, &previous_);
}

InterruptsHeld::~InterruptsHeld() {
    sigprocmask(SIG_SETMASK, &previous_, nullptr);
}
#endif

}  // namespace cli
