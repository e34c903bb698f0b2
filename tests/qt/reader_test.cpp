// The plugin as QImageReader drives it: every page of every sample file is
// the module's page, with its colour table and delay; files are known by
// their contents whatever their names; pages are read in any order.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <thread>

#include "module_pages.h"
#include "support/json.h"
#include "support/sha256.h"

namespace {

std::string SamplePath(const std::string& name) {
    return std::string(FLIC_SAMPLES_DIR) + "/" + name;
}

const Json& References() {
    // Parsed once, at the first call, and then shared by reference, so callers may keep references
    // into it for as long as the tests run.
    static const Json refs = ReadJsonFile(SamplePath("refs.json"));
    return refs;
}

// Every FLIC file of the samples folder.
std::vector<std::string> SampleNames() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(FLIC_SAMPLES_DIR)) {
        std::string extension = entry.path().extension().string();
        if (extension == ".fli" || extension == ".flc" || extension == ".cel") {
            names.push_back(entry.path().filename().string());
        }
    }
    // A directory iterator gives its entries in no particular order; sorting keeps the order of
    // the tests the same on each machine.
    std::sort(names.begin(), names.end());
    return names;
}

// Red, green and blue of each colour in turn, without alpha: 256 colours make 768 bytes. The
// palette hashes in refs.json are compared with the hash of this layout, so the order of the three
// must stay.
Bytes PaletteBytes(const QVector<QRgb>& colours) {
    Bytes bytes;
    for (QRgb colour : colours) {
        bytes.push_back(uint8_t(qRed(colour)));
        bytes.push_back(uint8_t(qGreen(colour)));
        bytes.push_back(uint8_t(qBlue(colour)));
    }
    return bytes;
}

// Reads the reader's next image and compares it with the module's page
// number; a failure names the page.
void ExpectNextImageIsPage(QImageReader& reader, ModulePages& module, int32_t number) {
    SCOPED_TRACE("page " + std::to_string(number));
    QImage image;
    // A fatal assertion leaves only this function, not the test that called it: a loop over pages
    // goes on with its next number.
    ASSERT_TRUE(reader.read(&image)) << reader.errorString().toStdString();
    ASSERT_EQ(image.format(), QImage::Format_Indexed8);
    ASSERT_EQ(image.size(), QSize(module.width(), module.height()));
    ModulePage expected = module.page(number);
    ASSERT_EQ(expected.result, RESULT_SUCCESS);
    ModulePage shown = PageOfImage(image);
    // Compared inside EXPECT_TRUE so that a failure prints one short message and not two whole
    // pages of bytes.
    EXPECT_TRUE(shown.pixels == expected.pixels) << "pixels differ";
    EXPECT_EQ(shown.colours, expected.colours);
    // The delay belongs to the image just read, so it is asked for after read().
    EXPECT_EQ(reader.nextImageDelay(), ShownDelay(expected.delay));
    // The module counts pages from 1 and Qt counts images from 0: once page 3 is read, the current
    // image is number 2.
    EXPECT_EQ(reader.currentImageNumber(), number - 1);
}

