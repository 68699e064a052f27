/* moxen.h: the C interface through which native code makes moxen's records
 * and reads them back.
 *
 * A market-data feed, an exchange adapter or a matching engine written in C
 * or C++ fills a plain struct (moxen_candle, moxen_order, ...) and asks moxen
 * for a new record of its own class; an order router or an exporter asks for
 * a record's fields back in the same struct:
 *
 *     const moxen_capi* api = moxen_import();        // once, in your module's exec slot
 *     moxen_candle c = {.code = MOXEN_TEXT("BTCUSDT"), .open_time = ..., ...};
 *     PyObject* candle = api->make_candle(&c);       // new reference, or NULL
 *     moxen_order o;
 *     if (api->read_order(order, &o) == 0) route(o.code, o.side, o.volume);
 *
 * moxen allocates the instance and copies every text into it; moxen frees
 * them. A producer never sees or depends on the instance layout. Nothing in
 * the struct is stored unchecked: text that is not UTF-8, an enumeration
 * value outside its class, a date-time outside the calendar or a null text
 * pointer with a non-zero size is refused with ValueError, and then nothing
 * is allocated.
 *
 * Every function needs the interpreter lock, in the interpreter that owns
 * moxen (the first one that imported it). The header compiles as C11 and as
 * C++17 or later; include it after <Python.h> or let it include Python.h.
 *
 * Versions: MOXEN_CAPI_VERSION_MAJOR changes when anything in this file
 * changes incompatibly (a struct member, an enumeration value, a class id, a
 * function's signature); MOXEN_CAPI_VERSION_MINOR grows when functions are
 * added at the end of moxen_capi, and nothing else changes then.
 * moxen_import() refuses, with ImportError naming both versions, a moxen
 * whose major version differs from the one this file declares, or whose
 * minor version is lower.
 */
#ifndef MOXEN_H
#define MOXEN_H

#ifndef PY_SSIZE_T_CLEAN
#define PY_SSIZE_T_CLEAN
#endif
#include <Python.h>

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MOXEN_CAPI_VERSION_MAJOR 1
#define MOXEN_CAPI_VERSION_MINOR 0

/* ------------------------------------------------------------ enumerations
 * The members of moxen's seven enumerations, as the values a record struct
 * holds (in a uint8_t) and as make_enum and enum_value take and give them.
 * MOXEN_<Class>_COUNT is the number of members of <Class>. */

/* RunMode */
enum {
  MOXEN_RunMode_Backtest = 0,
  MOXEN_RunMode_Simulation = 1,
  MOXEN_RunMode_Live = 2,
  MOXEN_RunMode_COUNT = 3
};

/* TradeKind */
enum {
  MOXEN_TradeKind_Spot = 0,
  MOXEN_TradeKind_Future = 1,
  MOXEN_TradeKind_COUNT = 2
};

/* TradeType */
enum {
  MOXEN_TradeType_Limit = 0,
  MOXEN_TradeType_Market = 1,
  MOXEN_TradeType_COUNT = 2
};

/* TradeSide */
enum {
  MOXEN_TradeSide_Long = 0,
  MOXEN_TradeSide_Short = 1,
  MOXEN_TradeSide_COUNT = 2
};

/* OrderStatus */
enum {
  MOXEN_OrderStatus_Created = 0,
  MOXEN_OrderStatus_Submitted = 1,
  MOXEN_OrderStatus_PartialFilled = 2,
  MOXEN_OrderStatus_Filled = 3,
  MOXEN_OrderStatus_Canceled = 4,
  MOXEN_OrderStatus_Rejected = 5,
  MOXEN_OrderStatus_COUNT = 6
};

/* CandleInterval */
enum {
  MOXEN_CandleInterval_Min1 = 0,
  MOXEN_CandleInterval_Min5 = 1,
  MOXEN_CandleInterval_Min15 = 2,
  MOXEN_CandleInterval_Hour1 = 3,
  MOXEN_CandleInterval_Day1 = 4,
  MOXEN_CandleInterval_COUNT = 5
};

