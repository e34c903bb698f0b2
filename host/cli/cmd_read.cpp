// The commands that read animations: info, extract, stamp and to-gif.
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>

#include "host/cli/animation.h"
#include "host/cli/args.h"
#include "host/cli/commands.h"
#include "host/cli/errors.h"
#include "host/cli/gif_io.h"
#include "host/cli/inputs.h"
#include "host/cli/output_target.h"
#include "host/cli/pages.h"
#include "host/cli/paths.h"
#include "host/cli/png_io.h"
#include "host/cli/progress.h"
#include "host/cli/staged_file.h"

namespace cli {

namespace {

struct Description {
    std::string file;
    std::string error;  // empty when the file was described
    FileInfoRecord info{};
    int32_t delayMs = 0;
    Stamp stamp;
};

Description Describe(const FilterModule& module, const std::string& path) {
    Description description;
    description.file = DisplayName(path);
    try {
        AnimationReader reader(module, path);
        description.info = reader.info();
        if (reader.pageCount() > 0) reader.page(1, &description.delayMs);
        description.stamp = ReadStamp(module, path);
    } catch (const Failure& failure) {
        description.error = failure.what();
    }
    return description;
}

const char* KindName(int32_t formatCode) {
    return formatCode == FORMAT_FLI ? "FLI" : "FLC";
}

std::string StampText(const Stamp& stamp) {
    switch (stamp.state) {
        case Stamp::State::kPresent:
            return std::to_string(stamp.image.width) + " x " + std::to_string(stamp.image.height);
        case Stamp::State::kUnknown:
            return "unknown (the file is read-only)";
        case Stamp::State::kAbsent:
            break;
    }
    return "none";
}

std::string TextLine(const Description& d) {
    const FileInfoRecord& info = d.info;
    return d.file + ": " + KindName(info.formatCode) + ", " + std::to_string(info.width) + " x " +
           std::to_string(info.height) + ", " + Counted(size_t(info.pageCount), "frame") + ", " +
           std::to_string(d.delayMs) + " ms per frame, " + std::to_string(info.bitsPerPixel) +
           " bits per pixel, stamp " + StampText(d.stamp) + "\n";
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

std::string JsonStamp(const Stamp& stamp) {
    if (stamp.state == Stamp::State::kUnknown) return "\"unknown\"";
    if (stamp.state == Stamp::State::kAbsent) return "null";
    return "{\"width\": " + std::to_string(stamp.image.width) +
           ", \"height\": " + std::to_string(stamp.image.height) + "}";
}

std::string Json(const Description& d) {
    if (!d.error.empty()) {
        return "{\"file\": " + JsonString(d.file) + ", \"error\": " + JsonString(d.error) + "}";
    }
    const FileInfoRecord& info = d.info;
    return "{\"file\": " + JsonString(d.file) + ", \"kind\": \"" + KindName(info.formatCode) +
           "\", \"width\": " + std::to_string(info.width) +
           ", \"height\": " + std::to_string(info.height) +
           ", \"frames\": " + std::to_string(info.pageCount) +
           ", \"delay_ms\": " + std::to_string(d.delayMs) +
           ", \"bits_per_pixel\": " + std::to_string(info.bitsPerPixel) +
           ", \"stamp\": " + JsonStamp(d.stamp) + "}";
}

// The text info prints for the files, and whether every one was described.
std::string DescribeAll(const FilterModule& module, const std::vector<std::string>& names,
                        bool json, bool* allDescribed) {
    std::string text = json ? "[\n" : "";
    *allDescribed = true;
    for (size_t i = 0; i < names.size(); ++i) {
        Description description = Describe(module, InputPath(names[i]));
        if (!description.error.empty()) {
            std::fprintf(stderr, "flic: %s\n", description.error.c_str());
            *allDescribed = false;
        }
        if (json) {
            text += "  " + Json(description) + (i + 1 < names.size() ? ",\n" : "\n");
        } else if (description.error.empty()) {
            text += TextLine(description);
        }
    }
    return json ? text + "]\n" : text;
}

void WriteText(const std::string& text, const std::string& path, const std::string& name) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) Fail(name, SystemErrorText(errno));
    bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    int error = errno;
    if (std::fclose(file) != 0 || !written) Fail(name, SystemErrorText(written ? errno : error));
}

// Names the program made up itself replace nothing: only an output argument may.
OutputTarget DefaultOutput(const std::string& name, const std::vector<FileIdentity>& inputs) {
    OutputTarget target = ResolveOutput(name, inputs);
    if (target.exists) Fail(target.name, "already exists; name it with -o to replace it");
    return target;
}

// The output of a command that reads one animation: named with -o, or made from
// the input's name when the input has one.
OutputTarget OneOutput(const Args& args, const std::string& input, const std::string& suffix,
                       const std::string& extension) {
    std::vector<FileIdentity> inputs = InputIdentities({input});
    std::optional<std::string> named = args.value("-o");
    if (!named && IsStandardStream(input)) throw UsageError("-o is required with standard input");
    OutputTarget target = named ? ResolveOutput(*named, inputs)
                                : DefaultOutput(WithoutExtension(input) + suffix, inputs);
    CheckOutputExtension(target, extension);
    return target;
}

}  // namespace

