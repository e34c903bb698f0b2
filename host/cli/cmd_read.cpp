// The commands that read animations: info, extract, stamp and to-gif.
#include <cstdio>
#include <memory>

#include "host/cli/animation.h"
#include "host/cli/args.h"
#include "host/cli/commands.h"
#include "host/cli/errors.h"
#include "host/cli/gif_io.h"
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
    description.file = path;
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

void PrintText(const Description& d) {
    const FileInfoRecord& info = d.info;
    std::printf("%s: %s, %d x %d, %d %s, %d ms per frame, %d bits per pixel, stamp %s\n",
                d.file.c_str(), KindName(info.formatCode), info.width, info.height, info.pageCount,
                info.pageCount == 1 ? "frame" : "frames", d.delayMs, info.bitsPerPixel,
                StampText(d.stamp).c_str());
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

// Names the program made up itself replace nothing: only an output argument may.
void RefuseUnnamedReplacement(const OutputTarget& target) {
    if (target.exists) Fail(target.name, "already exists; name it with -o to replace it");
}

}  // namespace

int RunInfo(const FilterModule& module, const Words& words) {
    Args args(words, {{"--json"}, {}});
    args.expectPositional(1, size_t(-1));
    bool json = args.has("--json");
    int status = 0;
    if (json) std::printf("[\n");
    const auto& files = args.positional();
    for (size_t i = 0; i < files.size(); ++i) {
        Description description = Describe(module, files[i]);
        if (!description.error.empty()) {
            std::fprintf(stderr, "flic: %s\n", description.error.c_str());
            status = 1;
        }
        if (json) {
            std::printf("  %s%s\n", Json(description).c_str(), i + 1 < files.size() ? "," : "");
        } else if (description.error.empty()) {
            PrintText(description);
        }
    }
    if (json) std::printf("]\n");
    return status;
}

int RunExtract(const FilterModule& module, const Words& words) {
    Args args(words, {{}, {"-o", "--pages"}});
    args.expectPositional(1, 1);
    const std::string& path = args.positional()[0];
    std::optional<std::string> named = args.value("-o");
    std::string pattern = named.value_or(WithoutExtension(path) + "-%04d.png");
    CheckPattern(pattern);
    AnimationReader reader(module, path);
    std::vector<int32_t> pages =
        ParsePageList(args.value("--pages").value_or(""), reader.pageCount(), path);
    // Every page is staged first, so a page that cannot be read leaves no files.
    std::vector<std::unique_ptr<StagedFile>> outputs;
    for (int32_t page : pages) {
        OutputTarget target = ResolveOutput(ExpandPattern(pattern, page), {*IdentityOf(path)});
        CheckOutputExtension(target, "png");
        if (!named) RefuseUnnamedReplacement(target);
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
        std::printf("%s: %zu %s written, %s .. %s\n", path.c_str(), outputs.size(),
                    outputs.size() == 1 ? "page" : "pages", outputs.front()->name().c_str(),
                    outputs.back()->name().c_str());
    }
    return 0;
}

int RunStamp(const FilterModule& module, const Words& words) {
    Args args(words, {{}, {"-o"}});
    args.expectPositional(1, 1);
    const std::string& path = args.positional()[0];
    std::optional<std::string> named = args.value("-o");
    std::string out = named.value_or(WithoutExtension(path) + "-stamp.png");
    AnimationReader reader(module, path);
    OutputTarget target = ResolveOutput(out, {*IdentityOf(path)});
    CheckOutputExtension(target, "png");
    if (!named) RefuseUnnamedReplacement(target);
    StagedFile output(std::move(target));
    Stamp stamp = ReadStamp(module, path);
    if (stamp.state == Stamp::State::kAbsent) Fail(path, "has no postage stamp");
    if (stamp.state == Stamp::State::kUnknown) {
        Fail(path, "cannot read the postage stamp: the file is read-only");
    }
    WritePng(output.path(), output.name(), stamp.image);
    output.commit();
    std::printf("%s: stamp %d x %d written to %s\n", path.c_str(), stamp.image.width,
                stamp.image.height, out.c_str());
    return 0;
}

int RunToGif(const FilterModule& module, const Words& words) {
    Args args(words, {{}, {}});
    args.expectPositional(2, 2);
    const std::string& path = args.positional()[0];
    const std::string& out = args.positional()[1];
    AnimationReader reader(module, path);
    OutputTarget target = ResolveOutput(out, {*IdentityOf(path)});
    CheckOutputExtension(target, "gif");
    StagedFile output(std::move(target));
    if (reader.pageCount() == 0) Fail(path, "has no pages");
    int32_t delayMs = 0;
    IndexedImage first = reader.page(1, &delayMs);
    GifWriter writer(output.path(), output.name(), first.width, first.height, first.palette);
    writer.add(first, delayMs);
    Progress progress("converting", reader.pageCount());
    progress.advance();
    for (int32_t page = 2; page <= reader.pageCount(); ++page) {
        writer.add(reader.page(page), delayMs);
        progress.advance();
    }
    writer.finish();
    progress.finish();
    output.commit();
    std::printf("%s: %d frames written to %s\n", path.c_str(), reader.pageCount(), out.c_str());
    return 0;
}

}  // namespace cli