/* EventType */
enum {
  MOXEN_EventType_Initialize = 0,
  MOXEN_EventType_Start = 1,
  MOXEN_EventType_Stop = 2,
  MOXEN_EventType_Daily = 3,
  MOXEN_EventType_Hourly = 4,
  MOXEN_EventType_Minutely = 5,
  MOXEN_EventType_Secondly = 6,
  MOXEN_EventType_Tick = 7,
  MOXEN_EventType_QuoteChange = 8,
  MOXEN_EventType_AccountChange = 9,
  MOXEN_EventType_PositionChange = 10,
  MOXEN_EventType_OrderChange = 11,
  MOXEN_EventType_COUNT = 12
};

/* ----------------------------------------------------------------- classes
 * moxen's eleven classes, in registration order, for type(), make_enum and
 * enum_value. */
enum {
  MOXEN_CLASS_RunMode = 0,
  MOXEN_CLASS_TradeKind = 1,
  MOXEN_CLASS_TradeType = 2,
  MOXEN_CLASS_TradeSide = 3,
  MOXEN_CLASS_OrderStatus = 4,
  MOXEN_CLASS_CandleInterval = 5,
  MOXEN_CLASS_EventType = 6,
  MOXEN_CLASS_Pair = 7,
  MOXEN_CLASS_Candle = 8,
  MOXEN_CLASS_Order = 9,
  MOXEN_CLASS_Position = 10,
  MOXEN_CLASS_COUNT = 11
};

/* ----------------------------------------------------------------- values */

/* UTF-8 text: `size` bytes at `data`, with no terminating NUL (NUL bytes are
 * ordinary characters). `data` may be NULL only when `size` is 0.
 * Given to a make_ function, it is borrowed for the length of that call; given
 * back by a read_ function, it points into the record and stays valid while
 * the caller holds a reference to the record. */
typedef struct moxen_text {
  const char* data;
  size_t size;
} moxen_text;

/* A text from a string literal or a NUL-terminated string. */
#define MOXEN_TEXT(s) moxen_text_of(s)
static inline moxen_text moxen_text_of(const char* s) {
  moxen_text t;
  t.data = s;
  t.size = s != NULL ? strlen(s) : 0;
  return t;
}

/* A UTC instant: whole seconds since 1970-01-01T00:00:00Z (negative before)
 * and nanoseconds. Every day has 86400 seconds. The zero value is the epoch.
 *
 * nanos is in [0, 999999999], or in [1000000000, 1999999999] for a leap
 * second: 23:59:60.5 is 23:59:59 plus 1500000000 ns. A leap second may only
 * be the last second of a minute, which moxen tests with floor modulo:
 * seconds - 60 * floor(seconds / 60) == 59. Before 1970, C's `%` differs
 * (-1 % 60 is -1, while the second before the epoch is second 59 of its
 * minute): use moxen_datetime_is_valid() rather than `%`.
 *
 * The range is the proleptic Gregorian years -262143 to 262142: from
 * MOXEN_DATETIME_MIN_SECONDS to MOXEN_DATETIME_MAX_SECONDS. A record may hold
 * any of it; reading a date-time field from Python raises the interpreter's
 * ValueError for a year outside 1 to 9999, and drops the digits below the
 * microsecond. */
typedef struct moxen_datetime {
  int64_t seconds;
  uint32_t nanos;
} moxen_datetime;

#define MOXEN_DATETIME_MIN_SECONDS INT64_C(-8334601228800) /* -262143-01-01T00:00:00Z */
#define MOXEN_DATETIME_MAX_SECONDS INT64_C(8210266876799)  /* 262142-12-31T23:59:59Z */

/* 1 when moxen accepts `d` in a record, 0 when it refuses it: seconds inside
 * the range, nanos below 2000000000, and nanos of 1000000000 or more only at
 * the last second of a minute (floor modulo, so also before 1970). */
