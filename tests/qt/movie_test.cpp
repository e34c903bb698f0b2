// QMovie plays a long animation through the plugin with memory that does not
// grow with the number of pages: pages are decoded one after the other in the
// module's cache, and each one is let go when the next is shown.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QEventLoop>
#include <QMovie>
#include <fstream>

#include "module_pages.h"

namespace {

constexpr uint16_t kWidth = 320;
constexpr uint16_t kHeight = 200;
constexpr int kPages = 2000;
constexpr uint16_t kDeltaFlc = 7;
constexpr uint16_t kBlack = 13;

Rgb ColourOf(int index) {
    return {uint8_t(index), uint8_t(255 - index), uint8_t(index / 2)};
}

// Page `page` (from 1) changes two pixels of one line, which earlier pages
// did not change in the same way.
int LineOf(int page) {
    return page % kHeight;
}
int ColumnOf(int page) {
    return (page * 2) % 256;
}
uint8_t IndexOf(int page) {
    return uint8_t(page % 256);
}

Chunk TwoPixelDelta(int page) {
    Bytes data;
    PutU16(data, 1);                                                       // one line with packets
    if (LineOf(page) > 0) PutU16(data, uint16_t(0x10000 - LineOf(page)));  // skip lines
    PutU16(data, 1);                                                       // one packet
    data.push_back(uint8_t(ColumnOf(page)));                               // columns skipped
    data.push_back(1);                                                     // one literal pixel pair
    data.push_back(IndexOf(page));
    data.push_back(IndexOf(page));
    return RawChunk(kDeltaFlc, data);
}

Bytes LongAnimation() {
    std::vector<Rgb> colours;
    for (int i = 0; i < 256; ++i) colours.push_back(ColourOf(i));
    FlicBuilder flic = FlicBuilder::Flc(kWidth, kHeight).speed(1);
    flic.frame({Color256Chunk(colours), RawChunk(kBlack, {})});
    for (int page = 2; page <= kPages; ++page) flic.frame({TwoPixelDelta(page)});
    return flic.bytes();
}

long ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// Freed memory waits in AddressSanitizer's quarantine before it is reused:
// there the resident size says nothing about what the plugin keeps.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentSizeMeaningful = false;
#else
constexpr bool kResidentSizeMeaningful = true;
#endif

// A plugin that kept every page would grow by a page of 64,000 pixels (and
// its picture for the screen) for each of the 1,900 pages played after the
// first 100: over 120 MB.
constexpr long kGrowthBound = 24L << 20;

TEST(MovieOfManyPages, PlaysEveryPageWithMemoryIndependentOfThePageCount) {
    TempFile file(LongAnimation());
    ModulePages module(file.path());
    ASSERT_EQ(module.identify(), RESULT_SUCCESS);
    ASSERT_EQ(module.pageCount(), kPages);

    QMovie movie(QString::fromStdString(file.path()));
    ASSERT_TRUE(movie.isValid());
    EXPECT_EQ(movie.frameCount(), kPages);
    EXPECT_EQ(movie.loopCount(), -1);
    movie.setCacheMode(QMovie::CacheNone);

    QEventLoop loop;
    std::vector<int> shown;
    long residentAfterWarmUp = 0;
    long residentAtEnd = 0;
    QImage lastPage;
    QObject::connect(&movie, &QMovie::frameChanged, [&](int frame) {
        shown.push_back(frame);
        if (frame == 100) residentAfterWarmUp = ResidentBytes();
        if (frame == kPages - 1) {
            residentAtEnd = ResidentBytes();
            lastPage = movie.currentImage();
            movie.stop();
            loop.quit();
        }
    });
    QObject::connect(&movie, &QMovie::error, [&] { loop.quit(); });
    movie.start();
    loop.exec();

    ASSERT_EQ(shown.size(), size_t(kPages)) << movie.lastErrorString().toStdString();
    for (int i = 0; i < kPages; ++i) ASSERT_EQ(shown[size_t(i)], i);
    // The last page shows what every page drew.
    ModulePage expected = module.page(kPages);
    ASSERT_EQ(expected.result, RESULT_SUCCESS);
    for (int page : {2, kPages / 2, kPages - 1, kPages}) {
        int x = ColumnOf(page), y = LineOf(page);
        uint8_t index = expected.pixels[size_t(y) * kWidth + size_t(x)];
        EXPECT_EQ(lastPage.pixel(x, y) & 0xFFFFFF, expected.colours[index] & 0xFFFFFF)
            << "page " << page;
    }
    if (kResidentSizeMeaningful) {
        EXPECT_LT(residentAtEnd - residentAfterWarmUp, kGrowthBound)
            << "after page 101: " << residentAfterWarmUp << " bytes; after page " << kPages << ": "
            << residentAtEnd;
    } else {
        std::printf("note: the resident size is not compared under AddressSanitizer\n");
    }

    // After the last page the animation starts again at the first.
    ASSERT_TRUE(movie.jumpToNextFrame());
    EXPECT_EQ(movie.currentFrameNumber(), 0);
    EXPECT_EQ(movie.currentImage().pixel(ColumnOf(kPages), LineOf(kPages)) & 0xFFFFFF,
              expected.colours[0] & 0xFFFFFF);
}

// QMovie goes to a frame through the plugin's jumps, back and forth.
TEST(MovieJumps, ToAnyFrameShowTheModulesPage) {
    std::string path = std::string(FLIC_SAMPLES_DIR) + "/sdl_sample.flc";
    ModulePages module(path);
    ASSERT_EQ(module.identify(), RESULT_SUCCESS);
    QMovie movie(QString::fromStdString(path));
    for (int frame : {150, 3, 199, 0, 4, 5, 120}) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        ASSERT_TRUE(movie.jumpToFrame(frame));
        EXPECT_EQ(movie.currentFrameNumber(), frame);
        QImage shown = movie.currentImage();
        ModulePage expected = module.page(frame + 1);
        ASSERT_EQ(expected.result, RESULT_SUCCESS);
        ASSERT_EQ(shown.size(), QSize(module.width(), module.height()));
        int differing = 0;
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x) {
                uint8_t index = expected.pixels[size_t(y) * size_t(shown.width()) + size_t(x)];
                if ((shown.pixel(x, y) & 0xFFFFFF) != (expected.colours[index] & 0xFFFFFF)) {
                    ++differing;
                }
            }
        }
        EXPECT_EQ(differing, 0);
    }
}

}  // namespace
