/* moxen_bench_floor: the floors of the moxen benchmarks.
 *
 * Each function here enters through the same calling convention as the moxen
 * function it stands beside, takes its argument the same way (borrowed UTF-8,
 * a C long, a C double, a datetime checked against the UTC singleton) and
 * builds a result of the same kind, but from fixed values: no parsing, no
 * calendar arithmetic, no rounding. The time of a floor is therefore the
 * price of the call, the argument handling and the result object alone; what
 * moxen spends above it is its own work.
 *
 * FloorRecord is the same for field reads: a getset getter per field kind
 * that takes and drops the same atomic shared borrow as moxen's getters
 * (the contract of a record's read) and makes a new object from a stored
 * native value. FloorEnum is a one-byte heap type like moxen's enumerations,
 * used for the enumeration field and as a reference for the comparison,
 * representation and integer slots.
 *
 * FloorCandle is the floor of making a record from native code: an instance
 * of a heap type as large as moxen.Candle's, with the same twelve fields
 * stored and nothing checked. make_candle_capi makes the same candle through
 * moxen's C interface (moxen.h), which checks every field first.
 *
 * StepCandle is the floor of a whole strategy step (strategy_step.py): the
 * cheapest record that keeps the contract of moxen.Candle's fields. A static
 * type with the same twelve fields as getset descriptors; every read takes
 * and drops the same atomic shared borrow as moxen's getters, and makes a new
 * object: a float, an int, a text, a new StepEnum member (allocated directly,
 * no generic allocation) or a new aware UTC datetime filled in place from the
 * bytes it holds, stored ready to copy. StepEnum's comparison keeps the two
 * guards moxen's must have (the receiver's type, the operator's range).
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <datetime.h>
#include <moxen.h>

#include <string.h>

#define LIKELY(x) __builtin_expect(!!(x), 1)
#define UNLIKELY(x) __builtin_expect(!!(x), 0)

/* The fixed instant every date-time floor returns: 2024-01-02T03:04:05.123456Z. */
enum { Y = 2024, MO = 1, D = 2, H = 3, MI = 4, S = 5, US = 123456 };
static const char kIsoText[] = "2024-01-02T03:04:05+00:00"; /* 25 ASCII characters */

static PyObject *fixed_datetime(int hour, int minute, int second, int usecond) {
  return PyDateTimeAPI->DateTime_FromDateAndTimeAndFold(Y, MO, D, hour, minute, second, usecond,
                                                        PyDateTimeAPI->TimeZone_UTC, 0,
                                                        PyDateTimeAPI->DateTimeType);
}

static PyObject *ascii_str(const char *data, Py_ssize_t size) {
  PyObject *s = PyUnicode_New(size, 127);
  if (s != NULL) memcpy(PyUnicode_DATA(s), data, (size_t)size);
  return s;
}

/* The argument check of a fast call with keywords when exactly `n`
 * positional arguments are expected (the common case of every moxen call). */
static int exact_args(const char *name, Py_ssize_t n, Py_ssize_t nargsf, PyObject *kwnames) {
  if (LIKELY(kwnames == NULL && PyVectorcall_NARGS(nargsf) == n)) return 1;
  PyErr_Format(PyExc_TypeError, "%s() takes %zd positional arguments", name, n);
  return 0;
}

/* A datetime.datetime whose tzinfo is the UTC singleton. */
static int utc_datetime_arg(PyObject *o) {
  if (UNLIKELY(!PyObject_TypeCheck(o, PyDateTimeAPI->DateTimeType))) {
    PyErr_SetString(PyExc_TypeError, "expected a datetime");
    return 0;
  }
  if (UNLIKELY(!_PyDateTime_HAS_TZINFO(o) || ((PyDateTime_DateTime *)o)->tzinfo != PyDateTimeAPI->TimeZone_UTC)) {
    PyErr_SetString(PyExc_ValueError, "expected datetime.timezone.utc");
    return 0;
  }
  return 1;
}

/* ---- functions ---------------------------------------------------------- */

static PyObject *str_to_date(PyObject *m, PyObject *const *args, Py_ssize_t nargsf, PyObject *kwnames) {
  (void)m;
  if (!exact_args("str_to_date", 1, nargsf, kwnames)) return NULL;
  PyObject *s = args[0];
  if (UNLIKELY(!PyUnicode_Check(s))) {
    PyErr_SetString(PyExc_TypeError, "expected a str");
    return NULL;
  }
  Py_ssize_t size;
  const char *text = PyUnicode_AsUTF8AndSize(s, &size);
  if (text == NULL) return NULL;
  if (UNLIKELY(size == 0)) {
    PyErr_SetString(PyExc_RuntimeError, "premature end of input");
    return NULL;
  }
  return fixed_datetime(H, MI, S, US);
}

