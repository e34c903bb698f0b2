// Threads that code the whole-animation writer's frames while its caller
// makes the next pages. Jobs are numbered from 0 and submitted in order; a
// job's number also names the slot its result is kept in (number % slots),
// so at most `slots` jobs may be waiting, running or unwritten at once.
// Coding threads are started as jobs find none idle, up to the most asked
// for; an idle thread sleeps until it is woken, one for every few jobs
// queued, and codes while any are.
// There is no writing thread: the thread that codes the oldest unwritten job
// writes it, and every later one coded by then, in order, while the others
// go on coding. A thread that waits for the writing codes queued jobs
// meanwhile, so a pool whose threads could not be started still finishes
// every job, and a caller that is ahead of the coding codes too rather
// than sleeps.
#pragma once

#include <cstdint>

struct CodingPool;

using CodeJob = void (*)(void* context, int64_t job);
// Answers with a result code; after a failure no later job is written.
using WriteJob = int32_t (*)(void* context, int64_t job);

// The cores this process may run on (its CPU affinity), 1 where threads
// cannot be had.
uint32_t UsableCores();

// Null when the pool cannot be had.
CodingPool* StartCodingPool(uint32_t maxThreads, uint32_t slots, CodeJob code, WriteJob write,
                            void* context);

void SubmitJob(CodingPool* pool, int64_t job);

// No job comes after those submitted: the threads end as they run out of
// them, while the caller finishes the rest of its work, so that stopping
// the pool then waits for little.
void CloseCodingPool(CodingPool* pool);

// Returns once the first `jobs` jobs are written, or a write failed: the
// first failure, or RESULT_SUCCESS.
int32_t AwaitWritten(CodingPool* pool, int64_t jobs);

// The jobs written so far, or given up after a failure.
int64_t JobsWritten(CodingPool* pool);

// Drops the jobs not yet started or written, waits for the ones being coded
// or written and ends the threads.
void StopCodingPool(CodingPool* pool);
