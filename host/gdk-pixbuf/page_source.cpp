/*
 * Turns pages of a FLIC file into RGB pixbufs through the filter module, which is loaded once and
 * shared. A stream becomes a SourceFile, either a duplicate of its descriptor or an unlinked
 * temporary copy, and the module opens that by its /proc/self/fd name. PageReader keeps the
 * SourceFile alive beside the module's view of it; read() has the module decode one page, and the
 * row callback writes each row straight into the pixbuf. Result codes of the module become GErrors
 * here.
 */
#include "host/gdk-pixbuf/page_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "kernel/kernel.h"

namespace {

// The installed loader loads the module installed with it; a loader anywhere
// else (the build tree's) the module it was built with.
std::string ModulePathForThisLoader() {
    return ModulePathBeside(reinterpret_cast<const void*>(&ModulePathForThisLoader),
                            FLIC_INSTALLED_MODULE);
}

void SetSystemError(GError** error, const char* what, int number) {
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, "%s: %s", what,
                g_strerror(number));
}

// write() may take fewer bytes than asked, so the loop goes on with the rest: if 4096 of 10000
// bytes are taken, 5904 remain. An interrupted call is simply repeated.
bool WriteAll(int fd, const guchar* bytes, size_t count) {
    while (count > 0) {
        ssize_t written = write(fd, bytes, count);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes += written;
        count -= size_t(written);
    }
    return true;
}

// The module hands every row to the bitmap it loads into; the bitmap is the
// first member of this record, so the row finds its way to the pixbuf.
struct PixbufTarget {
    BitmapDescriptor bitmap{};
    guchar* pixels = nullptr;
    int rowstride = 0;
};

int32_t StoreRgbRow(uint32_t, BitmapDescriptor* bitmap, const uint8_t* row, uint32_t,
                    int32_t rowNumber, int32_t, uint32_t) {
    // Valid only for a bitmap that sits inside a PixbufTarget, as the one read() passes does.
    auto* target = reinterpret_cast<PixbufTarget*>(bitmap);
    // The bitmap was made at the pixbuf's size: a row beyond it is refused.
    if (rowNumber < 0 || rowNumber >= bitmap->height ||
        int64_t(bitmap->width) * 3 > int64_t(target->rowstride)) {
        return RESULT_BAD_FORMAT;
    }
    // A colour table the kernel could not copy leaves the page black.
    static const uint8_t kBlack[256 * 4] = {};
    const uint8_t* table = bitmap->colorTable != nullptr ? bitmap->colorTable : kBlack;
    // Rows start a rowstride apart, not width * 3, because a pixbuf may pad them: with 321 pixels
    // (963 bytes) and a rowstride of 964, row 2 starts at byte 1928.
    guchar* out = target->pixels + size_t(rowNumber) * size_t(target->rowstride);
    for (int32_t x = 0; x < bitmap->width; ++x) {
        const uint8_t* entry = table + 4 * row[x];  // blue, green, red
        out[0] = entry[2];
        out[1] = entry[1];
        out[2] = entry[0];
        out += 3;
    }
    return RESULT_SUCCESS;
}

}  // namespace

// The load is tried once: after a failure each later call reports the same stored error without
// trying again. error may be null, which g_set_error accepts.
const FilterModule* SharedModule(GError** error) {
    static FilterModule module;
    static std::once_flag loaded;
    std::call_once(loaded, [] { module.load(ModulePathForThisLoader()); });
    if (module.isLoaded()) return &module;
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, "cannot load the FLIC module: %s",
                module.error().c_str());
    return nullptr;
}

// Takes ownership of fd. The name, such as /proc/self/fd/7 for descriptor 7, is good only inside
// this process and while the descriptor is open.
SourceFile::SourceFile(int fd) : fd_(fd), name_("/proc/self/fd/" + std::to_string(fd)) {}

SourceFile::~SourceFile() {
    close(fd_);
}

std::shared_ptr<SourceFile> SourceOfStream(std::FILE* stream, GError** error) {
    struct stat status {};
    if (fstat(fileno(stream), &status) == 0 && S_ISREG(status.st_mode)) {
        // The duplicate outlives the caller's closing of the stream. It shares the stream's file
        // offset, but opening the /proc name of a regular file starts a new one at 0, so the
        // stream's position does not matter to the module.
        int fd = fcntl(fileno(stream), F_DUPFD_CLOEXEC, 0);
        if (fd < 0) {
            SetSystemError(error, "cannot keep the file open", errno);
            return nullptr;
        }
        return std::make_shared<SourceFile>(fd);
    }
    std::shared_ptr<SourceFile> copy = TemporarySource(error);
    if (copy == nullptr) return nullptr;
    guchar buffer[65536];
    size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, stream)) > 0) {
        if (!AppendToSource(*copy, buffer, count, error)) return nullptr;
    }
    // fread returns 0 both at the end and on an error; only this test keeps a partial copy from
    // passing as the whole file.
    if (std::ferror(stream)) {
        SetSystemError(error, "cannot read the file", errno);
        return nullptr;
    }
    return copy;
}

