// Real animations written by other programs, checked page by page against
// the hashes of independent readers (tests/data/samples/refs.json).
#include <gtest/gtest.h>

#include "kernel/kernel.h"
#include "support/host_harness.h"
#include "support/json.h"
#include "support/sha256.h"

namespace {

// Loads pages and stamps of the sample animations through the module and compares their SHA-256
// digests with those in refs.json. The test parameter is a file name, which serves both as the
// path of the sample and as its key in the references. Pages are loaded once in ascending order
// and once in a jumping order from a single open file, so that anything carried over from one load
// to the next would show in the digests.
std::string SamplePath(const std::string& name) {
    return std::string(FLIC_SAMPLES_DIR) + "/" + name;
}

// Parsed on first use and kept until the program ends, so the tests can hold references into it.
const Json& References() {
    static const Json refs = ReadJsonFile(SamplePath("refs.json"));
    return refs;
}

Bytes BitmapPixels(const BitmapDescriptor& bitmap) {
    Bytes pixels;
    Bytes row(static_cast<size_t>(bitmap.width));
    for (int32_t y = 0; y < bitmap.height; ++y) {
        // An unreadable row gives an empty result, which fails both stamp checks: the digest
        // differs, and an empty vector equals the all-zero one it must not match.
        if (KernelBitmapGetRow(&bitmap, row.data(), y, bitmap.width) != bitmap.width) return {};
        Append(pixels, row);
    }
    return pixels;
}

class Sample : public testing::TestWithParam<std::string> {};

TEST_P(Sample, EveryPageMatchesTheReferenceDecoders) {
    const Json& ref = References()[GetParam()];
    HostFile host(Module(), SamplePath(GetParam()));
    FileInfoRecord info{};
    int32_t page = 1;
    ASSERT_EQ(Identify(host, &info, &page), RESULT_SUCCESS);
    EXPECT_EQ(info.width, ref["width"].number);
    EXPECT_EQ(info.height, ref["height"].number);
    ASSERT_EQ(info.pageCount, ref["frameCount"].number);
    const std::vector<Json>& pages = ref["pages"].items;
    for (size_t i = 0; i < pages.size(); ++i) {
        // Page numbers start at 1, while the reference list starts at 0.
        LoadedPage loaded = LoadPage(host, static_cast<int32_t>(i + 1));
        ASSERT_EQ(loaded.result, RESULT_SUCCESS) << "page " << i + 1;
        ASSERT_EQ(loaded.rows.size(), static_cast<size_t>(info.height));
        EXPECT_EQ(Sha256Hex(loaded.pixels()), pages[i]["index"].text) << "pixels of page " << i + 1;
        EXPECT_EQ(Sha256Hex(loaded.palette), pages[i]["palette"].text)
            << "palette of page " << i + 1;
    }
}

TEST_P(Sample, PagesOutOfOrderMatchTheAscendingPass) {
    const std::vector<Json>& pages = References()[GetParam()]["pages"].items;
    HostFile host(Module(), SamplePath(GetParam()));
    const int32_t count = static_cast<int32_t>(pages.size());
    // Ten pages would be loaded as 10, 1, 5, 10, 2, which covers jumps both ways and a return to a
    // page seen before.
    for (int32_t p : {count, 1, (count + 1) / 2, count, 2}) {
        // A one-page file has no page 2, and an empty list would give pages 0 and 1.
        if (p < 1 || p > count) continue;
        LoadedPage loaded = LoadPage(host, p);
        ASSERT_EQ(loaded.result, RESULT_SUCCESS) << "page " << p;
        EXPECT_EQ(Sha256Hex(loaded.pixels()), pages[size_t(p) - 1]["index"].text) << "page " << p;
    }
}

TEST_P(Sample, StampMatchesTheReference) {
    const Json& stampRef = References()[GetParam()]["stamp"];
    std::string path = SamplePath(GetParam());
    // The stamp reader opens its file for writing too, so it gets a copy.
    TempFile copy(ReadFileBytes(path));
    BitmapDescriptor bitmap;
    // The 1 x 1 size is only a start; a successful call gives the bitmap the stamp's own size.
    KernelBitmapInit(&bitmap, sizeof bitmap, 1, 1, 8);
    StampRequest request{copy.c_str(), &bitmap};
    int32_t result = Module().getStamp(&request);
    if (stampRef.isNull()) {
        EXPECT_EQ(result, RESULT_NO_STAMP);
        return;
    }
    ASSERT_EQ(result, RESULT_SUCCESS);
    EXPECT_EQ(bitmap.width, stampRef["width"].number);
    EXPECT_EQ(bitmap.height, stampRef["height"].number);
    EXPECT_EQ(bitmap.bitsPerPixel, 8);
    Bytes pixels = BitmapPixels(bitmap);
    if (!stampRef["pixels"].isNull()) {
        EXPECT_EQ(Sha256Hex(pixels), stampRef["pixels"].text);
    } else {
        // A translated stamp is the first frame scaled down: it has a picture.
        EXPECT_NE(pixels, Bytes(pixels.size(), 0));
    }
    KernelBitmapFree(&bitmap);
}

INSTANTIATE_TEST_SUITE_P(Files, Sample,
                         testing::Values("2422.flc", "a.fli", "hopper.fli", "logo.cel", "num3.fli",
                                         "red2.cel", "sdl_sample.flc", "serenity.fli", "stars.flc",
                                         "sun.cel"),
                         [](const testing::TestParamInfo<std::string>& info) {
                             // GoogleTest allows only letters, digits and underscores here, so
                             // a.fli becomes a_fli. Two samples must not end up with the same
                             // name.
                             std::string name = info.param;
                             for (char& c : name) {
                                 // The cast matters because isalnum is undefined for negative char
                                 // values.
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

}  // namespace
