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

static struct PyModuleDef feed_module = {
    PyModuleDef_HEAD_INIT, .m_name = "feed", .m_size = 0, .m_methods = feed_methods,
};

PyMODINIT_FUNC PyInit_feed(void) {
  const moxen_capi* api = moxen_import(); /* ImportError: no moxen, a fake, too old, another interpreter */
  if (api == NULL) return NULL;
  moxen = api;
  return PyModule_Create(&feed_module);
}