static PyObject *date_to_str(PyObject *m, PyObject *const *args, Py_ssize_t nargsf, PyObject *kwnames) {
  (void)m;
  if (!exact_args("date_to_str", 1, nargsf, kwnames)) return NULL;
  if (!utc_datetime_arg(args[0])) return NULL;
  return ascii_str(kIsoText, (Py_ssize_t)(sizeof kIsoText - 1));
}

static PyObject *ms_to_date(PyObject *m, PyObject *const *args, Py_ssize_t nargsf, PyObject *kwnames) {
  (void)m;
  if (!exact_args("ms_to_date", 1, nargsf, kwnames)) return NULL;
  long ts = PyLong_AsLong(args[0]);
  if (UNLIKELY(ts == -1 && PyErr_Occurred())) return NULL;
  return fixed_datetime(H, MI, S, US);
}

static PyObject *truncate_to_day(PyObject *m, PyObject *const *args, Py_ssize_t nargsf, PyObject *kwnames) {
  (void)m;
  if (!exact_args("truncate_to_day", 1, nargsf, kwnames)) return NULL;
  if (!utc_datetime_arg(args[0])) return NULL;
  return fixed_datetime(0, 0, 0, 0);
}

/* The float value of `o`, exact floats read directly; 0 with the
 * interpreter's error set when it has none. */
static inline int float_arg(PyObject *o, double *out) {
  if (LIKELY(PyFloat_CheckExact(o))) {
    *out = PyFloat_AS_DOUBLE(o);
    return 1;
  }
  *out = PyFloat_AsDouble(o);
  return !(*out == -1.0 && PyErr_Occurred());
}

static PyObject *safe_float(PyObject *m, PyObject *const *args, Py_ssize_t nargsf, PyObject *kwnames) {
  (void)m;
  if (!exact_args("safe_float", 2, nargsf, kwnames)) return NULL;
  double value;
  if (!float_arg(args[0], &value)) return NULL;
  long decimals = PyLong_AsLong(args[1]);
  if (UNLIKELY(decimals == -1 && PyErr_Occurred())) return NULL;
  if (UNLIKELY(decimals < 0 || decimals > 0xFFFFFFFFL)) {
    PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
    return NULL;
  }
  return PyFloat_FromDouble(value);
}

static PyObject *now_ms(PyObject *m, PyObject *unused) {
  (void)m;
  (void)unused;
  return PyLong_FromLong(1704164645123L); /* beyond the small-int cache: a new int */
}

static PyObject *now_date(PyObject *m, PyObject *unused) {
  (void)m;
  (void)unused;
  return fixed_datetime(H, MI, S, US);
}

/* ---- FloorEnum ---------------------------------------------------------- */

typedef struct {
  PyObject_HEAD
  unsigned char value;
} FloorEnum;

static PyTypeObject *g_enum_type;

static const char *const kEnumReprs[] = {
    "FloorEnum.Created",  "FloorEnum.Submitted", "FloorEnum.PartialFilled",
    "FloorEnum.Filled",   "FloorEnum.Canceled",  "FloorEnum.Rejected",
};
enum { kEnumCount = 6 };

static PyObject *new_enum(unsigned char value) {
  PyObject *self = g_enum_type->tp_alloc(g_enum_type, 0);
  if (self != NULL) ((FloorEnum *)self)->value = value;
  return self;
}

static void enum_dealloc(PyObject *self) {
  PyTypeObject *type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);
}

static PyObject *enum_repr(PyObject *self) {
  const char *text = kEnumReprs[((FloorEnum *)self)->value];
  return ascii_str(text, (Py_ssize_t)strlen(text));
}

static PyObject *enum_int(PyObject *self) { return PyLong_FromLong(((FloorEnum *)self)->value); }

static PyObject *enum_compare(PyObject *self, PyObject *other, int op) {
  long theirs;
  if (Py_TYPE(other) == g_enum_type) {
    theirs = ((FloorEnum *)other)->value;
  } else {
    theirs = PyLong_AsLong(other);
    if (theirs == -1 && PyErr_Occurred()) {
      PyErr_Clear();
      Py_RETURN_NOTIMPLEMENTED;
    }
  }
  const long mine = ((FloorEnum *)self)->value;
  if (op == Py_EQ) return Py_NewRef(mine == theirs ? Py_True : Py_False);
  if (op == Py_NE) return Py_NewRef(mine != theirs ? Py_True : Py_False);
  Py_RETURN_NOTIMPLEMENTED;
}

