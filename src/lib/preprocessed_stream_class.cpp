// PreprocessedStream: one interned stream, made only by Kestrane.preprocess.
#include <string>

#include "lib/kestrane_object.hpp"
#include "lib/module.hpp"

namespace brenlox::lib {

namespace {

// The length is the number of token ids in the stream; it is also installed as the mapping length,
// which is what len() uses.
Py_ssize_t stream_len(PyObject* self) {
    return static_cast<Py_ssize_t>(py::instance_of<PreprocessedStream>(self)->payload.stream.token_ids.size());
}

PyObject* stream_repr(PyObject* self) {
    const std::string text = "PreprocessedStream(len=" + std::to_string(stream_len(self)) + ")";
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

}  // namespace

PyTypeObject* preprocessed_stream_type() {
    // A null tp_new makes create_class install no_constructor, so PreprocessedStream() from Python
    // raises TypeError "No constructor defined".
    static PyTypeObject* type = py::create_class({
        .name = "PreprocessedStream",
        .spec_name = "builtins.PreprocessedStream",
        .doc = nullptr,
        .basicsize = static_cast<int>(sizeof(py::Instance<PreprocessedStream>)),
        .dealloc = py::dealloc_instance<PreprocessedStream>,
        .tp_new = nullptr,
        .repr = stream_repr,
        .len = stream_len,
    });
    return type;
}

void register_preprocessed_stream(PyObject* module) {
    add_to_module(module, "PreprocessedStream", reinterpret_cast<PyObject*>(preprocessed_stream_type()));
}

}  // namespace brenlox::lib