QString QtPath(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

// The parameter is a file name in the samples folder, which is also the file's key in refs.json.
class SampleThroughQt : public testing::TestWithParam<std::string> {};

TEST_P(SampleThroughQt, DescribesTheAnimation) {
    const Json& ref = References()[GetParam()];
    QImageReader reader(QtPath(SamplePath(GetParam())));
    ASSERT_TRUE(reader.canRead()) << reader.errorString().toStdString();
    int count = int(ref["frameCount"].number);
    // The format name follows the magic in the file's header, not the file's extension.
    EXPECT_EQ(reader.format(), ref["magic"].number == 0xAF11 ? "fli" : "flc");
    EXPECT_EQ(reader.imageCount(), count);
    EXPECT_EQ(reader.size(), QSize(int(ref["width"].number), int(ref["height"].number)));
    EXPECT_EQ(reader.imageFormat(), QImage::Format_Indexed8);
    // Animations loop; a single picture does not play.
    EXPECT_EQ(reader.supportsAnimation(), count > 1);
    EXPECT_EQ(reader.loopCount(), count > 1 ? -1 : 0);
    // Nothing has been read yet: the questions above must not move the reader on to its first
    // image.
    EXPECT_EQ(reader.currentImageNumber(), -1);
}

// Three sources have to agree on each page: the plugin's image, the module's page and the hashes
// in refs.json. Agreement with the module alone would not show a mistake that both of them share.
TEST_P(SampleThroughQt, EveryPageIsTheModulesPageAndTheReferenceDecodersPage) {
    const Json& ref = References()[GetParam()];
    ModulePages module(SamplePath(GetParam()));
    ASSERT_EQ(module.identify(), RESULT_SUCCESS);
    const std::vector<Json>& pages = ref["pages"].items;
    ASSERT_EQ(pages.size(), size_t(module.pageCount()));
    // FLC counts milliseconds, FLI seventieths of a second.
    int32_t speed = int32_t(ref["speed"].number);
    // Integer division drops the fraction: an FLI speed of 5 gives 5000 / 70 = 71 ms, and an FLC
    // speed of 71 stays 71.
    int32_t fileDelay = ref["magic"].number == 0xAF11 ? speed * 1000 / 70 : speed;

    QImageReader reader(QtPath(SamplePath(GetParam())));
    for (size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        ASSERT_TRUE(reader.canRead());
        QImage image;
        ASSERT_TRUE(reader.read(&image)) << reader.errorString().toStdString();
        ASSERT_EQ(image.format(), QImage::Format_Indexed8);
        ModulePage expected = module.page(int32_t(i + 1));
        ASSERT_EQ(expected.result, RESULT_SUCCESS);
        ModulePage shown = PageOfImage(image);
        EXPECT_TRUE(shown.pixels == expected.pixels) << "pixels differ from the module's";
        EXPECT_EQ(shown.colours, expected.colours);
        EXPECT_EQ(Sha256Hex(shown.pixels), pages[i]["index"].text);
        EXPECT_EQ(Sha256Hex(PaletteBytes(shown.colours)), pages[i]["palette"].text);
        // The module reports the file's own delay, even a zero; only the plugin's answer on the
        // next line goes through ShownDelay.
        EXPECT_EQ(expected.delay, fileDelay);
        EXPECT_EQ(reader.nextImageDelay(), ShownDelay(fileDelay));
        EXPECT_EQ(reader.currentImageNumber(), int(i));
    }
    // After the last page the reader offers nothing more and does not start again by itself; going
    // round takes a jump.
    EXPECT_FALSE(reader.canRead());
    EXPECT_TRUE(reader.read().isNull());
}

TEST_P(SampleThroughQt, PagesInAnyOrder) {
    ModulePages module(SamplePath(GetParam()));
    ASSERT_EQ(module.identify(), RESULT_SUCCESS);
    const int32_t count = module.pageCount();
    QImageReader reader(QtPath(SamplePath(GetParam())));
    // For 5 pages the order is 5, 1, 3, 5, 2, 1: long jumps forward and back, and pages read a
    // second time after others were decoded in between.
    for (int32_t p : {count, 1, (count + 1) / 2, count, 2, 1}) {
        // In a file of one page the list holds a 2, which is passed over.
        if (p < 1 || p > count) continue;
        ASSERT_TRUE(reader.jumpToImage(p - 1)) << "page " << p;
        // A jump to image p - 1 does not read it, so the current image is still the one before: p
        // - 2, which is -1 for the first page.
        EXPECT_EQ(reader.currentImageNumber(), p - 2);
        ExpectNextImageIsPage(reader, module, p);
    }
    // Passing over a page leaves it unread; the one after it comes next.
    ASSERT_TRUE(reader.jumpToImage(0));
    if (count >= 2) {
        EXPECT_TRUE(reader.jumpToNextImage());
        EXPECT_EQ(reader.currentImageNumber(), 0);
        ExpectNextImageIsPage(reader, module, 2);
    }
    // Valid image numbers run from 0 to count - 1. The two refused jumps must leave the reader
    // usable, which the jump to the last page then shows.
    EXPECT_FALSE(reader.jumpToImage(count));
    EXPECT_FALSE(reader.jumpToImage(-1));
    ASSERT_TRUE(reader.jumpToImage(count - 1));
    ExpectNextImageIsPage(reader, module, count);
    // With the last page read there is none left to pass over.
    EXPECT_FALSE(reader.jumpToNextImage());
}

// The samples are listed from the folder, so a FLIC file added there is tested without a change
// here; it needs its entry in refs.json as well.
INSTANTIATE_TEST_SUITE_P(Files, SampleThroughQt, testing::ValuesIn(SampleNames()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             // GoogleTest takes only letters, digits and underscores in these
                             // names: "a.fli" becomes "a_fli".
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

// A FLIC file under names that do not say so, and as bytes with no name.
class KnownByContent : public testing::TestWithParam<std::string> {};

TEST_P(KnownByContent, UnderANameThatDoesNotSaySo) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QString path = folder.filePath(QString::fromStdString(GetParam()));
    ASSERT_TRUE(QFile::copy(QtPath(SamplePath("sdl_sample.flc")), path));
    // The module opens the sample under its own name; only the reader is given the copy with the
    // other name.
    ModulePages module(SamplePath("sdl_sample.flc"));
    ASSERT_EQ(module.identify(), RESULT_SUCCESS);

    QImageReader reader(path);
    ASSERT_TRUE(reader.canRead()) << reader.errorString().toStdString();
    EXPECT_EQ(reader.format(), "flc");
    EXPECT_EQ(reader.imageCount(), 200);
    // Three pages are enough to show that the right decoder was chosen; the tests above compare
    // whole files.
    for (int32_t number = 1; number <= 3; ++number) ExpectNextImageIsPage(reader, module, number);
}

// Suffixes of other formats, a suffix of no picture format, no suffix at all, and the right one in
// capitals.
INSTANTIATE_TEST_SUITE_P(Names, KnownByContent,
                         testing::Values("animation.png", "animation.gif", "animation.dat",
                                         "animation", "ANIMATION.FLC"),
                         [](const testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             // The names must also stay distinct after the replacement, as
                             // "animation_png" and "animation_gif" do; GoogleTest refuses
                             // duplicates.
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

// A plain test can share the suite's name with the parameterised ones, because those run under the
// prefix "Names/".
TEST(KnownByContent, PeekingConsumesNothing) {
    QFile file(QtPath(SamplePath("a.fli")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    QBuffer buffer(&bytes);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    QImageReader reader(&buffer);
    EXPECT_TRUE(reader.canRead());
    EXPECT_EQ(reader.format(), "fli");
    // Both questions above look at the contents. If they moved the device, a later read, or
    // another plugin asked after this one, would start in the middle of the file.
    EXPECT_EQ(buffer.pos(), 0);
}

TEST(KnownByContent, AnotherFormatNamedAsFlicIsReadAsWhatItIs) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QString path = folder.filePath("picture.flc");
    // The format is given by name, since save() would otherwise choose it from the suffix "flc".
    ASSERT_TRUE(picture.save(path, "PNG"));
    // The plugin that the name chooses declines, and Qt asks the others.
    QImageReader reader(path);
    ASSERT_TRUE(reader.canRead());
    EXPECT_EQ(reader.format(), "png");
    // PNG keeps colours exactly, so one pixel can be compared for equality.
    EXPECT_EQ(reader.read().pixel(3, 3), QColor(Qt::red).rgb());
}

// Devices that are no file of the file system: the plugin reads a private
// copy of their bytes, from where they stand.
TEST(DeviceWithoutAFile, EveryPageOfABufferIsTheModulesPage) {
    QFile file(QtPath(SamplePath("sun.cel")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    // The buffer is opened on the bytes alone, so the reader gets neither a file name nor a format
    // and has only the contents to go by.
    QBuffer buffer(&bytes);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    ModulePages module(SamplePath("sun.cel"));
    ASSERT_EQ(module.identify(), RESULT_SUCCESS);
    QImageReader reader(&buffer);
    ASSERT_TRUE(reader.canRead());
    EXPECT_EQ(reader.imageCount(), module.pageCount());
    for (int32_t number = 1; number <= module.pageCount(); ++number) {
        ExpectNextImageIsPage(reader, module, number);
    }
    EXPECT_FALSE(reader.canRead());
    // Jumping back reads the copy again from its first page.
    ASSERT_TRUE(reader.jumpToImage(0));
    ExpectNextImageIsPage(reader, module, 1);
}

// A device that is read forward only, as a socket or a pipe is.
class SequentialBuffer final : public QIODevice {
  public:
    // Opens itself, so that it can be handed to a reader at once; the bytes are in place before
    // open() runs.
    explicit SequentialBuffer(QByteArray bytes) : bytes_(std::move(bytes)) { open(ReadOnly); }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override {
        // What is left here, plus what QIODevice has already taken into its own buffer. Without
        // the second part, bytes that were peeked at and not yet read would be missing from the
        // count.
        return bytes_.size() - offset_ + QIODevice::bytesAvailable();
    }

  protected:
    qint64 readData(char* data, qint64 most) override {
        // Gives no more than is left: with 10 bytes, 8 of them read and 4 asked for, it gives 2.
        // At the end the count is 0, and offset_ never passes the size.
        qint64 count = std::min(most, qint64(bytes_.size()) - offset_);
        std::memcpy(data, bytes_.constData() + offset_, size_t(count));
        offset_ += count;
        return count;
    }
    // The device is for reading only; -1 is QIODevice's answer for a failed write.
    qint64 writeData(const char*, qint64) override { return -1; }

  private:
    QByteArray bytes_;
    qint64 offset_ = 0;
};

TEST(DeviceWithoutAFile, EveryPageOfASequentialDeviceIsTheModulesPage) {
    QFile file(QtPath(SamplePath("sun.cel")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file's bytes are moved into a device that cannot seek, so the reader cannot go back in
    // it for a second look.
    SequentialBuffer device(file.readAll());
    ModulePages module(SamplePath("sun.cel"));
    ASSERT_EQ(module.identify(), RESULT_SUCCESS);
    QImageReader reader(&device);
    ASSERT_TRUE(reader.canRead());
    EXPECT_EQ(reader.format(), "flc");
    for (int32_t number = 1; number <= module.pageCount(); ++number) {
        ExpectNextImageIsPage(reader, module, number);
    }
    // The bytes are gone from the device, not from the copy.
    ASSERT_TRUE(reader.jumpToImage(2));
    // Image 2 is page 3, so the sample has to have three pages or more.
    ExpectNextImageIsPage(reader, module, 3);
}

TEST(DeviceWithoutAFile, AFileReadFromPastItsStartIsCopiedFromThere) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QFile sample(QtPath(SamplePath("sdl_sample.flc")));
    ASSERT_TRUE(sample.open(QIODevice::ReadOnly));
    QFile file(folder.filePath("container"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // These are 13 bytes, the offset that the seek below goes to; the two must change together.
    file.write("LEADING BYTES");
    file.write(sample.readAll());
    // Closing writes out what is still buffered, before the file is opened again for reading.
    file.close();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The device does have a file name here, but reading that file by name would begin at the
    // leading bytes and not at the FLIC header.
    ASSERT_TRUE(file.seek(13));
    ModulePages module(SamplePath("sdl_sample.flc"));
    ASSERT_EQ(module.identify(), RESULT_SUCCESS);
    QImageReader reader(&file);
    ASSERT_TRUE(reader.canRead());
    for (int32_t number = 1; number <= 3; ++number) ExpectNextImageIsPage(reader, module, number);
}

// Programs read pictures on threads of their own (thumbnailers, viewers that
// read ahead): each reader has a decoder cache of its own.
TEST(ReadersOnThreads, EachReadsEveryPage) {
    const std::string name = "sdl_sample.flc";
    // Looked up before the threads start, so that they share only data which is already parsed and
    // no longer changes.
    const std::vector<Json>& pages = References()[name]["pages"].items;
    // One slot for each thread, made before the first one starts: each writes only its own string,
    // so no lock is needed and the vector never moves.
    std::vector<std::string> failures(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < failures.size(); ++t) {
        // The index is captured by value because the loop goes on changing it while the threads
        // run.
        threads.emplace_back([&, t] {
            QImageReader reader(QtPath(SamplePath(name)));
            for (size_t i = 0; i < pages.size(); ++i) {
                QImage image;
                if (!reader.read(&image)) {
                    failures[t] = "page " + std::to_string(i + 1) + " not read";
                    // A thread stops at its first failure, and its slot names the page; an empty
                    // slot means that all its pages matched.
                    return;
                }
                if (Sha256Hex(PageOfImage(image).pixels) != pages[i]["index"].text) {
                    failures[t] = "page " + std::to_string(i + 1) + " differs";
                    return;
                }
            }
        });
    }
    // The slots are read only after all threads have been joined; the checks then run on the
    // test's own thread.
    for (std::thread& thread : threads) thread.join();
    for (size_t t = 0; t < failures.size(); ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
}

// Delays as players are told them: FLC milliseconds as they are, and a zero
// delay ("as fast as you can") as 50 ms, which players can keep to.
struct DelayCase {
    // As written in the file's header, in milliseconds, since the test builds an FLC file.
    uint32_t speed;
    int expectedDelay;
};

// GoogleTest calls this to show the parameter in its messages; without it the struct would appear
// as raw bytes.
void PrintTo(const DelayCase& delay, std::ostream* out) {
    *out << "speed " << delay.speed;
}

class Delay : public testing::TestWithParam<DelayCase> {};

TEST_P(Delay, IsTheFilesDelay) {
    std::vector<Rgb> colours(256, Rgb{1, 2, 3});
    // One index for each of the 4 x 4 pixels.
    Bytes picture(16, 7);
    // The second frame has no chunks and so repeats the picture; its delay must still be the
    // file's.
    Bytes flic = FlicBuilder::Flc(4, 4)
                     .speed(GetParam().speed)
                     .frame({Color256Chunk(colours), FliCopyChunk(picture)})
                     .frame({})
                     .bytes();
    TempFile file(flic);
    QImageReader reader(QtPath(file.path()));
    for (int number = 0; number < 2; ++number) {
        ASSERT_FALSE(reader.read().isNull()) << reader.errorString().toStdString();
        // Asked after each read, so both the full frame and the empty one are checked.
        EXPECT_EQ(reader.nextImageDelay(), GetParam().expectedDelay);
    }
}

// Only zero is replaced: a speed of 1 stays 1 ms, although that is shorter than the 50 ms given
// for zero.
INSTANTIATE_TEST_SUITE_P(Speeds, Delay,
                         testing::Values(DelayCase{0, 50}, DelayCase{1, 1}, DelayCase{40, 40},
                                         DelayCase{1000, 1000}),
                         [](const testing::TestParamInfo<DelayCase>& info) {
                             return "speed" + std::to_string(info.param.speed);
                         });

}  // namespace
