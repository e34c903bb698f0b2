// flic._flic: the package's C++ side. A host like any other: it reaches the
// module through its seven entry points (host/module_loader), hands it images
// through the host's save callbacks (host/save_callbacks), and writes new
// animations through the animation writer. The Python modules of the package
// give it its public face.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "host/python/src/animation_writing.h"
#include "host/python/src/frame_walking.h"
#include "host/python/src/module_access.h"
#include "host/python/src/page_editing.h"
#include "host/python/src/page_reading.h"
#include "host/python/src/palette_sharing.h"
#include "host/python/src/result_error.h"
#include "kernel/kernel.h"

namespace py = pybind11;
using namespace flicpy;

namespace {

// The delay is the tuple's last item, in milliseconds.
py::tuple AsTuple(const LoadedPage& page) {
    return py::make_tuple(page.indices, page.palette, page.delayMs);
}

// Names must match exactly, so "Append" raises ValueError just as an unknown word does.
EditMode ModeNamed(const std::string& name) {
    if (name == "append") return EditMode::kAppend;
    if (name == "insert") return EditMode::kInsert;
    if (name == "replace") return EditMode::kReplace;
    throw py::value_error("no such edit: " + name);
}

// Result codes become the FlicError that flic.errors makes of them.
void RaiseResultError(const ResultError& error) {
    // Looked up when an error is raised rather than when the extension is initialised, so loading
    // _flic does not itself import flic.errors.
    py::object make = py::module_::import("flic.errors").attr("_from_result");
    py::object exception = make(error.code, error.path, error.action);
    // The exception's own type is passed, so Python's except clauses match whichever class
    // _from_result chose. PyErr_SetObject takes its own references, so the local objects may go
    // out of scope here.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
}

}  // namespace

PYBIND11_MODULE(_flic, m) {
    m.doc() = "The C++ side of the flic package; use flic.open and flic.Writer.";

    // Only ResultError is caught. Anything else leaves the translator again and pybind11 offers it
    // to the others, which is how py::value_error still arrives as ValueError.
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            // Rethrowing a null exception_ptr is undefined, hence the test.
            if (thrown) std::rethrow_exception(thrown);
        } catch (const ResultError& error) {
            RaiseResultError(error);
        }
    });

    // The constructor identifies the file and throws when that fails, so Python never gets a
    // Reader for a file that could not be opened. Page numbers passed to load count from 1,
    // although error messages count from 0.
    py::class_<Reader>(m, "Reader")
        .def(py::init<std::string>(), py::arg("path"))
        .def_property_readonly("path", &Reader::path)
        .def_property_readonly("width", &Reader::width)
        .def_property_readonly("height", &Reader::height)
        .def_property_readonly("page_count", &Reader::pageCount)
        .def_property_readonly("is_fli", &Reader::isFli)
        .def(
            "load", [](Reader& reader, int32_t number) { return AsTuple(reader.load(number)); },
            py::arg("number"), "(indices, palette, delay_ms) of page number, counted from 1")
        .def(
            "stamp",
            [](Reader& reader) -> py::object {
                std::optional<LoadedPage> stamp = reader.stamp();
                // Both branches are wrapped as py::object because the conditional needs one common
                // type for a tuple and None.
                return stamp ? py::object(AsTuple(*stamp)) : py::object(py::none());
            },
            "(indices, palette, 0) of the postage stamp, or None")
        .def("refresh", &Reader::refresh);

    // After finish or discard the object stays alive but closed: add and finish then raise
    // ValueError, while discard does nothing.
    py::class_<AnimationWriting>(m, "AnimationWriter")
        .def(py::init<std::string, int32_t, int32_t, uint32_t, bool>(), py::arg("path"),
             py::arg("width"), py::arg("height"), py::arg("delay_ms"), py::arg("stamp"))
        .def("add", &AnimationWriting::add, py::arg("indices"), py::arg("palette"),
             py::arg("delay_ms"))
        .def("finish", &AnimationWriting::finish)
        .def("discard", &AnimationWriting::discard);

    py::class_<SharedPalette>(m, "SharedPalette")
        .def(py::init<int, bool>(), py::arg("colors") = 256, py::arg("dither") = true)
        .def_property_readonly("key_index", &SharedPalette::keyIndex)
        .def("add", &SharedPalette::add, py::arg("rgba"))
        .def("choose", &SharedPalette::choose)
        .def("map", &SharedPalette::map, py::arg("rgba"));

    // The mode is translated before SavePage is entered, so a misspelt one raises before the
    // arrays are looked at or the file is touched.
    m.def(
        "save_page",
        [](const std::string& path, const py::array& indices, const py::array& palette,
           const std::string& mode,
           int32_t number) { SavePage(path, indices, palette, ModeNamed(mode), number); },
        py::arg("path"), py::arg("indices"), py::arg("palette"), py::arg("mode"),
        py::arg("number"));
    m.def("delete_page", &DeletePage, py::arg("path"), py::arg("number"));
    m.def("set_delay", &SetDelay, py::arg("path"), py::arg("delay_ms"));
    m.def("module_path", [] {
        // Called for its effect: when the module cannot be loaded this throws, so a path is
        // returned only for a module that works as a host needs it.
        Module();
        return ModulePath();
    });
    m.def(
        "walk_frames",
        [](const std::string& path) {
            // A file that cannot be opened gives (0, 0, "", []). The empty sentence alone thus
            // does not prove a whole file; the caller has to tell the two apart by other means.
            WalkedFrames walked = WalkFrames(path);
            return py::make_tuple(walked.complete, walked.damageAt, walked.sentence, walked.starts);
        },
        py::arg("path"),
        "(complete, damage_at, sentence, starts): frames from the first that are whole, the "
        "byte where the first that is not begins, what is wrong (\"\" for a whole file) and "
        "where each whole frame begins");
    m.def("set_pixel_limit", &KernelSetPixelLimit, py::arg("pixels"));
    m.def("pixel_limit", &KernelPixelLimit);
}
