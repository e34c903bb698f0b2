// Temporary files live only as long as the command: an interrupt (SIGINT,
// SIGTERM, SIGHUP) removes every one that is still registered and ends the
// tool with 128 plus the signal's number, as a shell reports it.
#pragma once

#include <signal.h>

#include <string>

namespace cli {

// Installs the handlers; called once, before any temporary file is made.
void InstallInterruptHandlers();

// Registers a path to remove on an interrupt; returns a slot for Forget.
int RememberTemporary(const std::string& path);
void ForgetTemporary(int slot);

// Holds the interrupt signals back for its lifetime, for steps that must not
// be cut in half (replacing a file, writing back into it); a signal that came
// meanwhile is acted on when the guard ends.
class InterruptsHeld {
  public:
    InterruptsHeld();
    ~InterruptsHeld();
    InterruptsHeld(const InterruptsHeld&) = delete;
    InterruptsHeld& operator=(const InterruptsHeld&) = delete;

  private:
#if !defined(_WIN32)
    sigset_t previous_;
#endif
};

}  // namespace cli
