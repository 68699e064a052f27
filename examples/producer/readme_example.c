/* feed.c: a module whose candle() returns a moxen.Candle made in C. */
#include <moxen.h> /* includes Python.h */

static const moxen_capi* moxen; /* moxen's function table, for the whole process */

static PyObject* feed_candle(PyObject* self, PyObject* args) {
  long long open_ms;
  double price;
  (void)self;
  if (!PyArg_ParseTuple(args, "Ld", &open_ms, &price)) return NULL;
  moxen_candle c = {
      .kind = MOXEN_TradeKind_Spot,
      .code = MOXEN_TEXT("BTCUSDT"),
      .interval = MOXEN_CandleInterval_Min1,
      .open_time = moxen_datetime_from_unix_ms(open_ms),
      .close_time = moxen_datetime_from_unix_ms(open_ms + 60000),
      .open = price, .high = price, .low = price, .close = price,
      .volume = 1.0, .amount = price, .trades = 1,
  };
  return moxen->make_candle(&c); /* a new moxen.Candle, or NULL with ValueError */
}

static PyMethodDef feed_methods[] = {
    {"candle", feed_candle, METH_VARARGS, "candle(open_ms, price) -> moxen.Candle"},
    {NULL, NULL, 0, NULL},
};

/* Runs in the interpreter that imports feed: only moxen's owner gets the table. */
static int feed_exec(PyObject* module) {
  const moxen_capi* api = moxen_import(); /* ImportError: no moxen, a fake, too old, another interpreter */
  (void)module;
  if (api == NULL) return -1;
  moxen = api;
  return 0;
}

static PyModuleDef_Slot feed_slots[] = {
    {Py_mod_exec, (void*)feed_exec},
#if PY_VERSION_HEX >= 0x030C0000 /* CPython refuses isolated interpreters, as it does for moxen */
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
#endif
    {0, NULL},
};

static struct PyModuleDef feed_module = {
    PyModuleDef_HEAD_INIT, .m_name = "feed", .m_size = 0, .m_methods = feed_methods, .m_slots = feed_slots,
};

PyMODINIT_FUNC PyInit_feed(void) { return PyModuleDef_Init(&feed_module); }