static PyType_Slot enum_slots[] = {
    {Py_tp_dealloc, (void *)enum_dealloc},
    {Py_tp_repr, (void *)enum_repr},
    {Py_nb_int, (void *)enum_int},
    {Py_tp_richcompare, (void *)enum_compare},
    {0, NULL},
};

static PyType_Spec enum_spec = {
    .name = "moxen_bench_floor.FloorEnum",
    .basicsize = sizeof(FloorEnum),
    .itemsize = 0,
    .flags = Py_TPFLAGS_DEFAULT,
    .slots = enum_slots,
};

static PyObject *make_enum(PyObject *m, PyObject *arg) {
  (void)m;
  long v = PyLong_AsLong(arg);
  if (v == -1 && PyErr_Occurred()) return NULL;
  if (v < 0 || v >= kEnumCount) {
    PyErr_SetString(PyExc_ValueError, "no such member");
    return NULL;
  }
  return new_enum((unsigned char)v);
}

/* The shared borrow of moxen's getters: a compare-and-swap to take it, an
 * atomic decrement to drop it. */
static inline int borrow_shared(size_t *counter) {
  size_t seen = __atomic_load_n(counter, __ATOMIC_RELAXED);
  do {
    if (UNLIKELY(seen == (size_t)-1)) return 0;
  } while (!__atomic_compare_exchange_n(counter, &seen, seen + 1, 1, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED));
  return 1;
}

static inline void release_shared(size_t *counter) { __atomic_fetch_sub(counter, 1, __ATOMIC_RELEASE); }

static PyObject *already_borrowed(void) {
  PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
  return NULL;
}

/* A text field's read, which makes its str under the borrow: the str is
 * made from the record's own bytes. */
static PyObject *text_under_borrow(size_t *counter, const char *data, Py_ssize_t size) {
  if (UNLIKELY(!borrow_shared(counter))) return already_borrowed();
  PyObject *text = PyUnicode_FromStringAndSize(data, size);
  release_shared(counter);
  return text;
}

/* ---- FloorRecord -------------------------------------------------------- */

typedef struct {
  PyObject_HEAD
  double price;
  Py_ssize_t code_size;
  char code[24];
  unsigned char status;
  int year;
  unsigned char month, day, hour, minute, second;
  int usecond;
  size_t borrow; /* 0 free, n readers, all bits set borrowed exclusively */
} FloorRecord;

static PyTypeObject *g_record_type;

static void record_dealloc(PyObject *self) {
  PyTypeObject *type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);
}

/* Each getter keeps the contract of moxen's in its cheapest form: the
 * shared borrow around the read of the stored value, which a plain value
 * leaves as a copy before the new object is made; a text is made under the
 * borrow, since it reads the record's bytes. */
static PyObject *get_price(PyObject *self, void *closure) {
  (void)closure;
  FloorRecord *r = (FloorRecord *)self;
  if (UNLIKELY(!borrow_shared(&r->borrow))) return already_borrowed();
  const double price = r->price;
  release_shared(&r->borrow);
  return PyFloat_FromDouble(price);
}

static PyObject *get_code(PyObject *self, void *closure) {
  (void)closure;
  FloorRecord *r = (FloorRecord *)self;
  return text_under_borrow(&r->borrow, r->code, r->code_size);
}

static PyObject *get_status(PyObject *self, void *closure) {
  (void)closure;
  FloorRecord *r = (FloorRecord *)self;
  if (UNLIKELY(!borrow_shared(&r->borrow))) return already_borrowed();
  const unsigned char status = r->status;
  release_shared(&r->borrow);
  return new_enum(status);
}

static PyObject *get_create_time(PyObject *self, void *closure) {
  (void)closure;
  FloorRecord *r = (FloorRecord *)self;
  if (UNLIKELY(!borrow_shared(&r->borrow))) return already_borrowed();
  const int year = r->year, month = r->month, day = r->day, hour = r->hour, minute = r->minute,
            second = r->second, usecond = r->usecond;
  release_shared(&r->borrow);
  return PyDateTimeAPI->DateTime_FromDateAndTimeAndFold(year, month, day, hour, minute, second, usecond,
                                                        PyDateTimeAPI->TimeZone_UTC, 0, PyDateTimeAPI->DateTimeType);
}

