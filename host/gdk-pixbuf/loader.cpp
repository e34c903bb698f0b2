// The gdk-pixbuf loader for FLIC animations: FLI files (magic 0xAF11) and FLC
// files (0xAF12), read through the filter module's entry points. The module
// reads files by name, so bytes that arrive piece by piece are gathered in a
// temporary file first.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <memory>

#include "host/gdk-pixbuf/flic_animation.h"
#include "host/gdk-pixbuf/page_source.h"

namespace {

constexpr size_t kFlicHeaderSize = 128;

// What gdk-pixbuf reads from a file: the file, known as a FLIC file, with
// page 1 decoded.
struct OpenedFlic {
    GdkPixbufAnimation* animation = nullptr;
    FlicDescription description;
    Damage damage;
};

bool OpenFlic(std::shared_ptr<SourceFile> source, OpenedFlic* opened, GError** error) {
    const FilterModule* module = SharedModule(error);
    if (module == nullptr) return false;
    opened->animation =
        NewFlicAnimation(*module, std::move(source), &opened->description, &opened->damage, error);
    return opened->animation != nullptr;
}

void SetDamageError(GError** error, const OpenedFlic& opened) {
    int32_t shown = opened.damage.shownPages;
    // In the frame walk's words, which every host uses.
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                "%s: page %d of %d is not whole (%s); pages 1 .. %d are shown",
                opened.damage.verdict.c_str(), shown + 1, opened.description.pageCount,
                opened.damage.what.c_str(), shown);
}

GdkPixbuf* LoadFirstPage(std::FILE* stream, GError** error) {
    std::shared_ptr<SourceFile> source = SourceOfStream(stream, error);
    OpenedFlic opened;
    if (source == nullptr || !OpenFlic(std::move(source), &opened, error)) return nullptr;
    GdkPixbuf* page = GDK_PIXBUF(g_object_ref(FlicAnimationFirstPage(opened.animation)));
    g_object_unref(opened.animation);
    return page;
}

// Pages after the damage of a truncated file are not played; that is no
// failure of loading the animation.
GdkPixbufAnimation* LoadAnimation(std::FILE* stream, GError** error) {
    std::shared_ptr<SourceFile> source = SourceOfStream(stream, error);
    OpenedFlic opened;
    if (source == nullptr || !OpenFlic(std::move(source), &opened, error)) return nullptr;
    return opened.animation;
}

struct IncrementalLoad {
    GdkPixbufModuleSizeFunc sizeFunc = nullptr;
    GdkPixbufModulePreparedFunc preparedFunc = nullptr;
    GdkPixbufModuleUpdatedFunc updatedFunc = nullptr;
    gpointer userData = nullptr;
    std::shared_ptr<SourceFile> source;
    size_t received = 0;
    bool sized = false;
    bool sizeOnly = false;  // the size callback asked for 0 x 0: the caller wants no picture
};

gpointer BeginLoad(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc preparedFunc,
                   GdkPixbufModuleUpdatedFunc updatedFunc, gpointer userData, GError** error) {
    if (SharedModule(error) == nullptr) return nullptr;
    std::shared_ptr<SourceFile> source = TemporarySource(error);
    if (source == nullptr) return nullptr;
    auto* load = new IncrementalLoad;
    load->sizeFunc = sizeFunc;
    load->preparedFunc = preparedFunc;
    load->updatedFunc = updatedFunc;
    load->userData = userData;
    load->source = std::move(source);
    return load;
}

// The size is told as soon as the header is in, so that callers who want only
// the size (gdk_pixbuf_get_file_info) can stop there.
bool TellSize(IncrementalLoad* load, GError** error) {
    load->sized = true;
    FlicDescription description;
    PageReader reader(*SharedModule(nullptr), load->source);
    if (!reader.identify(&description, error)) return false;
    int width = description.width;
    int height = description.height;
    if (load->sizeFunc != nullptr) load->sizeFunc(&width, &height, load->userData);
    load->sizeOnly = width == 0 || height == 0;
    return true;
}

gboolean LoadIncrement(gpointer context, const guchar* bytes, guint count, GError** error) {
    auto* load = static_cast<IncrementalLoad*>(context);
    if (load->sizeOnly) return TRUE;
    if (!AppendToSource(*load->source, bytes, count, error)) return FALSE;
    load->received += count;
    if (!load->sized && load->received >= kFlicHeaderSize) return TellSize(load, error);
    return TRUE;
}

gboolean StopLoad(gpointer context, GError** error) {
    std::unique_ptr<IncrementalLoad> load(static_cast<IncrementalLoad*>(context));
    if (load->sizeOnly) return TRUE;
    if (!load->sized) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                    "not a FLIC file (%zu bytes, shorter than the 128-byte FLIC header)",
                    load->received);
        return FALSE;
    }
    OpenedFlic opened;
    if (!OpenFlic(std::move(load->source), &opened, error)) return FALSE;
    GdkPixbuf* firstPage = FlicAnimationFirstPage(opened.animation);
    if (load->preparedFunc != nullptr) {
        load->preparedFunc(firstPage, opened.animation, load->userData);
    }
    if (load->updatedFunc != nullptr) {
        load->updatedFunc(firstPage, 0, 0, opened.description.width, opened.description.height,
                          load->userData);
    }
    g_object_unref(opened.animation);
    if (opened.damage.shownPages < opened.description.pageCount) {
        SetDamageError(error, opened);
        return FALSE;
    }
    return TRUE;
}

}  // namespace

extern "C" {

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module) {
    module->load = LoadFirstPage;
    module->load_animation = LoadAnimation;
    module->begin_load = BeginLoad;
    module->stop_load = StopLoad;
    module->load_increment = LoadIncrement;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info) {
    // The magic follows the 32-bit file size: 'x' passes a byte over, ' ' matches it.
    static GdkPixbufModulePattern signature[] = {
        {const_cast<gchar*>("    \x11\xAF"), const_cast<gchar*>("xxxx  "), 100},
        {const_cast<gchar*>("    \x12\xAF"), const_cast<gchar*>("xxxx  "), 100},
        {nullptr, nullptr, 0},
    };
    static const gchar* mimeTypes[] = {"video/x-flic", "video/fli", "video/x-fli", nullptr};
    static const gchar* extensions[] = {"fli", "flc", "cel", nullptr};
    info->name = const_cast<gchar*>("flic");
    info->signature = signature;
    info->description = const_cast<gchar*>("FLIC animation");
    info->mime_types = const_cast<gchar**>(mimeTypes);
    info->extensions = const_cast<gchar**>(extensions);
    info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
    info->license = const_cast<gchar*>("");
}

}  // extern "C"
