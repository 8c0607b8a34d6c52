// vocab_ids: the TokenIds of a vocabulary, for remapping integer-coded corpora.
#include <array>

#include "intern/token_interner.hpp"
#include "lib/module.hpp"
#include "lib/py/args.hpp"
#include "lib/py/convert.hpp"
#include "lib/stream_args.hpp"

namespace brenlox::lib {

namespace {

constexpr std::array<const char*, 1> kNames{"tokens"};
constexpr py::Signature kSig{"vocab_ids", kNames, 1};

// Binds the one argument against kSig, converts it to a token list, and returns the list of ids
// from intern_draft, element i being ids[i], as Python ints.
PyObject* vocab_ids(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return py::guard([&]() -> PyObject* {
        const py::Args a = py::bind(kSig, args, nargs, kwnames);
        const std::vector<TokenId> ids = intern_draft(a.convert(0, convert_token_list));
        py::Ref out = py::check(PyList_New(static_cast<Py_ssize_t>(ids.size())));
        for (std::size_t i = 0; i < ids.size(); ++i) {
            // PyList_SET_ITEM steals the new reference, hence release(); slots not yet filled hold
            // NULL, which list deallocation tolerates if a later conversion fails.
            PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(i), py::check(PyLong_FromUnsignedLong(ids[i])).release());
        }
        // Ownership of the filled list passes to the caller.
        return out.release();
    });
}

// METH_FASTCALL | METH_KEYWORDS supplies the args, nargs and kwnames that py::bind reads; the
// docstring's first line up to "--" is the text signature Python shows.
PyMethodDef vocab_ids_def = {
    "vocab_ids",
    py::fastcall(vocab_ids),
    METH_FASTCALL | METH_KEYWORDS,
    "vocab_ids(tokens)\n--\n\n"
    "Return this library's internal token ids for a vocabulary, in order.\n"
    "\n"
    "Use the ids to remap an external integer-coded corpus into the coding that\n"
    "Kestrane.match_batch expects. Interning is idempotent and uses the same global\n"
    "table as pattern construction, so the ids agree with the tokens of every pattern.\n"
    "\n"
    "Example:\n"
    "  ids = vocab_ids(VOCAB)                    # list[int], parallel to VOCAB\n"
    "  remap = np.array(ids, dtype=np.uint32)    # external_code -> brenlox id\n"
    "  brenlox_tokens = remap[corpus_codes]      # one vectorized numpy pass\n",
};

}  // namespace

void register_vocab_ids(PyObject* module) {
    add_function(module, &vocab_ids_def);
}

}  // namespace brenlox::lib
