// Work that the module, the writer or libimagequant does runs without Python's
// lock, so that other Python threads go on meanwhile; an object's own lock
// keeps calls on it from overlapping. Python's lock is let go first: a thread
// waiting for the object's lock must not hold it.
#pragma once

#include <pybind11/pybind11.h>

#include <mutex>

namespace flicpy {

template <typename Work>
auto WithoutGil(std::mutex& calls, Work work) {
    pybind11::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> held(calls);
    return work();
}

}  // namespace flicpy