static inline int moxen_datetime_is_valid(moxen_datetime d) {
  int64_t second_of_minute = d.seconds % 60;
  if (second_of_minute < 0) second_of_minute += 60; /* floor modulo */
  if (d.seconds < MOXEN_DATETIME_MIN_SECONDS || d.seconds > MOXEN_DATETIME_MAX_SECONDS) return 0;
  return d.nanos < 1000000000u || (d.nanos < 2000000000u && second_of_minute == 59);
}

/* The instant `ms` milliseconds after the epoch (floor division below it). */
static inline moxen_datetime moxen_datetime_from_unix_ms(int64_t ms) {
  moxen_datetime d;
  int64_t r = ms % 1000;
  d.seconds = ms / 1000 - (r < 0);
  d.nanos = (uint32_t)(r < 0 ? r + 1000 : r) * 1000000u;
  return d;
}

/* The instant `ns` nanoseconds after the epoch (floor division below it). */
static inline moxen_datetime moxen_datetime_from_unix_ns(int64_t ns) {
  moxen_datetime d;
  int64_t r = ns % 1000000000;
  d.seconds = ns / 1000000000 - (r < 0);
  d.nanos = (uint32_t)(r < 0 ? r + 1000000000 : r);
  return d;
}

/* ---------------------------------------------------------------- records
 * One member per field of the Python class, in the class's field order and
 * named as the field. An enumeration field holds the member's value
 * (MOXEN_<Class>_<Member>). */

/* moxen.Pair: a trading pair. */
typedef struct moxen_pair {
  uint8_t kind;        /* TradeKind */
  moxen_text code;     /* the pair's code, "BTCUSDT" */
  moxen_text base;     /* base currency, "BTC" */
  moxen_text quote;    /* quote currency, "USDT" */
  double min_volume;   /* smallest order volume */
  double min_price;    /* smallest price step */
  double min_amount;   /* smallest order amount (volume x price) */
} moxen_pair;

/* moxen.Candle: one bar of market data. */
typedef struct moxen_candle {
  uint8_t kind;              /* TradeKind */
  moxen_text code;           /* the pair's code */
  uint8_t interval;          /* CandleInterval */
  moxen_datetime open_time;
  moxen_datetime close_time;
  double open;
  double high;
  double low;
  double close;
  double volume;             /* traded volume */
  double amount;             /* traded amount (turnover) */
  int64_t trades;            /* number of trades */
} moxen_candle;

/* moxen.Order */
typedef struct moxen_order {
  moxen_text id;             /* the order's id */
  uint8_t kind;              /* TradeKind */
  uint8_t type;              /* TradeType */
  uint8_t side;              /* TradeSide */
  moxen_text code;           /* the pair's code */
  uint8_t status;            /* OrderStatus */
  double volume;             /* ordered volume */
  double price;              /* limit price */
  double filled_volume;
  double filled_price;       /* average fill price */
  double fee;
  moxen_datetime create_time;
} moxen_order;

/* moxen.Position */
typedef struct moxen_position {
  uint8_t kind;              /* TradeKind */
  moxen_text code;           /* the pair's code */
  uint8_t side;              /* TradeSide */
  double volume;             /* held volume */
  double price;              /* average price */
  int32_t leverage;
} moxen_position;

/* ------------------------------------------------------------ the interface
 * A table of functions that moxen fills; reach it with moxen_import(). The
 * first three members never move; functions are only ever added at the end,
 * with a new minor version. */
