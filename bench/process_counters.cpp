#include "bench/process_counters.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

// The system counts a read when it ends, after it has produced the numbers
// it returns: each reading shows the readings before it, not itself.
int64_t readingsSoFar = 0;

int64_t FieldOf(const char* text, const char* name) {
    const char* field = std::strstr(text, name);
    return field != nullptr ? std::atoll(field + std::strlen(name)) : 0;
}

// The system's counts for the process as text; returns what read returned
// (below 0 when the counts could not be read, and text is then empty).
ssize_t ReadCounts(char (&text)[1024]) {
    ssize_t got = -1;
    int file = open("/proc/self/io", O_RDONLY | O_CLOEXEC);
    if (file >= 0) {
        got = read(file, text, sizeof text - 1);
        close(file);
    }
    text[got > 0 ? got : 0] = '\0';
    return got;
}

}  // namespace

int64_t ReadWriteSystemCalls() {
    char text[1024];
    const ssize_t got = ReadCounts(text);
    int64_t calls = FieldOf(text, "syscr:") + FieldOf(text, "syscw:") - readingsSoFar;
    if (got >= 0) ++readingsSoFar;
    return calls;
}

ProcessIo ProcessIoSoFar() {
    char text[1024];
    ReadCounts(text);
    return ProcessIo{FieldOf(text, "rchar:"), FieldOf(text, "wchar:")};
}

// Large blocks, such as a frame's pixels, are mapped apart from the heap's arenas.
int64_t HeapBytesInUse() {
    struct mallinfo2 heap = mallinfo2();
    return static_cast<int64_t>(heap.uordblks + heap.hblkhd);
}
