// Work that is done on a few threads at once and taken back in the order it
// was given, so that what is made of it does not depend on the threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace cli {

// The cores this process may run on (its CPU affinity), not the machine's.
size_t UsableCores();

class OrderedJobs {
  public:
    using Bytes = std::vector<uint8_t>;
    using Job = std::function<Bytes()>;
    using Take = std::function<void(Bytes&)>;

    // Up to threads threads, started as jobs wait for one (with fewer than 2,
    // each job is done as it is given). At most ahead jobs wait to be taken;
    // take is called on the thread that adds.
    OrderedJobs(size_t threads, size_t ahead, Take take);
    ~OrderedJobs();
    OrderedJobs(const OrderedJobs&) = delete;
    OrderedJobs& operator=(const OrderedJobs&) = delete;

    // Gives a job, and takes the results that are ready in order. A job that
    // threw throws here, when its turn to be taken comes. A small job is done
    // here and now: handing it to a thread costs more.
    void add(Job job, bool small = false);
    // Takes every result still to come.
    void finish();

  private:
    struct Slot {
        Job job;
        bool started = false, done = false;
        Bytes result;
        std::exception_ptr failure;
    };

    void work();
    void stop();
    // Takes the first result once it is done; false when it is not and wait is false.
    bool takeFirst(bool wait);

    Take take_;
    size_t most_, ahead_;
    size_t idle_ = 0;  // threads waiting for a job
    std::mutex mutex_;
    std::condition_variable jobGiven_, jobDone_;
    std::deque<Slot> slots_;  // given and not yet taken, in order
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace cli