int RunInfo(const FilterModule& module, const Words& words) {
    Args args(words, {{"--json"}, {"-o"}});
    args.expectPositional(1, size_t(-1));
    std::optional<std::string> out = args.value("-o");
    bool toFile = out && !IsStandardStream(*out);
    std::optional<StagedFile> output;
    if (toFile) output.emplace(ResolveOutput(*out, InputIdentities(args.positional())));
    bool allDescribed = false;
    std::string text = DescribeAll(module, args.positional(), args.has("--json"), &allDescribed);
    if (toFile) {
        WriteText(text, output->path(), output->name());
        output->commit();
    } else {
        std::fputs(text.c_str(), stdout);
    }
    return allDescribed ? 0 : 1;
}

int RunExtract(const FilterModule& module, const Words& words) {
    Args args(words, {{}, {"-o", "--pages"}});
    args.expectPositional(1, 1);
    const std::string& input = args.positional()[0];
    std::optional<std::string> named = args.value("-o");
    if (!named && IsStandardStream(input)) throw UsageError("-o is required with standard input");
    std::string pattern = named.value_or(WithoutExtension(input) + "-%04d.png");
    bool toStream = IsStandardStream(pattern);
    bool numbered = !toStream && HasPageNumber(pattern);
    PageList chosen = ParsePageList(args.value("--pages").value_or(""));
    std::string path = InputPath(input);
    AnimationReader reader(module, path);
    std::vector<int32_t> pages = ResolvePages(chosen, reader.pageCount(), path);
    if (toStream && pages.size() != 1) {
        throw UsageError("-o - writes a single page; choose it with --pages");
    }
    if (!toStream && !numbered && pages.size() != 1) CheckPattern(pattern);
    // Every page is staged first, so a page that cannot be read leaves no files.
    std::vector<FileIdentity> inputs = InputIdentities({input});
    std::vector<std::unique_ptr<StagedFile>> outputs;
    for (int32_t page : pages) {
        std::string name = toStream ? pattern : ExpandPattern(pattern, page);
        OutputTarget target = named ? ResolveOutput(name, inputs) : DefaultOutput(name, inputs);
        CheckOutputExtension(target, "png");
        outputs.push_back(std::make_unique<StagedFile>(std::move(target)));
    }
    Progress progress("extracting", int(pages.size()));
    for (size_t i = 0; i < pages.size(); ++i) {
        WritePng(outputs[i]->path(), outputs[i]->name(), reader.page(pages[i]));
        progress.advance();
    }
    progress.finish();
    for (auto& output : outputs) output->commit();
    if (!outputs.empty()) {
        std::fprintf(ReportStream(), "%s: %s written, %s .. %s\n", DisplayName(path).c_str(),
                     Counted(outputs.size(), "page").c_str(), outputs.front()->name().c_str(),
                     outputs.back()->name().c_str());
    }
    return 0;
}

int RunStamp(const FilterModule& module, const Words& words) {
    Args args(words, {{}, {"-o"}});
    args.expectPositional(1, 1);
    const std::string& input = args.positional()[0];
    OutputTarget target = OneOutput(args, input, "-stamp.png", "png");
    std::string path = InputPath(input);
    AnimationReader reader(module, path);
    StagedFile output(std::move(target));
    Stamp stamp = ReadStamp(module, path);
    if (stamp.state == Stamp::State::kAbsent) Fail(path, "has no postage stamp");
    if (stamp.state == Stamp::State::kUnknown) {
        Fail(path, "cannot read the postage stamp: the file is read-only");
    }
    WritePng(output.path(), output.name(), stamp.image);
    output.commit();
    std::fprintf(ReportStream(), "%s: stamp %d x %d written to %s\n", DisplayName(path).c_str(),
                 stamp.image.width, stamp.image.height, output.name().c_str());
    return 0;
}

int RunToGif(const FilterModule& module, const Words& words) {
    Args args(words, {{}, {"-o", "--pages"}});
    args.expectPositional(1, 1);
    const std::string& input = args.positional()[0];
    OutputTarget target = OneOutput(args, input, ".gif", "gif");
    PageList chosen = ParsePageList(args.value("--pages").value_or(""));
    std::string path = InputPath(input);
    AnimationReader reader(module, path);
    StagedFile output(std::move(target));
    if (reader.pageCount() == 0) Fail(path, "has no pages");
    std::vector<int32_t> pages = ResolvePages(chosen, reader.pageCount(), path);
    int32_t delayMs = 0;
    IndexedImage first = reader.page(pages.front(), &delayMs);
    GifWriter writer(output.path(), output.name(), first.width, first.height, first.palette);
    writer.add(first, delayMs);
    Progress progress("converting", int(pages.size()));
    progress.advance();
    for (size_t i = 1; i < pages.size(); ++i) {
        writer.add(reader.page(pages[i]), delayMs);
        progress.advance();
    }
    writer.finish();
    progress.finish();
    output.commit();
    std::fprintf(ReportStream(), "%s: %s written to %s\n", DisplayName(path).c_str(),
                 Counted(pages.size(), "frame").c_str(), output.name().c_str());
    return 0;
}

}  // namespace cli
