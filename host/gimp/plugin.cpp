// file-flic: FLIC animations in GIMP, through the filter module. It registers
// the procedure names of GIMP's own FLIC plug-in, and so takes their place
// for .fli, .flc and .cel files; the magic number at offset 4 finds FLIC files
// of any name.
#include <libgimp/gimp.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "host/gimp/flic_load.h"
#include "host/gimp/flic_save.h"
#include "host/gimp/save_dialog.h"

namespace {

// Registration and the dispatch in Run share these names, so the two cannot drift apart.
// kSaveProcedure is also the key under which the last export's options are kept.
constexpr const char* kLoadProcedure = "file-fli-load";
constexpr const char* kSaveProcedure = "file-fli-save";
constexpr const char* kThumbnailProcedure = "file-flic-load-thumb";
constexpr const char* kMimeType = "video/x-flic";
constexpr const char* kAuthor = "The flic developers";
constexpr const char* kDate = "2027";

// What the last interactive export chose, kept by GIMP between runs.
struct StoredOptions {
    // Plain 32-bit fields without pointers, since the struct goes to GIMP and back as raw bytes.
    // Reading and writing must use the same layout.
    guint32 defaultDelayMs;
    gint32 forceDelay;
    gint32 stamp;
};

// RunLoad relies on the order of these arguments: filename is arguments[1], after run-mode. A new
// argument belongs at the end, or the indices there shift. GimpParamDef holds non-const string
// pointers, hence the casts on the literals.
void RegisterLoad() {
    static const GimpParamDef arguments[] = {
        {GIMP_PDB_INT32, const_cast<gchar*>("run-mode"),
         const_cast<gchar*>("The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }")},
        {GIMP_PDB_STRING, const_cast<gchar*>("filename"),
         const_cast<gchar*>("The name of the file to load")},
        {GIMP_PDB_STRING, const_cast<gchar*>("raw-filename"),
         const_cast<gchar*>("The name entered")}};
    static const GimpParamDef results[] = {
        {GIMP_PDB_IMAGE, const_cast<gchar*>("image"), const_cast<gchar*>("Output image")}};
    gimp_install_procedure(
        kLoadProcedure, "Loads FLIC animations (FLI and FLC), every frame a layer",
        "Opens every frame of a FLI or FLC animation as a layer, the first at the bottom, "
        "named with its delay as \"Frame 3 (80ms)\". The image is indexed with the file's "
        "palette, or RGB when the palette changes between frames.",
        kAuthor, kAuthor, kDate, "FLIC animation", nullptr, GIMP_PLUGIN, G_N_ELEMENTS(arguments),
        G_N_ELEMENTS(results), arguments, results);
    // Handlers attach to a procedure by its name, so it has to be installed first.
    gimp_register_file_handler_mime(kLoadProcedure, kMimeType);
    // GIMP reads a "short" most significant byte first: the little-endian
    // magic numbers 0xAF11 and 0xAF12 read as 0x11AF and 0x12AF.
    gimp_register_magic_load_handler(kLoadProcedure, "fli,flc,cel", "",
                                     "4,short,0x11af,4,short,0x12af");
}

// Here filename comes first, with no run-mode before it, so RunThumbnail reads arguments[0]. The
// status that leads an answer is not declared among the results, so image, image-width and
// image-height land in g_results[1] to g_results[3].
void RegisterThumbnail() {
    static const GimpParamDef arguments[] = {{GIMP_PDB_STRING, const_cast<gchar*>("filename"),
                                              const_cast<gchar*>("The name of the file to load")},
                                             {GIMP_PDB_INT32, const_cast<gchar*>("thumb-size"),
                                              const_cast<gchar*>("Preferred thumbnail size")}};
    static const GimpParamDef results[] = {
        {GIMP_PDB_IMAGE, const_cast<gchar*>("image"), const_cast<gchar*>("Thumbnail image")},
        {GIMP_PDB_INT32, const_cast<gchar*>("image-width"),
         const_cast<gchar*>("Width of the full-sized image")},
        {GIMP_PDB_INT32, const_cast<gchar*>("image-height"),
         const_cast<gchar*>("Height of the full-sized image")}};
    gimp_install_procedure(kThumbnailProcedure, "Loads the postage stamp of a FLIC animation",
                           "The small preview picture an FLC file may store with its first "
                           "frame; the first frame itself for files without one.",
                           kAuthor, kAuthor, kDate, nullptr, nullptr, GIMP_PLUGIN,
                           G_N_ELEMENTS(arguments), G_N_ELEMENTS(results), arguments, results);
    // Ties the thumbnail procedure to the load procedure, which must already be installed; Query
    // therefore calls RegisterLoad first.
    gimp_register_thumbnail_loader(kLoadProcedure, kThumbnailProcedure);
}

// The first five arguments are the usual ones of a GIMP save procedure. The last three are
// options, which RunSave reads only in a non-interactive run, as arguments[5] to arguments[7].
void RegisterSave() {
    static const GimpParamDef arguments[] = {
        {GIMP_PDB_INT32, const_cast<gchar*>("run-mode"),
         const_cast<gchar*>("The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }")},
        {GIMP_PDB_IMAGE, const_cast<gchar*>("image"), const_cast<gchar*>("Image to export")},
        {GIMP_PDB_DRAWABLE, const_cast<gchar*>("drawable"),
         const_cast<gchar*>("Drawable to export (every layer of the image is)")},
        {GIMP_PDB_STRING, const_cast<gchar*>("filename"),
         const_cast<gchar*>("The name of the file to export the image in")},
        {GIMP_PDB_STRING, const_cast<gchar*>("raw-filename"),
         const_cast<gchar*>("The name entered")},
        {GIMP_PDB_INT32, const_cast<gchar*>("default-delay"),
         const_cast<gchar*>("Delay in ms of frames whose layer names give none "
                            "(0 to 655350; 0 means as fast as shown)")},
        {GIMP_PDB_INT32, const_cast<gchar*>("force-delay"),
         const_cast<gchar*>("Use default-delay for all frames (TRUE, FALSE)")},
        {GIMP_PDB_INT32, const_cast<gchar*>("stamp"),
         const_cast<gchar*>("Store a postage stamp of the first frame (TRUE, FALSE)")}};
    // The star in an image type admits it with and without alpha. No results are declared, as a
    // successful export answers with its status alone.
    gimp_install_procedure(
        kSaveProcedure, "Exports FLC animations, every layer a frame",
        "Writes the layers, the bottom one first, as the frames of an FLC animation, each "
        "layer at its place on the canvas. Frame delays come from layer names such as "
        "\"Frame 3 (80ms)\", or default-delay. Indexed images keep their palette; the "
        "frames of RGB and grey images share one palette of at most 256 colours.",
        kAuthor, kAuthor, kDate, "FLIC animation", "RGB*, GRAY*, INDEXED*", GIMP_PLUGIN,
        G_N_ELEMENTS(arguments), 0, arguments, nullptr);
    gimp_register_file_handler_mime(kSaveProcedure, kMimeType);
    // Export takes fewer extensions than loading: fli is left out because SaveFlicImage writes FLC
    // files.
    gimp_register_save_handler(kSaveProcedure, "flc,cel", "");
}

void Query() {
    RegisterLoad();
    RegisterThumbnail();
    RegisterSave();
}

// Static because GIMP reads the array after Run has returned. Four slots fit the longest answer,
// the thumbnail's: status, image, width and height.
GimpParam g_results[4];

// Starts every answer with its status and, on failure, adds the message. It takes ownership of
// error and frees it, so callers must not use it afterwards. Callers with values to return call
// this first and then add them, since it sets the count back to 1 or 2.
void Answer(gint* count, GimpParam** results, GimpPDBStatusType status, GError* error) {
    g_results[0].type = GIMP_PDB_STATUS;
    g_results[0].data.d_status = status;
    *count = 1;
    if (error != nullptr) {
        g_results[1].type = GIMP_PDB_STRING;
        // The message outlives the call: GIMP reads it after run returns.
        g_results[1].data.d_string = g_strdup(error->message);
        *count = 2;
        g_error_free(error);
    }
    *results = g_results;
}

void RunLoad(gint argumentCount, const GimpParam* arguments, gint* count, GimpParam** results) {
    if (argumentCount < 3) return Answer(count, results, GIMP_PDB_CALLING_ERROR, nullptr);
    GError* error = nullptr;
    gint32 image = LoadFlicImage(arguments[1].data.d_string, &error);
    if (image == -1) return Answer(count, results, GIMP_PDB_EXECUTION_ERROR, error);
    // The status goes in first; the image is then added behind it and the count raised to 2.
    Answer(count, results, GIMP_PDB_SUCCESS, nullptr);
    g_results[1].type = GIMP_PDB_IMAGE;
    g_results[1].data.d_image = image;
    *count = 2;
}

void RunThumbnail(gint argumentCount, const GimpParam* arguments, gint* count,
                  GimpParam** results) {
    if (argumentCount < 2) return Answer(count, results, GIMP_PDB_CALLING_ERROR, nullptr);
    GError* error = nullptr;
    gint width = 0, height = 0;
    gint32 image = LoadFlicThumbnail(arguments[0].data.d_string, &width, &height, &error);
    if (image == -1) return Answer(count, results, GIMP_PDB_EXECUTION_ERROR, error);
    Answer(count, results, GIMP_PDB_SUCCESS, nullptr);
    g_results[1].type = GIMP_PDB_IMAGE;
    g_results[1].data.d_image = image;
    // The size is the animation's, which can differ from that of the image returned when that is a
    // postage stamp.
    g_results[2].type = GIMP_PDB_INT32;
    g_results[2].data.d_int32 = width;
    g_results[3].type = GIMP_PDB_INT32;
    g_results[3].data.d_int32 = height;
    *count = 4;
}

void RunSave(gint argumentCount, const GimpParam* arguments, gint* count, GimpParam** results) {
    // Five arguments cover what is read in every run mode, up to the filename at arguments[3]; the
    // options have their own check below.
    if (argumentCount < 5) return Answer(count, results, GIMP_PDB_CALLING_ERROR, nullptr);
    auto mode = GimpRunMode(arguments[0].data.d_int32);
    // Used for the first export of a GIMP session: gimp_get_data leaves the struct as it is when
    // nothing is stored under the name.
    StoredOptions stored{100, FALSE, FALSE};
    gimp_get_data(kSaveProcedure, &stored);
    if (mode == GIMP_RUN_NONINTERACTIVE) {
        // Batch callers give every option (gimp-file-save gives GIMP's zeros).
        if (argumentCount < 8 || arguments[5].data.d_int32 < 0 ||
            uint32_t(arguments[5].data.d_int32) > kLongestDelayMs) {
            return Answer(count, results, GIMP_PDB_CALLING_ERROR, nullptr);
        }
        // The caller's values replace the stored ones entirely, so a batch run does not depend on
        // earlier exports.
        stored = {guint32(arguments[5].data.d_int32), arguments[6].data.d_int32 != 0,
                  arguments[7].data.d_int32 != 0};
    }
    // Limits a delay that came from the stored data, as a non-interactive one is already checked:
    // 700000 would become 655350.
    SaveOptions options{std::min<uint32_t>(stored.defaultDelayMs, kLongestDelayMs),
                        stored.forceDelay != 0, stored.stamp != 0};
    // The dialog receives the last choices and can change them through the pointer. A run with the
    // last values skips it and uses the stored options directly.
    if (mode == GIMP_RUN_INTERACTIVE && !RunSaveDialog(&options)) {
        return Answer(count, results, GIMP_PDB_CANCEL, nullptr);
    }
    GError* error = nullptr;
    // The drawable in arguments[2] is not passed on, because the whole image is exported whichever
    // layer is active.
    if (!SaveFlicImage(arguments[1].data.d_image, arguments[3].data.d_string, options, &error)) {
        return Answer(count, results, GIMP_PDB_EXECUTION_ERROR, error);
    }
    // Reached only after a successful export, so a cancelled or failed one leaves the earlier
    // choices in place. A batch run stores nothing and so does not alter what the next dialog
    // starts from.
    if (mode != GIMP_RUN_NONINTERACTIVE) {
        stored = {options.defaultDelayMs, options.forceDelay, options.stamp};
        gimp_set_data(kSaveProcedure, &stored, sizeof stored);
    }
    Answer(count, results, GIMP_PDB_SUCCESS, nullptr);
}

void Run(const gchar* name, gint argumentCount, const GimpParam* arguments, gint* count,
         GimpParam** results) {
    // The saver reads layers through GEGL buffers, so GEGL has to be started before any procedure
    // runs.
    gegl_init(nullptr, nullptr);
    // GIMP calls in from C: nothing may be thrown past here. The pictures of
    // a large file may not fit in memory.
    try {
        if (std::strcmp(name, kLoadProcedure) == 0) {
            RunLoad(argumentCount, arguments, count, results);
        } else if (std::strcmp(name, kThumbnailProcedure) == 0) {
            RunThumbnail(argumentCount, arguments, count, results);
        } else if (std::strcmp(name, kSaveProcedure) == 0) {
            RunSave(argumentCount, arguments, count, results);
        } else {
            Answer(count, results, GIMP_PDB_CALLING_ERROR, nullptr);
        }
    } catch (const std::bad_alloc&) {
        // Answer sets status, count and results afresh, so values a procedure had begun to fill in
        // are dropped.
        Answer(count, results, GIMP_PDB_EXECUTION_ERROR,
               g_error_new_literal(G_FILE_ERROR, G_FILE_ERROR_NOMEM, "not enough memory"));
    }
}

}  // namespace

// There is no init or quit step. GIMP starts the program once to query its procedures and again to
// run one, so static data does not pass from Query to Run.
const GimpPlugInInfo PLUG_IN_INFO = {nullptr, nullptr, Query, Run};

// The libgimp macro that defines main; it refers to PLUG_IN_INFO by that exact name.
MAIN()
