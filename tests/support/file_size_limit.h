// Lowers the process's file-size limit for as long as it lives: writes
// beyond it fail (EFBIG) instead of raising a signal, on whichever thread
// makes them. Windows has no such limit: there it is not available.
#pragma once

#include <cstdint>

#if defined(_WIN32)

class FileSizeLimit {
  public:
    static constexpr bool kAvailable = false;
    static constexpr const char* kMissing = "Windows has no file-size limit to make writes fail";
    explicit FileSizeLimit(uint64_t) {}
};

#else

#include <sys/resource.h>

#include <csignal>

class FileSizeLimit {
  public:
    static constexpr bool kAvailable = true;
    static constexpr const char* kMissing = "";
    explicit FileSizeLimit(uint64_t bytes) {
        getrlimit(RLIMIT_FSIZE, &previous_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = previous_;
        lowered.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit previous_{};
    void (*previousHandler_)(int) = SIG_DFL;
};

#endif