static PyGetSetDef record_getset[] = {
    {"price", get_price, NULL, "a float field", NULL},
    {"code", get_code, NULL, "a text field", NULL},
    {"status", get_status, NULL, "an enumeration field", NULL},
    {"create_time", get_create_time, NULL, "a date-time field", NULL},
    {NULL, NULL, NULL, NULL, NULL},
};

static PyType_Slot record_slots[] = {
    {Py_tp_dealloc, (void *)record_dealloc},
    {Py_tp_getset, record_getset},
    {0, NULL},
};

static PyType_Spec record_spec = {
    .name = "moxen_bench_floor.FloorRecord",
    .basicsize = sizeof(FloorRecord),
    .itemsize = 0,
    .flags = Py_TPFLAGS_DEFAULT,
    .slots = record_slots,
};

/* make_record(price, code, status): the date-time field is the fixed instant. */
static PyObject *make_record(PyObject *m, PyObject *args) {
  (void)m;
  double price;
  const char *code;
  Py_ssize_t code_size;
  unsigned char status;
  if (!PyArg_ParseTuple(args, "ds#b", &price, &code, &code_size, &status)) return NULL;
  if (code_size >= (Py_ssize_t)sizeof(((FloorRecord *)0)->code) || status >= kEnumCount) {
    PyErr_SetString(PyExc_ValueError, "code too long or status out of range");
    return NULL;
  }
  PyObject *self = g_record_type->tp_alloc(g_record_type, 0);
  if (self == NULL) return NULL;
  FloorRecord *r = (FloorRecord *)self;
  r->price = price;
  r->code_size = code_size;
  memcpy(r->code, code, (size_t)code_size);
  r->status = status;
  r->year = Y;
  r->month = MO;
  r->day = D;
  r->hour = H;
  r->minute = MI;
  r->second = S;
  r->usecond = US;
  return self;
}

/* ---- making a record from native code ----------------------------------- */

static const moxen_capi *g_api;
static PyTypeObject *g_candle_type;

typedef struct {
  PyObject_HEAD
  uint8_t kind;
  char code[16];
  size_t code_size;
  uint8_t interval;
  int64_t open_seconds, close_seconds;
  uint32_t open_nanos, close_nanos;
  double open, high, low, close, volume, amount;
  int64_t trades;
} FloorCandle;

static PyType_Slot candle_slots[] = {
    {Py_tp_dealloc, (void *)record_dealloc},
    {0, NULL},
};

static PyType_Spec candle_spec = {
    .name = "moxen_bench_floor.FloorCandle",
    .basicsize = 0, /* moxen.Candle's, set at import */
    .itemsize = 0,
    .flags = Py_TPFLAGS_DEFAULT,
    .slots = candle_slots,
};

static const char kCode[] = "BTCUSDT";
enum { kOpenSeconds = 1704164640, kCandleSeconds = 60 };

static PyObject *make_candle_floor(PyObject *m, PyObject *unused) {
  (void)m, (void)unused;
  FloorCandle *c = (FloorCandle *)g_candle_type->tp_alloc(g_candle_type, 0);
  if (c == NULL) return NULL;
  c->kind = 0;
  memcpy(c->code, kCode, sizeof kCode - 1);
  c->code_size = sizeof kCode - 1;
  c->interval = 0;
  c->open_seconds = kOpenSeconds;
  c->open_nanos = 0;
  c->close_seconds = kOpenSeconds + kCandleSeconds;
  c->close_nanos = 0;
  c->open = 42000.5, c->high = 42100.25, c->low = 41950.0, c->close = 42050.75;
  c->volume = 12.5, c->amount = 525000.0, c->trades = 321;
  return (PyObject *)c;
}

static PyObject *make_candle_capi(PyObject *m, PyObject *unused) {
  (void)m, (void)unused;
  moxen_candle c = {
      .kind = MOXEN_TradeKind_Spot,
      .code = {kCode, sizeof kCode - 1},
      .interval = MOXEN_CandleInterval_Min1,
      .open_time = {kOpenSeconds, 0},
      .close_time = {kOpenSeconds + kCandleSeconds, 0},
      .open = 42000.5, .high = 42100.25, .low = 41950.0, .close = 42050.75,
      .volume = 12.5, .amount = 525000.0, .trades = 321,
  };
  return g_api->make_candle(&c);
}

