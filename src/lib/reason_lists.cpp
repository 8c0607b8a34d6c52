// CLOSE_REASONS and REJECT_REASONS: the names that state-span reason codes index.
#include <initializer_list>

#include "lib/module.hpp"
#include "lib/py/ref.hpp"

namespace brenlox::lib {

namespace {

// Builds a Python list of str in the given order, so each name sits at the index its reason code
// uses; any failed creation or append throws ErrorSet with the Python error still pending.
py::Ref str_list(std::initializer_list<const char*> items) {
    py::Ref list = py::check(PyList_New(0));
    for (const char* s : items) {
        py::Ref item = py::check(PyUnicode_FromString(s));
        // PyList_Append takes its own reference, so item's Ref still drops its own at the end of
        // each iteration.
        py::check_status(PyList_Append(list.get(), item.get()));
    }
    return list;
}

}  // namespace

void register_reason_lists(PyObject* module) {
    // The list Ref is a temporary that lives until the end of this statement, so the pointer from
    // get() stays valid for the whole call.
    add_to_module(module, "CLOSE_REASONS",
                  str_list({"exit_event", "timeout", "transition", "end_of_stream"}).get());
    add_to_module(module, "REJECT_REASONS",
                  str_list({"none", "unclosed", "too_short", "too_few_events", "missing_required"}).get());
}

}  // namespace brenlox::lib