typedef struct moxen_capi {
  uint16_t version_major;
  uint16_t version_minor;
  uint32_t size; /* sizeof(moxen_capi) as moxen was built */

  /* 0 in the interpreter that owns moxen; -1 with ImportError in any other. */
  int (*check_interpreter)(void);

  /* The class `class_id` (a MOXEN_CLASS_* value), a borrowed reference that
   * lives as long as the process; NULL with ValueError for another id. */
  PyTypeObject* (*type)(int class_id);

  /* A new record of moxen's class, every field copied from `*record`; a new
   * reference, or NULL with ValueError (a field refused, the message names
   * it) or MemoryError. */
  PyObject* (*make_pair)(const moxen_pair* record);
  PyObject* (*make_candle)(const moxen_candle* record);
  PyObject* (*make_order)(const moxen_order* record);
  PyObject* (*make_position)(const moxen_position* record);

  /* A new instance of the enumeration class `class_id` holding `value`; NULL
   * with ValueError when `class_id` is not an enumeration or `value` is not
   * one of its members. */
  PyObject* (*make_enum)(int class_id, int value);

  /* The value held by `object`, an instance of the enumeration class
   * `class_id`; -1 with TypeError when it is not one (ints are refused). */
  int (*enum_value)(int class_id, PyObject* object);

  /* Reads RFC 3339 text ("2024-01-02T03:04:05.123456789+08:00") the way
   * moxen.str_to_date does, keeping nanoseconds and leap seconds; 0, or -1
   * with ValueError carrying str_to_date's message. */
  int (*datetime_from_text)(const char* text, size_t size, moxen_datetime* out);

  /* An aware datetime.datetime in UTC, checked as moxen's functions check
   * their date-time arguments; 0, or -1 with their exception. */
  int (*datetime_from_python)(PyObject* object, moxen_datetime* out);

  /* The fields of `record`, an instance of exactly moxen's class (not a
   * subclass, not a look-alike), into `*out`; 0, or -1 with TypeError naming
   * the class expected and the type given, and `*out` untouched.
   * - texts point into the record: valid while the caller holds a reference
   *   to it, and not NUL-terminated;
   * - date-times are exactly as made, nanoseconds and leap seconds kept;
   * - enumerations are their member values. */
  int (*read_pair)(PyObject* record, moxen_pair* out);
  int (*read_candle)(PyObject* record, moxen_candle* out);
  int (*read_order)(PyObject* record, moxen_order* out);
  int (*read_position)(PyObject* record, moxen_position* out);
} moxen_capi;

/* What moxen's module definition is followed by; fixed for every version.
 * The module's documentation (the empty string) is `doc`, so a definition
 * whose m_doc points just past itself is moxen's own. */
typedef struct moxen_module_definition {
  PyModuleDef definition;
  char doc[8];
  const moxen_capi* capi;
} moxen_module_definition;

/* Imports moxen and returns its interface, or NULL with ImportError (or the
 * import's own error). Refuses anything Python code put in its place in
 * sys.modules, an incompatible moxen, and any interpreter that does not own
 * moxen. The table lives as long as the process: call this once (for example
 * in your module's exec slot) and keep the pointer. */
static inline const moxen_capi* moxen_import(void) {
  PyObject* module = PyImport_ImportModule("moxen");
  const PyModuleDef* def;
  const moxen_capi* api;
  /* Held in a variable: compared with a constant 0, a compiler would warn. */
  const unsigned needed_minor = MOXEN_CAPI_VERSION_MINOR;
  if (module == NULL) return NULL;
  def = PyModule_Check(module) ? PyModule_GetDef(module) : NULL;
  /* moxen keeps its module for the life of the process: the definition and
   * the table outlive this reference. */
  Py_DECREF(module);
  if (def == NULL || def->m_name == NULL || strcmp(def->m_name, "moxen") != 0 ||
      def->m_doc != (const char*)def + sizeof(PyModuleDef)) {
    PyErr_SetString(PyExc_ImportError, "sys.modules['moxen'] is not the moxen extension module");
    return NULL;
  }
  api = ((const moxen_module_definition*)(const void*)def)->capi;
  if (api->version_major != MOXEN_CAPI_VERSION_MAJOR || api->version_minor < needed_minor ||
      api->size < sizeof(moxen_capi)) {
    PyErr_Format(PyExc_ImportError, "moxen provides C interface %d.%d, this extension was built for %d.%d",
                 (int)api->version_major, (int)api->version_minor, MOXEN_CAPI_VERSION_MAJOR,
                 MOXEN_CAPI_VERSION_MINOR);
    return NULL;
  }
  if (api->check_interpreter() != 0) return NULL;
  return api;
}

#ifdef __cplusplus
}
#endif

#endif /* MOXEN_H */
