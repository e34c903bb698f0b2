// flic: FLIC animations from the command line, through the filter module.
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <sys/resource.h>
#endif

#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>

#include "host/cli/commands/args.h"
#include "host/cli/commands/commands.h"
#include "host/cli/files/errors.h"
#include "host/cli/files/interrupts.h"
#include "host/cli/files/module_path.h"
#include "kernel/kernel.h"

namespace {

// Exit status for a command line that cannot be acted on: bad arguments, no command or an unknown
// one. A command that starts and then fails gives 1.
constexpr int kUsageStatus = 2;

bool IsHelp(const std::string& word) {
    return word == "--help" || word == "-h" || word == "help";
}

// The help words are looked for before the module is loaded, so a command's help prints even where
// loading would fail. They count at any position among the arguments, while a bare "help" here
// stays an ordinary argument.
int RunCommand(const cli::Command& command, const cli::Words& words) {
    for (const std::string& word : words) {
        if (word == "--help" || word == "-h") {
            std::fputs(cli::CommandHelp(command).c_str(), stdout);
            return 0;
        }
    }
    FilterModule module;
    if (!module.load(cli::ModulePath())) {
        std::fprintf(stderr, "flic: cannot load the FLIC module: %s\n", module.error().c_str());
        return 1;
    }
    // Handlers are tried in order, so std::exception has to stay last: placed higher, it would
    // also take std::bad_alloc and the out of memory text would never print.
    try {
        return command.run(module, words);
    } catch (const cli::UsageError& error) {
        std::fprintf(stderr, "flic %s: %s\n%s", command.name, cli::Printable(error.what()).c_str(),
                     cli::UsageHint(command).c_str());
        return kUsageStatus;
    } catch (const cli::Failure& failure) {
        std::fprintf(stderr, "flic: %s\n", cli::Printable(failure.what()).c_str());
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "flic: out of memory\n");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "flic: %s\n", error.what());
    }
    // Every handler above except the usage one, which returns its own status, ends up here.
    return 1;
}

// Extract stages one file per page, each open until all are written.
void AllowAFileForEveryPage() {
#if defined(_WIN32)
    _setmaxstdio(8192);  // the C runtime's limit of open streams
#else
    struct rlimit files {};
    // A process may raise its soft limit as far as the hard one without privileges. When the limit
    // cannot be read or is already at the top, it stays as it is and the command still runs.
    if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur >= files.rlim_max) return;
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    cli::InstallInterruptHandlers();
#if defined(_WIN32)
    // Bytes, as on POSIX: no line ends are translated on the standard streams.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#else
    // A reader that goes away is reported as a failed write, not a silent death.
    signal(SIGPIPE, SIG_IGN);
#endif
    AllowAFileForEveryPage();
    cli::Words words(argv + 1, argv + argc);
    // The options that hold for every command are handled before the first word is read as a
    // command name, and the pixel limit is set before any command can open a picture.
    try {
        if (std::optional<uint64_t> pixels = cli::TakeMaxPixels(words)) {
            KernelSetPixelLimit(*pixels);
        }
        cli::SetQuiet(cli::TakeQuiet(words));
    } catch (const cli::UsageError& error) {
        std::fprintf(stderr, "flic: %s\n", error.what());
        return kUsageStatus;
    }
    // This has to come before words[0] is read, which an empty list does not have.
    if (words.empty()) {
        std::fputs("usage: flic COMMAND ARGUMENTS...\n(flic --help lists the commands)\n", stderr);
        return kUsageStatus;
    }
    std::string name = words[0];
    if (name == "--version") {
        std::printf("flic %s\n", FLIC_VERSION);
        return 0;
    }
    if (IsHelp(name)) {
        // An unknown topic is no error: "flic help nosuch" prints the general help and returns 0,
        // just as "flic help" does.
        const cli::Command* topic = words.size() > 1 ? cli::FindCommand(words[1]) : nullptr;
        std::fputs(
            topic != nullptr ? cli::CommandHelp(*topic).c_str() : cli::OverviewHelp().c_str(),
            stdout);
        return 0;
    }
    // gifsicle's spellings of info.
    if (name == "--info" || name == "-I") name = "info";
    const cli::Command* command = cli::FindCommand(name);
    if (command == nullptr) {
        std::fprintf(stderr, "flic: unknown command '%s' (flic --help lists the commands)\n",
                     cli::Printable(name).c_str());
        return kUsageStatus;
    }
    // The command gets only what follows its name: "flic info a.flc" passes on the single word
    // "a.flc".
    return RunCommand(*command, cli::Words(words.begin() + 1, words.end()));
}
