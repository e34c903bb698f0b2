/*
 * Builds the sentence that tells why a page could not be read. PageDamage tries the causes in
 * order: a changed file, a result that is not damage, damage found by walking the frames, and last
 * a general wording chosen by the result code. The walk opens the file anew from its path and
 * reads it through ReadFromFile.
 */
#include "host/gimp/page_damage.h"

#include <climits>

#include "flic/frame_walk.h"
#include "flic/records.h"
#include "host/gimp/module_access.h"
#include "kernel/kernel.h"

namespace {

// A kernel handle, closed with its owner: its open waits for an edit of the
// file in progress, as the module's does.
class KernelReadFile {
  public:
    explicit KernelReadFile(const std::string& path)
        : handle_(KernelFileOpen(path.c_str(), KERNEL_OPEN_READ, KERNEL_PERMISSION_READ)) {}
    ~KernelReadFile() {
        if (handle_ >= 0) KernelFileClose(handle_);
    }
    KernelReadFile(const KernelReadFile&) = delete;
    KernelReadFile& operator=(const KernelReadFile&) = delete;

    int32_t handle() const { return handle_; }

  private:
    int32_t handle_;
};

int32_t ReadFromFile(void* context, uint64_t offset, void* bytes, uint32_t count) {
    int32_t file = *static_cast<const int32_t*>(context);
    // Offsets past INT32_MAX are refused before the cast could change them, and a short read
    // counts as a failure.
    bool read = offset <= INT32_MAX &&
                KernelFileSeek(file, int32_t(offset), KERNEL_SEEK_SET) == int32_t(offset) &&
                KernelFileRead(file, bytes, int32_t(count)) == int32_t(count);
    return read ? 0 : RESULT_READ_FAILED;
}

// The walk's sentence when it finds the file damaged before page number, as
// the module reads its frames; empty otherwise.
std::string WalkDamageBefore(const std::string& path, int32_t number) {
    KernelReadFile file(path);
    if (file.handle() < 0) return {};
    int32_t handle = file.handle();
    int32_t size = KernelFileSeek(handle, 0, KERNEL_SEEK_END);
    if (size < 0) return {};
    FlicWalkSource source{ReadFromFile, &handle, uint64_t(size)};
    FlicFrameWalk walk;
    // Damage that lies after the page does not explain its failure: for page 5, a walk with
    // complete at 4 is reported, one with 5 is not.
    if (FlicWalkFile(&source, FLIC_WALK_AS_READ, nullptr, 0, &walk) == FLIC_WALK_WHOLE ||
        walk.complete >= number) {
        return {};
    }
    // The first call only measures; the second may also write the final zero, for which a
    // std::string keeps room past its size.
    std::string sentence(size_t(FlicWalkDescribe(&walk, nullptr, 0)), '\0');
    FlicWalkDescribe(&walk, sentence.data(), uint32_t(sentence.size() + 1));
    return sentence;
}

}  // namespace

std::string PageDamage(const std::string& path, bool changed, int32_t result, int32_t number,
                       int32_t pageCount) {
    std::string where = "page " + std::to_string(number) + " of " + std::to_string(pageCount);
    if (changed) return "the FLIC file changed while it was read: " + where + " is not read";
    if (!IsDamage(result)) return where + " cannot be read: " + ResultText(result);
    std::string walked = WalkDamageBefore(path, number);
    if (!walked.empty()) return walked + "; " + where + " cannot be read";
    bool readFailed = result == RESULT_READ_FAILED || result == RESULT_SEEK_FAILED;
    return readFailed ? "truncated FLIC file: " + where + " cannot be read"
                      : "damaged FLIC file: " + where + " cannot be decoded";
}