/* read_candle_floor(candle, n) and read_candle_capi(candle, n): n reads of a
 * candle's twelve fields into a moxen_candle, in a C loop so that the call
 * from Python is spread over many reads. The floor does what a reader must:
 * the exact-type check and the copy of the same fields (the text as a pointer
 * and a size into the instance); the other reads through moxen's C interface. */
#define SINK(x) __asm__ volatile("" : : "g"(&(x)) : "memory")

static int read_floor(PyObject *o, moxen_candle *out) {
  if (UNLIKELY(Py_TYPE(o) != g_candle_type)) {
    PyErr_Format(PyExc_TypeError, "expected a FloorCandle record, got '%s'", Py_TYPE(o)->tp_name);
    return -1;
  }
  const FloorCandle *c = (const FloorCandle *)o;
  out->kind = c->kind;
  out->code.data = c->code;
  out->code.size = c->code_size;
  out->interval = c->interval;
  out->open_time.seconds = c->open_seconds;
  out->open_time.nanos = c->open_nanos;
  out->close_time.seconds = c->close_seconds;
  out->close_time.nanos = c->close_nanos;
  out->open = c->open, out->high = c->high, out->low = c->low, out->close = c->close;
  out->volume = c->volume, out->amount = c->amount, out->trades = c->trades;
  return 0;
}

static PyObject *read_loop(PyObject *const *args, Py_ssize_t nargs, int (*read)(PyObject *, moxen_candle *)) {
  if (nargs != 2) return PyErr_Format(PyExc_TypeError, "expected (candle, n)");
  const long n = PyLong_AsLong(args[1]);
  if (n == -1 && PyErr_Occurred()) return NULL;
  moxen_candle out;
  for (long i = 0; i < n; ++i) {
    if (UNLIKELY(read(args[0], &out) != 0)) return NULL;
    SINK(out);
  }
  Py_RETURN_NONE;
}

static PyObject *read_candle_floor(PyObject *m, PyObject *const *args, Py_ssize_t nargs) {
  (void)m;
  return read_loop(args, nargs, read_floor);
}

static int read_capi(PyObject *o, moxen_candle *out) { return g_api->read_candle(o, out); }

static PyObject *read_candle_capi(PyObject *m, PyObject *const *args, Py_ssize_t nargs) {
  (void)m;
  return read_loop(args, nargs, read_capi);
}

/* ---- the floor of a strategy step --------------------------------------- */

/* StepEnum: an enumeration member, a new object on every read, allocated
 * directly from the object allocator. */
typedef struct {
  PyObject_HEAD
  unsigned char value;
} StepEnum;

static PyTypeObject StepEnumType;

static PyObject *new_step_enum(unsigned char value) {
  StepEnum *self = (StepEnum *)PyObject_Malloc(sizeof(StepEnum));
  if (self == NULL) return PyErr_NoMemory();
  PyObject_Init((PyObject *)self, &StepEnumType);
  self->value = value;
  return (PyObject *)self;
}

static void step_enum_dealloc(PyObject *self) { PyObject_Free(self); }

/* What moxen's comparison must do besides: NotImplemented for a receiver
 * of another type (a direct call of the slot) and for an operator code
 * outside 0 to 5. */
static PyObject *step_enum_compare(PyObject *self, PyObject *other, int op) {
  if (UNLIKELY(Py_TYPE(self) != &StepEnumType || op < Py_LT || op > Py_GE)) Py_RETURN_NOTIMPLEMENTED;
  long theirs;
  if (Py_TYPE(other) == &StepEnumType) {
    theirs = ((StepEnum *)other)->value;
  } else {
    theirs = PyLong_AsLong(other);
    if (theirs == -1 && PyErr_Occurred()) {
      PyErr_Clear();
      Py_RETURN_NOTIMPLEMENTED;
    }
  }
  const long mine = ((StepEnum *)self)->value;
  if (op == Py_EQ) return Py_NewRef(mine == theirs ? Py_True : Py_False);
  if (op == Py_NE) return Py_NewRef(mine != theirs ? Py_True : Py_False);
  Py_RETURN_NOTIMPLEMENTED;
}

static PyObject *step_enum_int(PyObject *self) { return PyLong_FromLong(((StepEnum *)self)->value); }

static PyNumberMethods step_enum_number = {.nb_int = step_enum_int};

static PyTypeObject StepEnumType = {
    PyVarObject_HEAD_INIT(NULL, 0)
    .tp_name = "moxen_bench_floor.StepEnum",
    .tp_basicsize = sizeof(StepEnum),
    .tp_dealloc = step_enum_dealloc,
    .tp_as_number = &step_enum_number,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_richcompare = step_enum_compare,
};

