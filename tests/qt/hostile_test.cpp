// Hostile and damaged files through the plugin, as QImageReader and QMovie
// drive it: every page that cannot be read is a failed read with an error,
// after which nothing more is offered; nothing reads out of bounds (the
// sanitized build), loops without end or crashes.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QMovie>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "module_pages.h"
#include "support/flic_layout.h"

namespace {

struct HostileFile {
    std::string name;
    Bytes bytes;
};

void PrintTo(const HostileFile& file, std::ostream* out) {
    *out << file.name;
}

void AddFolder(const std::string& folder, std::vector<HostileFile>* files) {
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') {
            paths.push_back(entry.path());
        }
    }
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) {
        files->push_back({path.filename().string(), ReadFileBytes(path.string())});
    }
}

// The malformed files of another reader's regression suite, the module's own
// regression files, the fuzz corpus's byte-built seeds, and real files cut
// short at a header, a frame and a chunk.
std::vector<HostileFile> HostileFiles() {
    std::vector<HostileFile> files;
    AddFolder(std::string(FLIC_SAMPLES_DIR) + "/malformed", &files);
    AddFolder(FLIC_REGRESSIONS_DIR, &files);
    AddFolder(FLIC_SEEDS_DIR, &files);
    for (const char* sample : {"sdl_sample.flc", "a.fli", "2422.flc"}) {
        Bytes whole = ReadFileBytes(std::string(FLIC_SAMPLES_DIR) + "/" + sample);
        for (size_t length : {size_t(6), size_t(127), size_t(128), size_t(150), whole.size() / 3,
                              whole.size() - 1}) {
            files.push_back({std::string(sample) + " cut at " + std::to_string(length),
                             Bytes(whole.begin(), whole.begin() + long(length))});
        }
    }
    return files;
}

// A FLIC file declares at most 4000 pages (more are refused): a reader that
// offers more is looping.
constexpr int kMostPages = 4000;

// Reads every page the reader offers; returns how many it read.
int ReadWhatIsOffered(QImageReader& reader) {
    int read = 0;
    while (reader.canRead() && read <= kMostPages) {
        QImage image;
        if (!reader.read(&image)) {
            EXPECT_NE(reader.error(), QImageReader::UnknownError);
            EXPECT_FALSE(reader.errorString().isEmpty());
            EXPECT_FALSE(reader.canRead()) << "page " << read + 1 << " failed and is offered again";
            break;
        }
        EXPECT_EQ(image.format(), QImage::Format_Indexed8);
        EXPECT_EQ(image.colorCount(), 256);
        ++read;
    }
    EXPECT_LE(read, std::max(reader.imageCount(), 0));
    return read;
}

void DriveReader(QImageReader& reader) {
    int read = ReadWhatIsOffered(reader);
    // A player that loops goes back to the first page.
    if (reader.jumpToImage(0)) {
        EXPECT_EQ(ReadWhatIsOffered(reader), read);
    }
}

class Hostile : public testing::TestWithParam<HostileFile> {};

TEST_P(Hostile, ReadByNameFailsWithAnErrorOrReadsPages) {
    TempFile file(GetParam().bytes);
    QImageReader reader(QString::fromStdString(file.path()));
    DriveReader(reader);
}

TEST_P(Hostile, ReadFromABufferFailsWithAnErrorOrReadsPages) {
    QByteArray bytes(reinterpret_cast<const char*>(GetParam().bytes.data()),
                     int(GetParam().bytes.size()));
    QBuffer buffer(&bytes);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    QImageReader reader(&buffer, "flc");
    DriveReader(reader);
}

