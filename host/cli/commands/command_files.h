// What the commands share about their files: outputs named after an input,
// new FLC outputs, and pages that cannot be read.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/cli/files/output_target.h"
#include "host/cli/files/progress.h"
#include "host/cli/pages/animation.h"
#include "host/cli/pages/page_handoff.h"
#include "host/module_loader.h"

namespace cli {

// Names the program made up itself replace nothing unless forced: only an
// output argument may.
OutputTarget DefaultOutput(const std::string& name, const std::vector<FileIdentity>& inputs,
                           bool force);

// A new FLC file goes by its extension; an existing file that is not FLIC is
// kept from being replaced by a slip of the command line, unless forced. FLC
// files are written with seeks back to their header, so no stream holds them.
void CheckNewFlc(const FilterModule& module, const OutputTarget& target, bool force);

// What the other commands write. An existing output is replaced only when it
// holds the same kind of file, unless forced: "info -o a.flc" must not turn an
// animation into a line of text.
enum class OutputKind { kGif, kPng, kWebp, kText };

// "gif", "png", "webp": the extension an output of the kind must have.
const char* ExtensionOf(OutputKind kind);
void CheckReplaceable(const FilterModule& module, const OutputTarget& target, OutputKind kind,
                      bool force);

// The name of an FLC output: FLC files are written with seeks back to their
// header, so no stream holds them.
std::string FlcOutputName(const std::optional<std::string>& named, const std::string& fallback);

// What reading the pages in order came to: how many were handed over, and the
// damage that stopped the run, if one did.
struct PagesRead {
    size_t count = 0;
    std::string damage;
};

// Hands each page to write (its index in pages, its picture and delay) as it is
// read, in the order of pages, on a thread of its own that writes one page
// while the next is read (or, for a write that hands its work on to threads
// of its own, on the reading thread), which may go back and repeat
// (PageSequence). A page that cannot be
// read ends the run: without salvage that fails, naming the file and how many pages --salvage would
// write; with it the pages before it are kept and the damage is returned. Damage of the file that
// the pages read do not reach is told on standard error.
// Where the rows of the next page go instead of its picture, or null; for
// writing on the reading thread only, which takes them there. A page
// repeated is put in the next place the target gives.
using PageTarget = std::function<uint8_t*()>;

PagesRead ReadPagesInOrder(AnimationReader& reader, const std::vector<int32_t>& pages, bool salvage,
                           Progress& progress, const PageWrite& write,
                           PageHandoff::Writing writing = PageHandoff::Writing::kOnAnotherThread,
                           const PageTarget& target = {});

// What ends a reading of pages, however they were read: fails when the file
// changed meanwhile, or, as ReadPagesInOrder tells, for damage without salvage
// or before the first page; tells of damage past the pages read.
void CheckPagesRead(AnimationReader& reader, const PagesRead& read, bool salvage);

// Tells where the damage starts after a salvage; the exit status.
int ReportSalvage(const std::string& path, const PagesRead& read);

}  // namespace cli