/* A date-time stored ready to build: the ten bytes of a datetime's data
 * (year high and low, month, day, hour, minute, second, microsecond in three
 * bytes), copied into a new aware datetime as they are. */
typedef struct {
  unsigned char data[_PyDateTime_DATETIME_DATASIZE];
} StepTime;

typedef struct {
  PyObject_HEAD
  unsigned char kind, interval;
  char code[16];
  Py_ssize_t code_size;
  StepTime open_time, close_time;
  double open, high, low, close, volume, amount;
  int64_t trades;
  size_t borrow; /* 0 free, n readers, all bits set borrowed exclusively */
} StepCandle;

static PyTypeObject StepCandleType;

/* The datetime filled in place, as the datetime C API's constructor fills it
 * but without its checks, which the stored bytes passed when the record was
 * made. */
static PyObject *build_time(const StepTime *t) {
  PyTypeObject *type = PyDateTimeAPI->DateTimeType;
  PyDateTime_DateTime *self = (PyDateTime_DateTime *)type->tp_alloc(type, 1);
  if (UNLIKELY(self == NULL)) return NULL;
  self->hashcode = -1;
  self->hastzinfo = 1;
  memcpy(self->data, t->data, sizeof t->data);
  self->fold = 0;
  self->tzinfo = Py_NewRef(PyDateTimeAPI->TimeZone_UTC);
  return (PyObject *)self;
}

/* One getter per field, as FloorRecord's: a plain value copied out under
 * the borrow and made into its new object after it; the text made under it. */
#define STEP_GETTER(name, type, make)                                \
  static PyObject *step_get_##name(PyObject *self, void *closure) {  \
    (void)closure;                                                   \
    StepCandle *c = (StepCandle *)self;                              \
    if (UNLIKELY(!borrow_shared(&c->borrow))) return already_borrowed(); \
    const type value = c->name;                                      \
    release_shared(&c->borrow);                                      \
    return make;                                                     \
  }
STEP_GETTER(kind, unsigned char, new_step_enum(value))
STEP_GETTER(interval, unsigned char, new_step_enum(value))
STEP_GETTER(open_time, StepTime, build_time(&value))
STEP_GETTER(close_time, StepTime, build_time(&value))
STEP_GETTER(open, double, PyFloat_FromDouble(value))
STEP_GETTER(high, double, PyFloat_FromDouble(value))
STEP_GETTER(low, double, PyFloat_FromDouble(value))
STEP_GETTER(close, double, PyFloat_FromDouble(value))
STEP_GETTER(volume, double, PyFloat_FromDouble(value))
STEP_GETTER(amount, double, PyFloat_FromDouble(value))
STEP_GETTER(trades, int64_t, PyLong_FromLongLong(value))

static PyObject *step_get_code(PyObject *self, void *closure) {
  (void)closure;
  StepCandle *c = (StepCandle *)self;
  return text_under_borrow(&c->borrow, c->code, c->code_size);
}
#undef STEP_GETTER

#define STEP_FIELD(name) {#name, step_get_##name, NULL, NULL, NULL}
static PyGetSetDef step_candle_getset[] = {
    STEP_FIELD(kind),  STEP_FIELD(code), STEP_FIELD(interval), STEP_FIELD(open_time),
    STEP_FIELD(close_time), STEP_FIELD(open), STEP_FIELD(high), STEP_FIELD(low),
    STEP_FIELD(close), STEP_FIELD(volume), STEP_FIELD(amount), STEP_FIELD(trades),
    {NULL, NULL, NULL, NULL, NULL},
};
#undef STEP_FIELD

static void step_candle_dealloc(PyObject *self) { PyObject_Free(self); }

static PyTypeObject StepCandleType = {
    PyVarObject_HEAD_INIT(NULL, 0)
    .tp_name = "moxen_bench_floor.StepCandle",
    .tp_basicsize = sizeof(StepCandle),
    .tp_dealloc = step_candle_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_getset = step_candle_getset,
};

/* The functions of the step's floor: the argument checks of moxen's, the
 * result built the cheapest way the contract allows. truncate_to_day fills
 * its new datetime in place from fixed bytes, as a record read does (moxen
 * builds its results that way too); safe_float reads a small int's digits
 * directly before falling back on the interpreter, as moxen does. */
static const StepTime kStepMidnight = {{Y >> 8, Y & 0xFF, MO, D, 0, 0, 0, 0, 0, 0}};

