#include "host/cli/pages/image_input.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <thread>
#include <variant>

#include "host/cli/files/errors.h"
#include "host/cli/files/inputs.h"
#include "host/cli/formats/gif_io.h"
#include "host/cli/formats/ordered_jobs.h"
#include "host/cli/formats/png_io.h"
#include "host/cli/pages/animation.h"
#include "host/cli/pages/page_sequence.h"

namespace cli {

// A picture as read, before it has a palette of the animation's.
struct SourcePicture {
    Picture picture;
    std::optional<int32_t> delayMs;
    std::optional<Palette> suggested;  // the colour table a GIF gives its colours in
};

namespace {

std::string FirstBytes(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) Fail(path, "cannot open the file");
    char bytes[8] = {};
    size_t got = std::fread(bytes, 1, sizeof bytes, file);
    std::fclose(file);
    return std::string(bytes, got);
}

// The pages of a FLIC file, with the file's delay.
void ForEachFlicPage(const FilterModule& module, const std::string& path, const PageList& list,
                     const std::function<void(const SourcePicture&)>& visit) {
    AnimationReader reader(module, path);
    std::vector<int32_t> pages = ResolvePageSequence(list, reader.pageCount(), path);
    PageSequence sequence(reader, pages);
    IndexedImage image;
    int32_t delayMs = 0;
    std::string failure;
    for (size_t i = 0; i < pages.size(); ++i) {
        if (!sequence.read(i, &image, &delayMs, &failure)) Fail(path, failure);
        visit(SourcePicture{image, delayMs, std::nullopt});
    }
}

// Each picture of the file, one at a time; whether it was a FLIC file.
bool ForEachPicture(const std::string& path, const SourceOptions& options,
                    const std::function<void(const SourcePicture&)>& visit) {
    CheckReadableFile(path);
    std::string header = FirstBytes(path);
    if (LooksLikePng(header)) {
        visit(SourcePicture{ReadPng(path), std::nullopt, std::nullopt});
    } else if (LooksLikeGif(header)) {
        GifReader reader(path);
        std::optional<Palette> table = reader.globalPalette();
        for (GifFrame frame; reader.next(&frame);) {
            visit(SourcePicture{std::move(frame.picture), frame.delayMs, table});
        }
    } else if (options.module != nullptr && IsFlicFile(*options.module, path)) {
        ForEachFlicPage(*options.module, path, options.pages, visit);
        return true;
    } else {
        Fail(path,
             options.module != nullptr ? "not a PNG, GIF or FLIC file" : "not a PNG or GIF image");
    }
    return false;
}

// The picture as the options make it, when they change it: truecolour when
// every picture takes the shared palette, then cropped and resized.
std::optional<SourcePicture> Converted(const SourcePicture& read, const SourceOptions& options,
                                       const std::string& path) {
    const auto* indexed = std::get_if<IndexedImage>(&read.picture);
    bool toTruecolour = indexed != nullptr && options.everyPictureShares;
    if (!toTruecolour && !options.reshape.any()) return std::nullopt;
    SourcePicture picture{{}, read.delayMs, read.suggested};
    if (indexed != nullptr && !toTruecolour) {
        picture.picture = Reshaped(*indexed, options.reshape, path);
    } else if (toTruecolour) {
        picture.picture = Reshaped(ToRgba(*indexed), options.reshape, path);
    } else {
        picture.picture = Reshaped(std::get<RgbaImage>(read.picture), options.reshape, path);
    }
    return picture;
}

PageShape ShapeOf(const SourcePicture& picture, size_t file) {
    if (const auto* indexed = std::get_if<IndexedImage>(&picture.picture)) {
        return PageShape{indexed->width, indexed->height, picture.delayMs, file};
    }
    const auto& rgba = std::get<RgbaImage>(picture.picture);
    return PageShape{rgba.width, rgba.height, picture.delayMs, file};
}

// The pictures of one batch, mapped side by side and handed over in order.
struct Batch {
    std::vector<SourcePicture> pictures;
    std::vector<size_t> files;
};

// A batch mapped to the shared palette on threads of its own, one picture
// each, while the caller reads the next batch and writes the last one. Picture
// i takes remapping result i: the batch is no larger than the results.
class Mapping {
  public:
    Mapping(Batch batch, SharedPalette& palette)
        : batch_(std::move(batch)),
          images_(batch_.pictures.size()),
          failures_(batch_.pictures.size()) {
        for (size_t i = 0; i < batch_.pictures.size(); ++i) {
            helpers_.emplace_back([this, &palette, i] {
                try {
                    const SourcePicture& picture = batch_.pictures[i];
                    const auto* indexed = std::get_if<IndexedImage>(&picture.picture);
                    images_[i] = indexed != nullptr
                                     ? *indexed
                                     : palette.map(std::get<RgbaImage>(picture.picture), i);
                } catch (...) {
                    failures_[i] = std::current_exception();
                }
            });
        }
    }
    ~Mapping() { wait(); }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;

