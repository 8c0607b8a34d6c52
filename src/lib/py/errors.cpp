// Exception translation and the internal-error report.
#include "lib/py/errors.hpp"

#include <cstdio>
#include <exception>
#include <new>
#include <pthread.h>
#include <source_location>
#include <stdexcept>
#include <sys/syscall.h>
#include <unistd.h>

#include "engine/run_control.hpp"
#include "types/errors.hpp"

namespace brenlox::py {

namespace {

// Sets type(message) keeping every byte of the message, embedded NULs included.
void set_error(PyObject* type, const std::string& message) noexcept {
    PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
    if (text == nullptr) return;  // the decoding error (memory) is what is raised then
    PyErr_SetObject(type, text);
    Py_DECREF(text);
}

}  // namespace

void raise(PyObject* type, const char* message) {
    PyErr_SetString(type, message);
    throw ErrorSet{};
}

void raise(PyObject* type, const std::string& message) {
    set_error(type, message);
    throw ErrorSet{};
}

void make_thread_exception_state() noexcept {
    // The query reads the thread's exception state and so makes it; it is declared pure, and
    // the volatile store keeps the call from being dropped.
    volatile int in_flight = std::uncaught_exceptions();
    static_cast<void>(in_flight);
}

PyObject* internal_error_type() {
    static PyObject* type = PyErr_NewExceptionWithDoc(
        "brenlox.InternalError",
        "A broken internal invariant of brenlox. Not a usage error: please report it.",
        PyExc_BaseException, nullptr);
    return type;
}

namespace {

void report_internal_error(const char* message, const char* file, unsigned line) noexcept {
    char thread_name[64] = "?";
    pthread_getname_np(pthread_self(), thread_name, sizeof thread_name);
    std::fprintf(stderr,
                 "brenlox: internal error on thread '%s' (%ld) at %s:%u:\n  %s\n"
                 "note: to obtain a backtrace, run the program under gdb with 'catch throw' and repeat the call\n",
                 thread_name, static_cast<long>(syscall(SYS_gettid)), file, line, message);
    std::fflush(stderr);
    PyObject* type = internal_error_type();
    if (type == nullptr) {
        PyErr_Clear();
        type = PyExc_SystemError;
    }
    PyErr_SetString(type, message);
}

}  // namespace

void set_error_from_current_exception() noexcept {
    try {
        throw;
    } catch (const ErrorSet&) {
        if (!PyErr_Occurred()) {
            report_internal_error("an error was signalled without a Python exception", __FILE__, __LINE__);
        }
    } catch (const RunCancelled&) {
        // The poll that asked for the stop left its exception (KeyboardInterrupt) set.
        if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
    } catch (const ValueError& e) {
        set_error(PyExc_ValueError, e.message);
    } catch (const TypeError& e) {
        set_error(PyExc_TypeError, e.message);
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::length_error&) {
        // A container asked for more than it can ever hold: out of memory by another name.
        PyErr_NoMemory();
    } catch (const InternalError& e) {
        report_internal_error(e.what(), e.location.file_name(), e.location.line());
    } catch (const std::exception& e) {
        report_internal_error(e.what(), __FILE__, __LINE__);
    } catch (...) {
        report_internal_error("an unknown native exception", __FILE__, __LINE__);
    }
}

void frame_type_error(const char* name) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
    PyObject* cause = PyErr_GetRaisedException();
    PyObject* text = PyObject_Str(cause);
    if (text == nullptr) {
        Py_DECREF(cause);
        return;
    }
    PyErr_Format(PyExc_TypeError, "argument '%s': %U", name, text);
    Py_DECREF(text);
    PyObject* framed = PyErr_GetRaisedException();
    PyException_SetCause(framed, cause);  // steals cause
    PyErr_SetRaisedException(framed);
}

}  // namespace brenlox::py
