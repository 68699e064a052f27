// The one way the boundary includes the interpreter's headers.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#if defined(__GNUC__)
#define MOXEN_COLD [[gnu::cold, gnu::noinline]]
#define MOXEN_NOINLINE [[gnu::noinline]]
#else
#define MOXEN_COLD
#define MOXEN_NOINLINE
#endif