    void wait() {
        for (std::thread& helper : helpers_) helper.join();
        helpers_.clear();
    }

    // Once waited for: the pages in order.
    void handOver(const std::function<std::string(size_t)>& nameOf,
                  const std::function<void(const InputPage&)>& visit) {
        for (size_t i = 0; i < batch_.pictures.size(); ++i) {
            if (failures_[i]) std::rethrow_exception(failures_[i]);
            visit(InputPage{std::move(images_[i]), batch_.pictures[i].delayMs,
                            nameOf(batch_.files[i])});
        }
    }

  private:
    Batch batch_;
    std::vector<IndexedImage> images_;
    std::vector<std::exception_ptr> failures_;
    std::vector<std::thread> helpers_;
};

// The picture of the file when it is a PNG file, as the animation takes it.
std::optional<SourcePicture> ReadPngFile(const std::string& path, const SourceOptions& options) {
    CheckReadableFile(path);
    if (!LooksLikePng(FirstBytes(path))) return std::nullopt;
    SourcePicture read{ReadPng(path), std::nullopt, std::nullopt};
    std::optional<SourcePicture> converted = Converted(read, options, path);
    return std::optional<SourcePicture>(converted ? std::move(*converted) : std::move(read));
}

// PNG files decoded ahead on threads of their own, each file once, and taken
// in order: a file of one picture, which decoding costs the most of. Other
// files are left to the caller, as they may hold any number of pictures.
class PngReadAhead {
  public:
    PngReadAhead(const std::vector<std::string>& paths, const SourceOptions& options)
        : paths_(paths), options_(options), ahead_(std::max<size_t>(UsableCores(), 2)) {}
    ~PngReadAhead() {
        for (auto& read : reading_) {
            if (read.valid()) read.wait();
        }
    }
    PngReadAhead(const PngReadAhead&) = delete;
    PngReadAhead& operator=(const PngReadAhead&) = delete;

    // The picture of the file, when it is a PNG file; files are taken in order.
    std::optional<SourcePicture> take(size_t file) {
        while (started_ < paths_.size() && started_ < file + ahead_) start(started_++);
        std::future<std::optional<SourcePicture>> read = std::move(reading_.front());
        reading_.pop_front();
        return read.get();
    }

  private:
    void start(size_t file) {
        reading_.push_back(std::async(
            std::launch::async, [this, file] { return ReadPngFile(paths_[file], options_); }));
    }

    const std::vector<std::string>& paths_;
    const SourceOptions& options_;
    size_t ahead_;
    size_t started_ = 0;
    std::deque<std::future<std::optional<SourcePicture>>> reading_;
};

}  // namespace

bool IsGifFile(const std::string& path) {
    return LooksLikeGif(FirstBytes(path));
}

