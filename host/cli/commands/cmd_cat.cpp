// flic cat: animations joined one after the other into a new FLC file.
#include "host/cli/commands/args.h"
#include "host/cli/commands/commands.h"
#include "host/cli/files/errors.h"
#include "host/cli/files/inputs.h"
#include "host/cli/files/output_target.h"
#include "host/cli/pages/animation.h"

namespace cli {

// The work is create's, whose page sources include FLIC files; cat takes
// nothing else, so that a picture given by a slip is not made a page.
int RunCat(const FilterModule& module, const Words& words) {
    Args args(words, CreateOptions());
    args.expectPositional(1, size_t(-1));
    if (!args.value("-o")) throw UsageError("-o OUT.flc is required");
    for (const std::string& name : args.positional()) {
        std::string path = InputPath(name);
        CheckReadableFile(path);
        if (!IsFlicFile(module, path)) Fail(path, "not a FLIC file (flic create takes images)");
    }
    return RunJoin(module, words);
}

}  // namespace cli
