/* moxen_replay: a replay feed that turns columns of market data into
 * moxen.Candle records through moxen's C interface.
 *
 *     moxen_replay.candles(code, kind, interval, period_ms,
 *                          open_time, open, high, low, close, volume,
 *                          amount=None, trades=None) -> list[moxen.Candle]
 *
 * Each column is any object with the buffer protocol holding one value per
 * candle: open_time (Unix milliseconds) and trades as int64, the prices,
 * volume and amount as float64. A typed buffer (array.array, a NumPy array,
 * a cast memoryview) must have exactly that item type, native byte order, and
 * one dimension (strides are followed, so a column of a 2-D array works). An
 * untyped byte buffer (bytes, bytearray, a plain memoryview) is read as packed
 * native-order 8-byte values. close_time is open_time + period_ms; amount and
 * trades are 0 when not given.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <moxen.h>

#include <stdint.h>
#include <string.h>

/* moxen's function table: the same for every caller and alive as long as the
 * process, so one static pointer serves. */
static const moxen_capi* moxen;

enum column_type { INT64, FLOAT64 };

typedef struct column {
  const char* name;
  enum column_type type;
  PyObject* object; /* borrowed from the arguments; NULL for a column not given */
  Py_buffer view;
  int held; /* view must be released */
  const char* data;
  Py_ssize_t stride;
  Py_ssize_t length;
} column;

static int little_endian(void) {
  const uint16_t one = 1;
  unsigned char first;
  memcpy(&first, &one, 1);
  return first == 1;
}

/* The item type character of a struct-module format that describes a single
 * native-order item ("d", "@d", "=q", "<q" on a little-endian machine ...),
 * or 0 for any other format. The item size is checked apart. */
static char native_item(const char* format) {
  if (format == NULL) return 'B';
  if (format[0] == '@' || format[0] == '=' || (format[0] == '<' && little_endian()) ||
      ((format[0] == '>' || format[0] == '!') && !little_endian()))
    format++;
  return format[0] != '\0' && format[1] == '\0' ? format[0] : 0;
}

/* Takes the buffer of one column and checks its type and shape; 0, or -1
 * with an exception (the buffer is then released or never held). */
static int open_column(column* col) {
  const char item = col->type == INT64 ? 'q' : 'd';
  const char* what = col->type == INT64 ? "int64" : "float64";
  char found;
  if (!PyObject_CheckBuffer(col->object)) {
    PyErr_Format(PyExc_TypeError,
                 "%s must support the buffer protocol (array.array, bytes, memoryview, a NumPy array), not %.100s",
                 col->name, Py_TYPE(col->object)->tp_name);
    return -1;
  }
  if (PyObject_GetBuffer(col->object, &col->view, PyBUF_FORMAT | PyBUF_STRIDES) != 0) return -1;
  col->held = 1;
  if (col->view.ndim != 1) {
    PyErr_Format(PyExc_ValueError, "%s must be one-dimensional, not %d-dimensional", col->name, col->view.ndim);
    return -1;
  }
  col->data = (const char*)col->view.buf;
  found = native_item(col->view.format);
  if (found == 'B' && col->view.itemsize == 1) {
    /* Raw bytes: packed 8-byte values. */
    if (col->view.strides[0] != 1) {
      PyErr_Format(PyExc_ValueError, "%s: a byte buffer must be contiguous", col->name);
      return -1;
    }
    if (col->view.shape[0] % 8 != 0) {
      PyErr_Format(PyExc_ValueError, "%s: a byte buffer must hold whole %s values (8 bytes each), not %zd bytes",
                   col->name, what, col->view.shape[0]);
      return -1;
    }
    col->stride = 8;
    col->length = col->view.shape[0] / 8;
    return 0;
  }
  if (col->view.itemsize != 8 || !(found == item || (col->type == INT64 && found == 'l'))) {
    PyErr_Format(PyExc_TypeError, "%s must hold %s values (format '%c'), not format '%s' of %zd-byte items",
                 col->name, what, item, col->view.format != NULL ? col->view.format : "B", col->view.itemsize);
    return -1;
  }
  col->stride = col->view.strides[0];
  col->length = col->view.shape[0];
  return 0;
}

/* Items are read with memcpy: a byte buffer or a slice need not be aligned. */
static inline int64_t int64_at(const column* col, Py_ssize_t i) {
  int64_t value;
  memcpy(&value, col->data + i * col->stride, sizeof value);
  return value;
}

static inline double float64_at(const column* col, Py_ssize_t i) {
  double value;
  memcpy(&value, col->data + i * col->stride, sizeof value);
  return value;
}

enum { OPEN_TIME, OPEN, HIGH, LOW, CLOSE, VOLUME, AMOUNT, TRADES, COLUMNS };

