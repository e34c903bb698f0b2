/*
 * Runs jobs on a pool of threads and hands their results on in the order the jobs were given. Each
 * job has a slot in a deque: a worker starts the first unstarted one, runs it without the lock and
 * marks it done, while the adding thread pops slots from the front only. The mutex guards the
 * slots, the idle count and the stopping flag. Destruction discards results not yet taken, so
 * finish has to be called first.
 */
#include "host/cli/formats/ordered_jobs.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sched.h>
#endif

#include <algorithm>

namespace cli {

// The cores this process may run on (its CPU affinity), not the machine's.
size_t UsableCores() {
#if defined(_WIN32)
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        // One bit for each core: a mask of binary 1011 gives 3.
        return size_t(__builtin_popcountll(process));
    }
#else
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) > 0) {
        return size_t(CPU_COUNT(&cores));
    }
#endif
    // hardware_concurrency may return 0 when the number is unknown.
    return std::max(1u, std::thread::hardware_concurrency());
}

// A most_ of 0 marks the mode without threads, which a thread count of 1 gets as well.
OrderedJobs::OrderedJobs(size_t threads, size_t ahead, Take take)
    : take_(std::move(take)),
      most_(threads < 2 ? 0 : threads),
      ahead_(std::max<size_t>(ahead, 1)) {}

OrderedJobs::~OrderedJobs() {
    stop();
}

// The flag is set under the lock so that a worker about to sleep cannot miss it. Jobs already
// running are waited for; those not started are dropped.
void OrderedJobs::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    jobGiven_.notify_all();
    for (std::thread& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
}

void OrderedJobs::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // A pointer, not an iterator: the deque keeps its elements in place
        // when others are added at its end, and takes this one only once done.
        Slot* slot = nullptr;
        ++idle_;
        // The condition is checked before sleeping too, so a job given while all workers were busy
        // is found without a notification.
        jobGiven_.wait(lock, [&] {
            auto first = std::find_if(slots_.begin(), slots_.end(),
                                      [](const Slot& s) { return !s.started; });
            slot = first == slots_.end() ? nullptr : &*first;
            return stopping_ || slot != nullptr;
        });
        --idle_;
        if (stopping_) return;
        slot->started = true;
        Job job = std::move(slot->job);
        lock.unlock();
        Bytes result;
        std::exception_ptr failure;
        try {
            result = job();
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        slot->result = std::move(result);
        slot->failure = failure;
        slot->done = true;
        jobDone_.notify_all();
    }
}

bool OrderedJobs::takeFirst(bool wait) {
    Slot slot;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (slots_.empty()) return false;
        if (wait) jobDone_.wait(lock, [&] { return slots_.front().done; });
        if (!slots_.front().done) return false;
        // The slot leaves the deque before its failure is thrown or its result taken, so no job
        // comes up twice, and take_ runs without the lock.
        slot = std::move(slots_.front());
        slots_.pop_front();
    }
    if (slot.failure) std::rethrow_exception(slot.failure);
    take_(slot.result);
    return true;
}

void OrderedJobs::add(Job job, bool small) {
    if (most_ == 0) {
        Bytes result = job();
        take_(result);
        return;
    }
    Slot done;
    if (small) {
        try {
            done.result = job();
        } catch (...) {
            done.failure = std::current_exception();
        }
        // Marked as started so that no worker picks it up; it still waits its turn behind earlier
        // slots.
        done.started = done.done = true;
    }
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (small) {
            slots_.push_back(std::move(done));
        } else {
            slots_.emplace_back();
            slots_.back().job = std::move(job);
            // A waiting thread is preferred to a new one. A new thread blocks on the mutex until
            // this block ends.
            wake = idle_ > 0;
            // Threads are started as jobs wait for one.
            if (!wake && threads_.size() < most_) {
                try {
                    threads_.emplace_back([this] { work(); });
                } catch (...) {
                    if (threads_.empty()) throw;  // else those there are do the work
                }
            }
        }
    }
    if (wake) jobGiven_.notify_one();
    while (takeFirst(false)) {
    }
    // With ahead_ at 4, a fifth untaken job makes this wait until the first is done and taken.
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (slots_.size() <= ahead_) return;
        }
        takeFirst(true);
    }
}

void OrderedJobs::finish() {
    while (takeFirst(true)) {
    }
}

}  // namespace cli