ImagePages::ImagePages(std::vector<std::string> paths, Progress& progress, SourceOptions options)
    : paths_(std::move(paths)), options_(std::move(options)), palette_(options_.reduction) {
    progress.stage("reading", int(paths_.size()));
    PngReadAhead pngs(paths_, options_);
    for (size_t file = 0; file < paths_.size(); ++file) {
        // The palette takes the pictures in order, on this thread.
        auto add = [&](const SourcePicture& picture) {
            shapes_.push_back(ShapeOf(picture, file));
            if (const auto* rgba = std::get_if<RgbaImage>(&picture.picture)) {
                palette_.add(*rgba, picture.suggested);
            }
        };
        // A lone file has nothing to be read beside it.
        std::optional<SourcePicture> png =
            paths_.size() == 1 ? ReadPngFile(paths_[file], options_) : pngs.take(file);
        if (png) {
            add(*png);
            // One picture costs little to keep, and decoding it again costs
            // the most of a one-page edit's reading.
            if (paths_.size() == 1) onlyPicture_ = std::make_shared<SourcePicture>(std::move(*png));
        } else {
            hadFlicFile_ |= ForEachPicture(paths_[file], options_, [&](const SourcePicture& read) {
                std::optional<SourcePicture> converted = Converted(read, options_, paths_[file]);
                add(converted ? *converted : read);
            });
        }
        progress.advance();
    }
    progress.stage("reducing colours", 1);
    palette_.choose();
    progress.advance();
}

std::string ImagePages::fileName(size_t file) const {
    return DisplayName(paths_[file]);
}

void ImagePages::forEach(const std::function<void(const InputPage&)>& visit) {
    // One picture per thread and core at a time, in three batches: one read,
    // one mapped, one written. Memory stays bounded.
    size_t threads = palette_.prepareThreads(std::min(UsableCores(), shapes_.size()));
    auto nameOf = [this](size_t file) { return fileName(file); };
    Batch batch;
    std::unique_ptr<Mapping> running;
    // The batch mapped so far is waited for, the batch read starts mapping,
    // and the pages of the first are handed over while the second maps.
    auto rotate = [&] {
        std::unique_ptr<Mapping> done = std::move(running);
        if (done) done->wait();
        if (!batch.pictures.empty())
            running = std::make_unique<Mapping>(std::move(batch), palette_);
        batch = Batch{};
        if (done) done->handOver(nameOf, visit);
    };
    size_t next = 0;
    // The kept picture of a lone file is mapped and handed over on this
    // thread, which has nothing else to do meanwhile.
    if (onlyPicture_) {
        SourcePicture picture = std::move(*onlyPicture_);
        onlyPicture_.reset();
        auto* indexed = std::get_if<IndexedImage>(&picture.picture);
        IndexedImage image = indexed != nullptr
                                 ? std::move(*indexed)
                                 : palette_.map(std::get<RgbaImage>(picture.picture), 0);
        visit(InputPage{std::move(image), picture.delayMs, fileName(0)});
        return;
    }
    PngReadAhead pngs(paths_, options_);
    for (size_t file = 0; file < paths_.size(); ++file) {
        auto add = [&](SourcePicture picture) {
            PageShape shape = ShapeOf(picture, file);
            bool same = next < shapes_.size() && shape.width == shapes_[next].width &&
                        shape.height == shapes_[next].height && shapes_[next].file == file;
            if (!same) Fail(paths_[file], "changed while flic read it");
            ++next;
            batch.pictures.push_back(std::move(picture));
            batch.files.push_back(file);
            if (batch.pictures.size() == threads) rotate();
        };
        if (std::optional<SourcePicture> png = pngs.take(file)) {
            add(std::move(*png));
            continue;
        }
        ForEachPicture(paths_[file], options_, [&](const SourcePicture& read) {
            std::optional<SourcePicture> converted = Converted(read, options_, paths_[file]);
            add(converted ? std::move(*converted) : read);
        });
    }
    rotate();
    rotate();
}

}  // namespace cli