std::shared_ptr<SourceFile> TemporarySource(GError** error) {
    std::string pattern = std::string(g_get_tmp_dir()) + "/flic-pixbuf-XXXXXX";
    // mkostemp writes the chosen name over the XXXXXX in place, so pattern has to be writable and
    // then holds the name to unlink.
    int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        SetSystemError(error, "cannot make a temporary file", errno);
        return nullptr;
    }
    // Nothing is left behind, whatever happens to the process.
    unlink(pattern.c_str());
    return std::make_shared<SourceFile>(fd);
}

// Writes at the descriptor's own offset, which moves on with each call, so pieces have to arrive
// in file order.
bool AppendToSource(const SourceFile& source, const guchar* bytes, size_t count, GError** error) {
    if (WriteAll(source.fd(), bytes, count)) return true;
    SetSystemError(error, "cannot write the temporary file", errno);
    return false;
}

bool IsDamage(int32_t result) {
    return result == RESULT_READ_FAILED || result == RESULT_BAD_FORMAT ||
           result == RESULT_SEEK_FAILED;
}

// file_ takes its name from source_, not from the parameter, which has been moved from by then.
// This needs source_ to stay declared before file_ in the class.
PageReader::PageReader(const FilterModule& module, std::shared_ptr<SourceFile> source,
                       const IdentifiedState& identified)
    : source_(std::move(source)), file_(module, source_->name()) {
    file_.assumeIdentified(identified);
}

// Lack of memory and a failed open get errors of their own, so that neither is reported as a file
// of the wrong type. description is written only on success.
bool PageReader::identify(FlicDescription* description, GError** error) {
    FileInfoRecord info{};
    FileOptions options{0, 1};
    int32_t result = file_.identify(&info, &options);
    if (result == RESULT_NO_MEMORY) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                    "not enough memory for a FLIC picture of %d x %d", info.width, info.height);
        return false;
    }
    if (result == RESULT_OPEN_FAILED) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                    "the FLIC module cannot open %s (is /proc mounted?)", source_->name().c_str());
        return false;
    }
    if (result != RESULT_SUCCESS) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_UNKNOWN_TYPE,
                            NotFlicReason(result));
        return false;
    }
    *description = DescriptionOf(info);
    return true;
}

// The bitmap takes its size from the pixbuf, which is what StoreRgbRow checks rows against. Rows
// land in the pixbuf as they are decoded, so a failed load may leave part of a page there; delayMs
// is then left as it was.
int32_t PageReader::read(int32_t number, GdkPixbuf* pixbuf, int32_t* delayMs) {
    PixbufTarget target;
    target.pixels = gdk_pixbuf_get_pixels(pixbuf);
    target.rowstride = gdk_pixbuf_get_rowstride(pixbuf);
    int32_t result =
        KernelBitmapInit(&target.bitmap, sizeof(BitmapDescriptor), gdk_pixbuf_get_width(pixbuf),
                         gdk_pixbuf_get_height(pixbuf), 8);
    if (result != RESULT_SUCCESS) return result;
    FileOptions options{0, number};
    result = file_.loadAsIdentified(&target.bitmap, &options, StoreRgbRow, 0, 0);
    if (result == RESULT_SUCCESS) *delayMs = target.bitmap.delay;
    // Comes after the delay is taken from the bitmap, and runs whether or not the load succeeded.
    KernelBitmapFree(&target.bitmap);
    return result;
}

// No alpha and 8 bits a sample make the three bytes per pixel that StoreRgbRow writes.
// gdk_pixbuf_new does not clear the pixels, so they mean nothing until a page is read into them.
GdkPixbuf* NewPagePixbuf(const FlicDescription& description, GError** error) {
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, description.width, description.height);
    if (pixbuf == nullptr) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                    "not enough memory for a FLIC picture of %d x %d", description.width,
                    description.height);
    }
    return pixbuf;
}

// RESULT_READ_FAILED also satisfies IsDamage, so it has to be tested first to be called truncated
// rather than damaged.
void SetPageError(GError** error, int32_t result, int32_t number, int32_t pageCount) {
    if (result == RESULT_NO_MEMORY) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                    "not enough memory to decode page %d of the FLIC file", number);
    } else if (result == RESULT_READ_FAILED) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                    "truncated FLIC file: page %d of %d cannot be read", number, pageCount);
    } else if (IsDamage(result)) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                    "damaged FLIC file: page %d of %d cannot be decoded", number, pageCount);
    } else {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                    "page %d of the FLIC file cannot be read (result code %d)", number, result);
    }
}