static PyObject* replay_candles(PyObject* self, PyObject* args, PyObject* kwargs) {
  static char* keywords[] = {"code",  "kind", "interval", "period_ms", "open_time", "open", "high",
                             "low",   "close", "volume",  "amount",    "trades",    NULL};
  column cols[COLUMNS] = {
      {.name = "open_time", .type = INT64}, {.name = "open", .type = FLOAT64},
      {.name = "high", .type = FLOAT64},    {.name = "low", .type = FLOAT64},
      {.name = "close", .type = FLOAT64},   {.name = "volume", .type = FLOAT64},
      {.name = "amount", .type = FLOAT64},  {.name = "trades", .type = INT64},
  };
  PyObject *code, *kind, *interval, *result = NULL;
  long long period_ms;
  Py_ssize_t n = 0, i;
  int c, kind_value, interval_value;
  moxen_candle candle;
  (void)self;

  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOLOOOOOO|OO:candles", keywords, &code, &kind, &interval,
                                   &period_ms, &cols[OPEN_TIME].object, &cols[OPEN].object, &cols[HIGH].object,
                                   &cols[LOW].object, &cols[CLOSE].object, &cols[VOLUME].object,
                                   &cols[AMOUNT].object, &cols[TRADES].object))
    return NULL;

  memset(&candle, 0, sizeof candle);
  /* The code goes to moxen as it is: str as its UTF-8, bytes unchanged
   * (moxen refuses bytes that are not UTF-8). */
  if (PyUnicode_Check(code)) {
    Py_ssize_t size;
    candle.code.data = PyUnicode_AsUTF8AndSize(code, &size);
    if (candle.code.data == NULL) return NULL;
    candle.code.size = (size_t)size;
  } else if (PyBytes_Check(code)) {
    candle.code.data = PyBytes_AS_STRING(code);
    candle.code.size = (size_t)PyBytes_GET_SIZE(code);
  } else {
    PyErr_Format(PyExc_TypeError, "code must be str or bytes, not %.100s", Py_TYPE(code)->tp_name);
    return NULL;
  }
  if ((kind_value = moxen->enum_value(MOXEN_CLASS_TradeKind, kind)) < 0) return NULL;
  if ((interval_value = moxen->enum_value(MOXEN_CLASS_CandleInterval, interval)) < 0) return NULL;
  if (period_ms <= 0) {
    PyErr_Format(PyExc_ValueError, "period_ms must be positive, not %lld", period_ms);
    return NULL;
  }
  candle.kind = (uint8_t)kind_value;
  candle.interval = (uint8_t)interval_value;

  for (c = 0; c < COLUMNS; c++) {
    if (cols[c].object == NULL || (c >= AMOUNT && cols[c].object == Py_None)) {
      cols[c].object = NULL;
      continue;
    }
    if (open_column(&cols[c]) != 0) goto done;
    if (c == OPEN_TIME) {
      n = cols[c].length;
    } else if (cols[c].length != n) {
      PyErr_Format(PyExc_ValueError, "%s has %zd values, open_time has %zd", cols[c].name, cols[c].length, n);
      goto done;
    }
  }

  if ((result = PyList_New(n)) == NULL) goto done;
  for (i = 0; i < n; i++) {
    const int64_t opened = int64_at(&cols[OPEN_TIME], i);
    PyObject* record;
    if (opened > INT64_MAX - period_ms) {
      PyErr_Format(PyExc_OverflowError, "open_time[%zd] + period_ms is past the int64 range", i);
      Py_CLEAR(result);
      goto done;
    }
    candle.open_time = moxen_datetime_from_unix_ms(opened);
    candle.close_time = moxen_datetime_from_unix_ms(opened + period_ms);
    candle.open = float64_at(&cols[OPEN], i);
    candle.high = float64_at(&cols[HIGH], i);
    candle.low = float64_at(&cols[LOW], i);
    candle.close = float64_at(&cols[CLOSE], i);
    candle.volume = float64_at(&cols[VOLUME], i);
    if (cols[AMOUNT].object != NULL) candle.amount = float64_at(&cols[AMOUNT], i);
    if (cols[TRADES].object != NULL) candle.trades = int64_at(&cols[TRADES], i);
    /* moxen checks every field and raises ValueError naming the one it
     * refuses; that error goes to the caller as it is. */
    if ((record = moxen->make_candle(&candle)) == NULL) {
      Py_CLEAR(result);
      goto done;
    }
    PyList_SET_ITEM(result, i, record);
  }

done:
  for (c = 0; c < COLUMNS; c++)
    if (cols[c].held) PyBuffer_Release(&cols[c].view);
  return result;
}

static PyMethodDef replay_methods[] = {
    {"candles", (PyCFunction)(void (*)(void))replay_candles, METH_VARARGS | METH_KEYWORDS,
     "candles(code, kind, interval, period_ms, open_time, open, high, low, close, volume, amount=None, "
     "trades=None)\n--\n\n"
     "moxen.Candle records from columns: open_time and trades int64 (Unix milliseconds for open_time),\n"
     "the others float64, each any buffer of one dimension (raw bytes are read as packed native values).\n"
     "close_time is open_time + period_ms; amount and trades are 0 when not given."},
    {NULL, NULL, 0, NULL},
};

/* Takes moxen's interface in the interpreter that imports this module, so
 * the import fails in every interpreter but the one that owns moxen. A
 * local first: a refusal in another interpreter must not clear the table
 * that the owning interpreter's calls use. */
static int replay_exec(PyObject* module) {
  const moxen_capi* api = moxen_import();
  (void)module;
  if (api == NULL) return -1;
  moxen = api;
  return 0;
}

/* Multi-phase: the exec slot runs in the interpreter that imports the module
 * (CPython 3.13 runs a single-phase init function with the main interpreter
 * active when a sub-interpreter imports first). From 3.12 on the second slot
 * has CPython refuse isolated interpreters, which moxen never serves, before
 * replay_exec runs there. */
static PyModuleDef_Slot replay_slots[] = {
    {Py_mod_exec, (void*)replay_exec},
#if PY_VERSION_HEX >= 0x030C0000
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
#endif
    {0, NULL},
};

static struct PyModuleDef replay_module = {
    PyModuleDef_HEAD_INIT,
    .m_name = "moxen_replay",
    .m_doc = "A replay feed: columns of market data to moxen.Candle records.",
    .m_size = 0,
    .m_methods = replay_methods,
    .m_slots = replay_slots,
};

PyMODINIT_FUNC PyInit_moxen_replay(void) { return PyModuleDef_Init(&replay_module); }