static PyObject *step_truncate_to_day(PyObject *m, PyObject *const *args, Py_ssize_t nargsf, PyObject *kwnames) {
  (void)m;
  if (!exact_args("truncate_to_day", 1, nargsf, kwnames)) return NULL;
  if (!utc_datetime_arg(args[0])) return NULL;
  return build_time(&kStepMidnight);
}

/* An exact int of at most one internal digit, or -1 (the interpreter's
 * conversion then decides). */
static long small_int(PyObject *o) {
  if (!PyLong_CheckExact(o)) return -1;
#if PY_VERSION_HEX >= 0x030C0000
  if (!PyUnstable_Long_IsCompact((PyLongObject *)o)) return -1;
  const Py_ssize_t v = PyUnstable_Long_CompactValue((PyLongObject *)o);
  return v >= 0 ? (long)v : -1;
#else
  const Py_ssize_t size = Py_SIZE(o);
  if (size == 0) return 0;
  return size == 1 ? (long)((PyLongObject *)o)->ob_digit[0] : -1;
#endif
}

static PyObject *step_safe_float(PyObject *m, PyObject *const *args, Py_ssize_t nargsf, PyObject *kwnames) {
  (void)m;
  if (!exact_args("safe_float", 2, nargsf, kwnames)) return NULL;
  double value;
  if (!float_arg(args[0], &value)) return NULL;
  long decimals = small_int(args[1]);
  if (UNLIKELY(decimals < 0)) {
    decimals = PyLong_AsLong(args[1]);
    if (UNLIKELY(decimals == -1 && PyErr_Occurred())) return NULL;
    if (UNLIKELY(decimals < 0 || decimals > 0xFFFFFFFFL)) {
      PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
      return NULL;
    }
  }
  return PyFloat_FromDouble(value);
}

static int step_time(PyObject *o, StepTime *out) {
  if (!utc_datetime_arg(o)) return 0;
  memcpy(out->data, ((PyDateTime_DateTime *)o)->data, sizeof out->data);
  return 1;
}

/* make_step_candle(kind, code, interval, open_time, close_time, open, high,
 * low, close, volume, amount, trades): the fields of moxen.make_candle, the
 * date-times as aware UTC datetimes, enumerations as ints. */
static PyObject *make_step_candle(PyObject *m, PyObject *const *args, Py_ssize_t nargs) {
  (void)m;
  if (nargs != 12) return PyErr_Format(PyExc_TypeError, "make_step_candle() takes 12 arguments");
  StepCandle *c = (StepCandle *)PyObject_Malloc(sizeof(StepCandle));
  if (c == NULL) return PyErr_NoMemory();
  memset(c, 0, sizeof *c);
  PyObject_Init((PyObject *)c, &StepCandleType);
  const long kind = PyLong_AsLong(args[0]), interval = PyLong_AsLong(args[2]);
  Py_ssize_t code_size = 0;
  const char *code = PyUnicode_AsUTF8AndSize(args[1], &code_size);
  if (code == NULL || PyErr_Occurred() || !step_time(args[3], &c->open_time) || !step_time(args[4], &c->close_time)) {
    Py_DECREF(c);
    return NULL;
  }
  if (kind < 0 || kind > 255 || interval < 0 || interval > 255 || code_size > (Py_ssize_t)sizeof c->code) {
    Py_DECREF(c);
    PyErr_SetString(PyExc_ValueError, "an enumeration out of range or a code too long");
    return NULL;
  }
  c->kind = (unsigned char)kind;
  c->interval = (unsigned char)interval;
  memcpy(c->code, code, (size_t)code_size);
  c->code_size = code_size;
  double *prices[6] = {&c->open, &c->high, &c->low, &c->close, &c->volume, &c->amount};
  for (int i = 0; i < 6; ++i) {
    *prices[i] = PyFloat_AsDouble(args[5 + i]);
    if (*prices[i] == -1.0 && PyErr_Occurred()) {
      Py_DECREF(c);
      return NULL;
    }
  }
  c->trades = PyLong_AsLongLong(args[11]);
  if (c->trades == -1 && PyErr_Occurred()) {
    Py_DECREF(c);
    return NULL;
  }
  return (PyObject *)c;
}

static PyObject *make_step_enum(PyObject *m, PyObject *arg) {
  (void)m;
  long v = PyLong_AsLong(arg);
  if (v == -1 && PyErr_Occurred()) return NULL;
  if (v < 0 || v > 255) {
    PyErr_SetString(PyExc_ValueError, "no such member");
    return NULL;
  }
  return new_step_enum((unsigned char)v);
}

