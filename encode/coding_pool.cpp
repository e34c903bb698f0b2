#include "encode/coding_pool.h"

#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "kernel/kernel_types.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#elif !defined(__EMSCRIPTEN__)
#include <sched.h>
#endif

struct CodingPool {
    CodingPool(CodeJob code, WriteJob write, void* context, uint32_t maxThreads)
        : code(code), write(write), context(context), maxThreads(maxThreads) {}

    CodeJob code;
    WriteJob write;
    void* context;
    uint32_t maxThreads;

    std::mutex mutex;
    std::condition_variable jobQueued;
    std::condition_variable jobWritten;
    int64_t nextJob = 0;    // the first job not yet started
    int64_t submitted = 0;  // one past the last job submitted
    int64_t written = 0;    // jobs written, or given up after a failure
    int64_t awaited = 0;    // the jobs written the caller sleeps for; 0: it does not
    int32_t failure = RESULT_SUCCESS;
    std::vector<int64_t> coded;  // the last job coded in each slot
    uint32_t idleThreads = 0;    // asleep until a job is queued
    uint32_t wakingThreads = 0;  // of them, woken and not yet running
    bool writing = false;        // a thread is writing jobs
    bool closed = false;         // no job comes after those submitted
    bool stopping = false;
    std::vector<std::thread> threads;
};

namespace {

// Waking a thread costs the waker a system call: a thread is woken for every
// few jobs queued, and codes while any are, as does the caller who waits.
constexpr int64_t JOBS_PER_WAKE = 3;

bool IsCoded(const CodingPool& pool, int64_t job) {
    return pool.coded[static_cast<size_t>(job % int64_t(pool.coded.size()))] == job;
}

bool AnyQueued(const CodingPool& pool) {
    return pool.nextJob < pool.submitted;
}

// Writes the oldest unwritten jobs while they are coded, unless another
// thread does, which then also writes any this thread coded meanwhile. The
// caller holds the lock before and after.
void WriteCodedJobs(CodingPool& pool, std::unique_lock<std::mutex>& lock) {
    if (pool.writing) return;
    pool.writing = true;
    while (!pool.stopping && pool.written < pool.submitted && IsCoded(pool, pool.written)) {
        const int64_t job = pool.written;
        if (pool.failure == RESULT_SUCCESS) {
            lock.unlock();
            const int32_t result = pool.write(pool.context, job);
            lock.lock();
            if (result != RESULT_SUCCESS) pool.failure = result;
        }
        ++pool.written;
        // The caller sleeps only for a count of jobs, or for the failure.
        if (pool.awaited != 0 && (pool.written >= pool.awaited || pool.failure != RESULT_SUCCESS)) {
            pool.awaited = 0;
            pool.jobWritten.notify_one();
        }
    }
    pool.writing = false;
}

// Codes the next job without the lock, which the caller holds before and
// after, and writes what can be written then.
void CodeNext(CodingPool& pool, std::unique_lock<std::mutex>& lock) {
    const int64_t job = pool.nextJob++;
    lock.unlock();
    pool.code(pool.context, job);
    lock.lock();
    pool.coded[static_cast<size_t>(job % int64_t(pool.coded.size()))] = job;
    WriteCodedJobs(pool, lock);
}

// A thread woken counts as waking no more, whether it finds a job or not.
// Once no job is to come, a thread ends with the last it finds.
void ServeCoding(CodingPool* pool) {
    std::unique_lock<std::mutex> lock(pool->mutex);
    while (!pool->stopping) {
        if (AnyQueued(*pool)) {
            CodeNext(*pool, lock);
            continue;
        }
        if (pool->closed) return;
        ++pool->idleThreads;
        pool->jobQueued.wait(lock);
        --pool->idleThreads;
        if (pool->wakingThreads > 0) --pool->wakingThreads;
    }
}

// Wakes an idle thread, or starts one when none is idle, for the jobs
// queued: a thread for every few of them beyond those the threads woken
// already take, or, with `any`, for any of them (the caller is about to
// code one itself). The caller holds the lock; notifies whether it must
// wake one once the lock is released.
bool CallAThread(CodingPool& pool, bool any) {
    const int64_t queued = pool.submitted - pool.nextJob;
    const int64_t perThread = any ? 1 : JOBS_PER_WAKE;
    if (queued < perThread * int64_t(pool.wakingThreads + 1)) return false;
    if (pool.idleThreads > pool.wakingThreads) {
        ++pool.wakingThreads;
        return true;
    }
    // Another thread when every one is busy; none when it cannot be
    // started, as the thread that waits codes the job then.
    if (pool.idleThreads == 0 && !pool.closed && pool.threads.size() < pool.maxThreads) {
        try {
            pool.threads.emplace_back(ServeCoding, &pool);
        } catch (const std::system_error&) {
        }
    }
    return false;
}

}  // namespace

uint32_t UsableCores() {
#if defined(__EMSCRIPTEN__)
    return 1;  // the page's module is built without threads
#elif defined(_WIN32)
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        return static_cast<uint32_t>(__builtin_popcountll(process));
    }
    return 1;
#else
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) > 0) {
        return static_cast<uint32_t>(CPU_COUNT(&cores));
    }
    return 1;
#endif
}

CodingPool* StartCodingPool(uint32_t maxThreads, uint32_t slots, CodeJob code, WriteJob write,
                            void* context) {
    CodingPool* pool = nullptr;
    try {
        pool = new CodingPool(code, write, context, maxThreads);
        pool->coded.assign(slots, -1);
        pool->threads.reserve(maxThreads);
        return pool;
    } catch (const std::exception&) {
        delete pool;
        return nullptr;
    }
}

void SubmitJob(CodingPool* pool, int64_t job) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(pool->mutex);
        pool->submitted = job + 1;
        wake = CallAThread(*pool, false);
    }
    if (wake) pool->jobQueued.notify_one();
}

void CloseCodingPool(CodingPool* pool) {
    {
        std::lock_guard<std::mutex> lock(pool->mutex);
        pool->closed = true;
    }
    pool->jobQueued.notify_all();
}

int32_t AwaitWritten(CodingPool* pool, int64_t jobs) {
    std::unique_lock<std::mutex> lock(pool->mutex);
    while (pool->written < jobs && pool->failure == RESULT_SUCCESS) {
        if (AnyQueued(*pool)) {
            if (CallAThread(*pool, true)) pool->jobQueued.notify_one();
            CodeNext(*pool, lock);
        } else {
            pool->awaited = jobs;
            pool->jobWritten.wait(lock);
        }
    }
    pool->awaited = 0;
    return pool->failure;
}

int64_t JobsWritten(CodingPool* pool) {
    std::lock_guard<std::mutex> lock(pool->mutex);
    return pool->written;
}

void StopCodingPool(CodingPool* pool) {
    {
        std::lock_guard<std::mutex> lock(pool->mutex);
        pool->stopping = true;
        pool->nextJob = pool->submitted;
    }
    pool->jobQueued.notify_all();
    for (std::thread& thread : pool->threads) thread.join();
    delete pool;
}
