// flic info: what each file is, as text or JSON.
#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>

#include "host/cli/commands/args.h"
#include "host/cli/commands/command_files.h"
#include "host/cli/commands/commands.h"
#include "host/cli/files/errors.h"
#include "host/cli/files/inputs.h"
#include "host/cli/files/output_target.h"
#include "host/cli/files/progress.h"
#include "host/cli/files/reading_lock.h"
#include "host/cli/files/staged_file.h"
#include "host/cli/pages/animation.h"
#include "host/cli/pages/frame_list.h"
#include "host/cli/pages/frame_walk.h"

namespace cli {

namespace {

// A file that could not be read has just file and error set. Damage is another matter: the file
// was read, error is empty, and verdict.damage tells what is wrong with it.
struct Description {
    std::string file;
    std::string error;  // empty when the file was described
    FileInfoRecord info{};
    int32_t delayMs = 0;
    Stamp stamp;
    FrameWalk walk;
    Verdict verdict;  // every page read, as the editors read them before they change a file
    std::optional<FrameList> frames;  // with --frames
};

// Two sources are asked: the walk's own flag and the damage text. The text counts only when it
// begins with "truncated", so a change to that wording changes the result here.
bool Truncated(const Description& d) {
    return d.walk.truncated || d.verdict.damage.rfind("truncated", 0) == 0;
}

// Throws when the file cannot be read or changes meanwhile; Describe turns that into an error text
// or another look.
Description DescribeOnce(const FilterModule& module, const std::string& path, bool frames,
                         Progress& progress) {
    Description description;
    description.file = InputName(path);
    AnimationReader reader(module, path);
    description.info = reader.info();
    description.walk = reader.walk();
    description.verdict = reader.examine(progress);
    // The delay and the stamp come with page 1.
    if (description.verdict.pagesRead > 0) {
        // The picture is dropped, as only the delay is wanted. When no page could be read this is
        // skipped, and the delay stays 0 and the stamp keeps its default.
        reader.page(1, &description.delayMs);
        description.stamp = ReadStamp(module, path);
    }
    // Left unset without --frames, which is how the text and JSON writers know to leave the list
    // out.
    if (frames) description.frames = ListFrames(path);
    return description;
}

// Each look holds the file against flic runs that would change it, so that
// it reads one version whole; a file that another program changed while it
// was read is looked at again, up to a bound.
Description Describe(const FilterModule& module, const std::string& path, bool frames,
                     Progress& progress) {
    // If the file changes during all 20 looks, the message of the last one is returned as the
    // error.
    constexpr int kLooks = 20;
    Description description;
    description.file = InputName(path);
    for (int look = 0; look < kLooks; ++look) {
        try {
            // The lock lives inside the try block, so it is released before the next look takes it
            // again.
            ReadingLock lock(path);
            // This returns a fresh Description, so the message of an earlier look does not remain
            // in it.
            return DescribeOnce(module, path, frames, progress);
        } catch (const ChangedWhileRead& failure) {
            description.error = failure.what();
        } catch (const Failure& failure) {
            // Another look would not help with this kind of failure, so the loop ends here.
            description.error = failure.what();
            break;
        }
    }
    return description;
}

// Any code other than FORMAT_FLI is shown as FLC.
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

// An undamaged file shows its page count. With 12 frames declared and 10 complete, a truncated
// file reads "10 of 12 frames (truncated)"; with all 12 complete it reads "12 frames (truncated)",
// and one damaged in another way "12 frames (damaged)".
std::string FramesText(const Description& d) {
    if (d.verdict.damage.empty()) return Counted(size_t(d.info.pageCount), "frame");
    std::string kind = Truncated(d) ? " (truncated)" : " (damaged)";
    if (!Truncated(d) || d.walk.complete == d.walk.declared) {
        return Counted(size_t(d.walk.declared), "frame") + kind;
    }
    return std::to_string(d.walk.complete) + " of " + std::to_string(d.walk.declared) + " frames" +
           kind;
}

// The delay is held as a signed number but printed as unsigned: a stored -1 comes out as
// 4294967295.
std::string TextLine(const Description& d) {
    const FileInfoRecord& info = d.info;
    return Printable(d.file) + ": " + KindName(info.formatCode) + ", " +
           std::to_string(info.width) + " x " + std::to_string(info.height) + ", " + FramesText(d) +
           ", " + std::to_string(uint32_t(d.delayMs)) + " ms per frame, " +
           std::to_string(info.bitsPerPixel) + " bits per pixel, stamp " + StampText(d.stamp) +
           "\n";
}

// Text that JSON can carry: UTF-8 as it is, every byte that is not part of
// a UTF-8 sequence as \xHH (file names are bytes, not text).
std::string Utf8OrEscaped(const std::string& bytes) {
    std::string out;
    size_t i = 0;
    while (i < bytes.size()) {
        size_t length = Utf8SequenceLength(bytes, i);
        // Length 0 means that no sequence starts here. Just one byte is skipped, so a valid
        // sequence right after it is still found.
        if (length == 0) {
            // Room for the backslash, x, two digits and the end mark.
            char escaped[5];
            // Without the cast a negative char would be widened with its sign, and byte FF would
            // print as FFFFFFFF, cut short by the buffer.
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(bytes[i]));
            out += escaped;
            ++i;
        } else {
            out.append(bytes, i, length);
            i += length;
        }
    }
    return out;
}

// "offset 128, 1234 bytes: BYTE_RUN 1200, COLOR_256 778 (256 colours)".
std::string FrameText(const FrameEntry& frame) {
    // Only an ordinary frame shows its number; prefix is asked before ring, as in JsonFrames.
    std::string text = frame.prefix ? "prefix"
                       : frame.ring ? "ring frame"
                                    : "frame " + std::to_string(frame.number);
    text += ": offset " + std::to_string(frame.offset) + ", " + Counted(frame.size, "byte");
    for (size_t i = 0; i < frame.chunks.size(); ++i) {
        // A colon goes before the first chunk and commas before the others; a frame without chunks
        // ends after its byte count.
        text += (i == 0 ? ": " : ", ") + ChunkTypeName(frame.chunks[i].type) + " " +
                std::to_string(frame.chunks[i].size);
    }
    if (frame.paletteChanges > 0) {
        text += " (" + Counted(size_t(frame.paletteChanges), "colour") + " changed)";
    }
    if (frame.held)
        text += frame.ring ? " (the first picture is shown again)"
                           : " (held: the picture before is shown again)";
    return "  " + text + "\n";
}

// d.frames must be set, which DescribeAll checks before the call. Damage found while listing comes
// last, after the frames that could be listed.
std::string FramesListText(const Description& d) {
    std::string text;
    for (const FrameEntry& frame : d.frames->frames) text += FrameText(frame);
    if (!d.frames->damage.empty()) text += "  (" + d.frames->damage + ")\n";
    return text;
}

nlohmann::ordered_json JsonFrames(const FrameList& list) {
    // Made as an array from the start, so that a file without frames gives [] and not null.
    nlohmann::ordered_json frames = nlohmann::ordered_json::array();
    for (const FrameEntry& frame : list.frames) {
        nlohmann::ordered_json chunks = nlohmann::ordered_json::array();
        for (const ChunkEntry& chunk : frame.chunks) {
            chunks.push_back({{"type", ChunkTypeName(chunk.type)}, {"size", chunk.size}});
        }
        // Unlike the text, this writes the same keys for all frames, even when no colour changed
        // or nothing is held.
        frames.push_back({{"frame", frame.number},
                          {"kind", frame.prefix ? "prefix"
                                   : frame.ring ? "ring"
                                                : "frame"},
                          {"offset", frame.offset},
                          {"size", frame.size},
                          {"chunks", chunks},
                          {"palette_changes", frame.paletteChanges},
                          {"held", frame.held}});
    }
    return frames;
}

// The value has three JSON types: the string "unknown", null for no stamp, or an object with the
// size.
nlohmann::ordered_json JsonStamp(const Stamp& stamp) {
    if (stamp.state == Stamp::State::kUnknown) return "unknown";
    if (stamp.state == Stamp::State::kAbsent) return nullptr;
    return {{"width", stamp.image.width}, {"height", stamp.image.height}};
}

nlohmann::ordered_json Json(const Description& d) {
    nlohmann::ordered_json object = {{"file", Utf8OrEscaped(d.file)}};
    // A file that could not be read gets just these two keys, so a reader of the JSON should look
    // for "error" before the others.
    if (!d.error.empty()) {
        object["error"] = Utf8OrEscaped(d.error);
        return object;
    }
    const FileInfoRecord& info = d.info;
    object["kind"] = KindName(info.formatCode);
    object["width"] = info.width;
    object["height"] = info.height;
    object["frames"] = info.pageCount;
    object["complete_frames"] = d.walk.complete;
    object["truncated"] = Truncated(d);
    // Both branches are wrapped because a conditional expression needs one common type. The text
    // is escaped, as dump throws on bytes that are not UTF-8.
    object["damage"] = d.verdict.damage.empty()
                           ? nlohmann::ordered_json(nullptr)
                           : nlohmann::ordered_json(Utf8OrEscaped(d.verdict.damage));
    object["delay_ms"] = uint32_t(d.delayMs);  // the header's unsigned speed
    object["bits_per_pixel"] = info.bitsPerPixel;
    object["stamp"] = JsonStamp(d.stamp);
    if (d.frames) object["frame_list"] = JsonFrames(*d.frames);
    return object;
}

// The text info prints for the files, and whether every one was described.
std::string DescribeAll(const FilterModule& module, const std::vector<std::string>& names,
                        bool json, bool frames, bool* allDescribed) {
    // A file with an error still gets an entry in the JSON array, but no line in the text; there
    // it shows on stderr alone. A damaged file appears in both forms, and also makes allDescribed
    // false.
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    std::string text;
    *allDescribed = true;
    // One progress display serves all the files and is finished before the result is returned for
    // printing.
    Progress progress;
    for (const std::string& name : names) {
        Description description = Describe(module, InputPath(name), frames, progress);
        if (!description.error.empty()) {
            std::fprintf(stderr, "flic: %s\n", description.error.c_str());
            *allDescribed = false;
        } else if (!description.verdict.damage.empty()) {
            std::fprintf(stderr, "flic: %s: %s\n", Printable(description.file).c_str(),
                         description.verdict.damage.c_str());
            *allDescribed = false;
        }
        if (json) {
            array.push_back(Json(description));
        } else if (description.error.empty()) {
            text += TextLine(description);
            if (description.frames) text += FramesListText(description);
        }
    }
    progress.finish();
    // JSON is an array even for a single file.
    return json ? array.dump(2) + "\n" : text;
}

void WriteText(const std::string& text, const std::string& path, const std::string& name) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) Fail(name, SystemErrorText(errno));
    bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // Saved at once, because fclose may change errno.
    int error = errno;
    // fclose comes first in the condition so that the file is closed in any case. It also writes
    // what is still buffered, so a full disk may show up only here.
    if (std::fclose(file) != 0 || !written) Fail(name, SystemErrorText(written ? errno : error));
}

}  // namespace

int RunInfo(const FilterModule& module, const Words& words) {
    Args args(words, {{"--json", "--frames", "--force"}, {"-o"}});
    // size_t(-1) is the largest count, so there is no upper limit.
    args.expectPositional(1, size_t(-1));
    std::optional<std::string> out = args.value("-o");
    bool toFile = out && !IsStandardStream(*out);
    std::optional<StagedFile> output;
    if (toFile) {
        // The output is settled before any file is read, so a refusal comes before the long part.
        // The inputs' identities go along so that the output can be compared with them.
        OutputTarget target = ResolveOutput(*out, InputIdentities(args.positional()));
        CheckReplaceable(module, target, OutputKind::kText, args.has("--force"));
        output.emplace(std::move(target));
    }
    bool allDescribed = false;
    std::string text = DescribeAll(module, args.positional(), args.has("--json"),
                                   args.has("--frames"), &allDescribed);
    if (toFile) {
        WriteText(text, output->path(), output->name());
        // Committed even when some files failed; the exit status 1 tells of those.
        output->commit();
    } else {
        std::fputs(text.c_str(), stdout);
    }
    return allDescribed ? 0 : 1;
}

}  // namespace cli
