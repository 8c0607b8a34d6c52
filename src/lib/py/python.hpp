// The one way every file of the Python face includes the CPython API.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
