// Runs the tests inside a Qt GUI application on the offscreen platform, with
// the build tree's plugin on QT_PLUGIN_PATH (set by the test's environment).
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImageReader>
#include <cstdio>

#if defined(__SANITIZE_ADDRESS__)
// Qt's offscreen platform never frees the screen it makes.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libqoffscreen.so\n";
}
#endif

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (!testing::GTEST_FLAG(list_tests) &&
        !QImageReader::supportedImageFormats().contains("flc")) {
        std::fprintf(stderr, "the FLIC plugin is not on QT_PLUGIN_PATH (%s)\n",
                     qgetenv("QT_PLUGIN_PATH").constData());
        return 1;
    }
    return RUN_ALL_TESTS();
}