TEST_P(Hostile, PlayedByAMovieStopsOrGoesRound) {
    TempFile file(GetParam().bytes);
    QMovie movie(QString::fromStdString(file.path()), "flc");
    int pages = std::max(movie.frameCount(), 0);
    for (int step = 0; step < std::min(pages, 50) + 2 && movie.jumpToNextFrame(); ++step) {
        EXPECT_LT(movie.currentFrameNumber(), std::max(pages, 1));
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Hostile, testing::ValuesIn(HostileFiles()),
                         [](const testing::TestParamInfo<HostileFile>& info) {
                             std::string name = std::to_string(info.index) + "_" + info.param.name;
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

// Warnings of the plugin's logging category, while a test runs.
class PluginWarnings {
  public:
    PluginWarnings() { previous_ = qInstallMessageHandler(&Keep); }
    ~PluginWarnings() {
        qInstallMessageHandler(previous_);
        messages().clear();
    }
    static std::vector<std::string>& messages() {
        static std::vector<std::string> kept;
        return kept;
    }

  private:
    static void Keep(QtMsgType, const QMessageLogContext& context, const QString& message) {
        if (context.category != nullptr && std::string(context.category) == "flic.imageformat") {
            messages().push_back(message.toStdString());
        }
    }
    QtMessageHandler previous_ = nullptr;
};

// The first page the module cannot read in ascending order.
int32_t FirstUnreadablePage(ModulePages& module) {
    int32_t page = 1;
    while (page <= module.pageCount() && module.page(page).result == RESULT_SUCCESS) ++page;
    return page;
}

// A damaged copy of sdl_sample.flc (200 pages), the module's first page that
// cannot be read in it, and the one warning the plugin gives on reading it.
struct DamageCase {
    const char* name;
    Bytes (*damage)(Bytes whole);
    int32_t firstBad;
    const char* warningStart;
    const char* warningEnd;
};

void PrintTo(const DamageCase& damage, std::ostream* out) {
    *out << damage.name;
}

Bytes CutInHalf(Bytes whole) {
    whole.resize(whole.size() / 2);
    return whole;
}

// A chunk type no reader knows in page 5: its frames are all there.
Bytes UnknownChunkInPage5(Bytes whole) {
    uint32_t chunk = ReadLayout(whole).frameOffsets.at(4) + 16;
    whole[chunk + 4] = 99;
    whole[chunk + 5] = 0;
    return whole;
}

class DamagedFile : public testing::TestWithParam<DamageCase> {};

TEST_P(DamagedFile, PagesBeforeTheDamageAreReadAndTheWarningSaysWhatIsWrong) {
    Bytes whole = ReadFileBytes(std::string(FLIC_SAMPLES_DIR) + "/sdl_sample.flc");
    TempFile file(GetParam().damage(whole));
    ModulePages module(file.path());
    ASSERT_EQ(module.identify(), RESULT_SUCCESS);
    int32_t firstBad = FirstUnreadablePage(module);
    ASSERT_EQ(firstBad, GetParam().firstBad);

    PluginWarnings warnings;
    QImageReader reader(QString::fromStdString(file.path()));
    EXPECT_EQ(reader.imageCount(), 200);
    EXPECT_EQ(ReadWhatIsOffered(reader), firstBad - 1);
    EXPECT_EQ(reader.error(), QImageReader::InvalidDataError);
    ASSERT_EQ(PluginWarnings::messages().size(), size_t(1));
    const std::string& warning = PluginWarnings::messages()[0];
    EXPECT_EQ(warning.rfind(GetParam().warningStart, 0), 0u) << warning;
    std::string end = GetParam().warningEnd;
    EXPECT_TRUE(warning.size() >= end.size() &&
                warning.compare(warning.size() - end.size(), end.size(), end) == 0)
        << warning;
    // The pages before the damage are still there.
    EXPECT_TRUE(reader.jumpToImage(firstBad - 2));
    EXPECT_FALSE(reader.read().isNull());
    EXPECT_FALSE(reader.jumpToImage(firstBad - 1));
}

INSTANTIATE_TEST_SUITE_P(
    Damages, DamagedFile,
    testing::Values(DamageCase{"CutInHalf", CutInHalf, 101,
                               "truncated FLIC file: 100 of its 200 frames are in it, frame 101 ",
                               "; page 101 of 200 cannot be read"},
                    DamageCase{"UnknownChunkInPage5", UnknownChunkInPage5, 5,
                               "damaged FLIC file: page 5 of 200 cannot be decoded",
                               "page 5 of 200 cannot be decoded"}),
    [](const testing::TestParamInfo<DamageCase>& info) { return info.param.name; });

// The module reads the file by its name: another file put in its place, or
// bytes written to it, while a reader has it open is refused, not read as
// the rest of the first one.
TEST(ChangedWhileRead, ReplacedByAnotherFileOrWrittenToIsRefused) {
    for (bool replaced : {true, false}) {
        SCOPED_TRACE(replaced ? "replaced" : "written to");
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        QString path = folder.filePath("animation.flc");
        ASSERT_TRUE(QFile::copy(QString(FLIC_SAMPLES_DIR) + "/sdl_sample.flc", path));
        PluginWarnings warnings;
        QImageReader reader(path);
        for (int page = 1; page <= 3; ++page) ASSERT_FALSE(reader.read().isNull());
        if (replaced) {
            // A picture of another size, 320 x 200 rather than 160 x 124.
            QString other = folder.filePath("other.fli");
            ASSERT_TRUE(QFile::copy(QString(FLIC_SAMPLES_DIR) + "/a.fli", other));
            ASSERT_EQ(std::rename(QFile::encodeName(other).constData(),
                                  QFile::encodeName(path).constData()),
                      0);
        } else {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::Append));
            ASSERT_EQ(file.write("more"), 4);
        }
        EXPECT_TRUE(reader.read().isNull());
        EXPECT_EQ(reader.error(), QImageReader::InvalidDataError);
        EXPECT_FALSE(reader.canRead());
        ASSERT_EQ(PluginWarnings::messages().size(), size_t(1));
        EXPECT_EQ(PluginWarnings::messages()[0],
                  "the FLIC file changed while it was read: page 4 of 200 is not read");
    }
}

TEST(NotAFlicFile, BehindTheMagicIsAnErrorWithAWarning) {
    Bytes bytes = FlicBuilder::Flc(4, 4).depth(24).frame({}).bytes();
    TempFile file(bytes);
    PluginWarnings warnings;
    QImageReader reader(QString::fromStdString(file.path()));
    EXPECT_TRUE(reader.read().isNull());
    EXPECT_NE(reader.error(), QImageReader::UnknownError);
    EXPECT_FALSE(reader.canRead());
    ASSERT_EQ(PluginWarnings::messages().size(), size_t(1));
    EXPECT_EQ(PluginWarnings::messages()[0], "not a FLIC file");
}

}  // namespace