/* ---- module ------------------------------------------------------------- */

#define FASTCALL(f) (PyCFunction)(void (*)(void))(f), METH_FASTCALL | METH_KEYWORDS

static PyMethodDef floor_methods[] = {
    {"str_to_date", FASTCALL(str_to_date), "Floor of moxen.str_to_date."},
    {"date_to_str", FASTCALL(date_to_str), "Floor of moxen.date_to_str."},
    {"ms_to_date", FASTCALL(ms_to_date), "Floor of moxen.ms_to_date."},
    {"truncate_to_day", FASTCALL(truncate_to_day), "Floor of moxen.truncate_to_day."},
    {"safe_float", FASTCALL(safe_float), "Floor of moxen.safe_float."},
    {"now_ms", now_ms, METH_NOARGS, "Floor of moxen.now_ms."},
    {"now_date", now_date, METH_NOARGS, "Floor of moxen.now_date."},
    {"make_enum", make_enum, METH_O, "A new FloorEnum holding a value in 0..5."},
    {"make_record", make_record, METH_VARARGS, "make_record(price, code, status): a new FloorRecord."},
    {"make_candle_floor", make_candle_floor, METH_NOARGS, "A new FloorCandle of fixed fields, unchecked."},
    {"make_candle_capi", make_candle_capi, METH_NOARGS, "The same candle made by moxen's C interface."},
    {"read_candle_floor", (PyCFunction)(void (*)(void))read_candle_floor, METH_FASTCALL,
     "read_candle_floor(candle, n): n reads of a FloorCandle's fields."},
    {"read_candle_capi", (PyCFunction)(void (*)(void))read_candle_capi, METH_FASTCALL,
     "read_candle_capi(candle, n): n reads of a Candle through moxen's C interface."},
    {"make_step_candle", (PyCFunction)(void (*)(void))make_step_candle, METH_FASTCALL,
     "make_step_candle(<the twelve fields of moxen.Candle>): a new StepCandle."},
    {"make_step_enum", make_step_enum, METH_O, "A new StepEnum holding a value in 0..255."},
    {"step_truncate_to_day", FASTCALL(step_truncate_to_day), "Floor of moxen.truncate_to_day in the step."},
    {"step_safe_float", FASTCALL(step_safe_float), "Floor of moxen.safe_float in the step."},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef floor_module = {
    PyModuleDef_HEAD_INIT, "moxen_bench_floor", "Reference floors for the moxen benchmarks.", -1, floor_methods,
    NULL, NULL, NULL, NULL,
};

PyMODINIT_FUNC PyInit_moxen_bench_floor(void) {
  PyDateTime_IMPORT;
  if (PyDateTimeAPI == NULL) return NULL;
  if (g_enum_type == NULL) {
    g_enum_type = (PyTypeObject *)PyType_FromSpec(&enum_spec);
    if (g_enum_type == NULL) return NULL;
  }
  if (g_record_type == NULL) {
    g_record_type = (PyTypeObject *)PyType_FromSpec(&record_spec);
    if (g_record_type == NULL) return NULL;
  }
  if (PyType_Ready(&StepEnumType) < 0 || PyType_Ready(&StepCandleType) < 0) return NULL;
  if (g_api == NULL) {
    g_api = moxen_import();
    if (g_api == NULL) return NULL;
  }
  if (g_candle_type == NULL) {
    PyTypeObject *candle = g_api->type(MOXEN_CLASS_Candle);
    if (candle == NULL) return NULL;
    candle_spec.basicsize = (int)candle->tp_basicsize;
    if ((size_t)candle_spec.basicsize < sizeof(FloorCandle)) candle_spec.basicsize = (int)sizeof(FloorCandle);
    g_candle_type = (PyTypeObject *)PyType_FromSpec(&candle_spec);
    if (g_candle_type == NULL) return NULL;
  }
  PyObject *module = PyModule_Create(&floor_module);
  if (module == NULL) return NULL;
  Py_INCREF(g_enum_type);
  if (PyModule_AddObject(module, "FloorEnum", (PyObject *)g_enum_type) < 0) {
    Py_DECREF(g_enum_type);
    Py_DECREF(module);
    return NULL;
  }
  Py_INCREF(g_record_type);
  if (PyModule_AddObject(module, "FloorRecord", (PyObject *)g_record_type) < 0) {
    Py_DECREF(g_record_type);
    Py_DECREF(module);
    return NULL;
  }
  return module;
}
