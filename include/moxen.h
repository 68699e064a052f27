/* moxen.h: the C interface through which native code makes moxen's records.
 *
 * A market-data feed, an exchange adapter or a matching engine written in C
 * or C++ fills a plain struct (moxen_candle, moxen_order, ...) and asks moxen
 * for a new record of its own class:
 *
 *     const moxen_capi* api = moxen_import();        // once, in PyInit_<yours>
 *     moxen_candle c = {.code = MOXEN_TEXT("BTCUSDT"), .open_time = ..., ...};
 *     PyObject* candle = api->make_candle(&c);       // new reference, or NULL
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
 * changes incompatibly; MOXEN_CAPI_VERSION_MINOR grows when functions are
 * added at the end of moxen_capi. moxen_import() refuses, with ImportError
 * naming both versions, a moxen whose major version differs from the one
 * this file declares, or whose minor version is lower.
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
 * Each enumeration is one row: its name, its documentation and its members
 * in value order (0, 1, 2, ...). X(Name, doc, MEMBERS) with MEMBERS(M)
 * calling M(Name, Member) once per member. */
#define MOXEN_RUN_MODE_MEMBERS(M) M(RunMode, Backtest) M(RunMode, Simulation) M(RunMode, Live)
#define MOXEN_TRADE_KIND_MEMBERS(M) M(TradeKind, Spot) M(TradeKind, Future)
#define MOXEN_TRADE_TYPE_MEMBERS(M) M(TradeType, Limit) M(TradeType, Market)
#define MOXEN_TRADE_SIDE_MEMBERS(M) M(TradeSide, Long) M(TradeSide, Short)
#define MOXEN_ORDER_STATUS_MEMBERS(M)                                                           \
  M(OrderStatus, Created) M(OrderStatus, Submitted) M(OrderStatus, PartialFilled)               \
  M(OrderStatus, Filled) M(OrderStatus, Canceled) M(OrderStatus, Rejected)
#define MOXEN_CANDLE_INTERVAL_MEMBERS(M)                                                        \
  M(CandleInterval, Min1) M(CandleInterval, Min5) M(CandleInterval, Min15)                      \
  M(CandleInterval, Hour1) M(CandleInterval, Day1)
#define MOXEN_EVENT_TYPE_MEMBERS(M)                                                             \
  M(EventType, Initialize) M(EventType, Start) M(EventType, Stop) M(EventType, Daily)           \
  M(EventType, Hourly) M(EventType, Minutely) M(EventType, Secondly) M(EventType, Tick)         \
  M(EventType, QuoteChange) M(EventType, AccountChange) M(EventType, PositionChange)            \
  M(EventType, OrderChange)

#define MOXEN_ENUMS(X)                                              \
  X(RunMode, "运行模式", MOXEN_RUN_MODE_MEMBERS)                    \
  X(TradeKind, "交易品种", MOXEN_TRADE_KIND_MEMBERS)                \
  X(TradeType, "交易类型", MOXEN_TRADE_TYPE_MEMBERS)                \
  X(TradeSide, "交易方向", MOXEN_TRADE_SIDE_MEMBERS)                \
  X(OrderStatus, "订单状态", MOXEN_ORDER_STATUS_MEMBERS)            \
  X(CandleInterval, "K线周期", MOXEN_CANDLE_INTERVAL_MEMBERS)       \
  X(EventType, "事件类型", MOXEN_EVENT_TYPE_MEMBERS)

/* The member values as C constants: MOXEN_OrderStatus_Filled is 3, and
 * MOXEN_OrderStatus_COUNT is the number of members. */
#define MOXEN_ENUM_CONSTANT_(Name, Member) MOXEN_##Name##_##Member,
#define MOXEN_DECLARE_ENUM_(Name, doc, MEMBERS) \
  enum { MEMBERS(MOXEN_ENUM_CONSTANT_) MOXEN_##Name##_COUNT };
MOXEN_ENUMS(MOXEN_DECLARE_ENUM_)
#undef MOXEN_DECLARE_ENUM_

/* ----------------------------------------------------------------- values */

/* UTF-8 text, borrowed for the length of one call: `size` bytes at `data`
 * (no terminating NUL needed; NUL bytes are ordinary characters). `data` may
 * be NULL only when `size` is 0. */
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
 * and nanoseconds in [0, 999999999]. A leap second is the last second of a
 * minute (seconds % 60 == 59, counted from the epoch) with nanoseconds in
 * [1000000000, 1999999999]: 23:59:60.5 is 23:59:59 plus 1500000000 ns.
 * Every day has 86400 seconds. The zero value is the epoch.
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

#define MOXEN_DATETIME_MIN_SECONDS INT64_C(-8334601228800)  /* -262143-01-01T00:00:00Z */
#define MOXEN_DATETIME_MAX_SECONDS INT64_C(8210266876799)   /* 262142-12-31T23:59:59Z */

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
 * Each record is one list of fields in declaration order:
 * X(KIND, name, doc) with KIND one of TEXT, FLOAT64, INT64, INT32, DATETIME
 * or the name of an enumeration. MOXEN_CTYPE_<KIND> is the C type a producer
 * fills in. */
#define MOXEN_CTYPE_TEXT moxen_text
#define MOXEN_CTYPE_FLOAT64 double
#define MOXEN_CTYPE_INT64 int64_t
#define MOXEN_CTYPE_INT32 int32_t
#define MOXEN_CTYPE_DATETIME moxen_datetime
#define MOXEN_CTYPE_TradeKind uint8_t
#define MOXEN_CTYPE_TradeType uint8_t
#define MOXEN_CTYPE_TradeSide uint8_t
#define MOXEN_CTYPE_OrderStatus uint8_t
#define MOXEN_CTYPE_CandleInterval uint8_t

#define MOXEN_PAIR_FIELDS(X)                   \
  X(TradeKind, kind, "交易品种")               \
  X(TEXT, code, "交易代码")                    \
  X(TEXT, base, "基础货币")                    \
  X(TEXT, quote, "计价货币")                   \
  X(FLOAT64, min_volume, "最小下单数量")       \
  X(FLOAT64, min_price, "最小下单价格")        \
  X(FLOAT64, min_amount, "最小下单金额")

#define MOXEN_CANDLE_FIELDS(X)                 \
  X(TradeKind, kind, "交易品种")               \
  X(TEXT, code, "交易代码")                    \
  X(CandleInterval, interval, "K线周期")       \
  X(DATETIME, open_time, "开盘时间")           \
  X(DATETIME, close_time, "收盘时间")          \
  X(FLOAT64, open, "开盘价")                   \
  X(FLOAT64, high, "最高价")                   \
  X(FLOAT64, low, "最低价")                    \
  X(FLOAT64, close, "收盘价")                  \
  X(FLOAT64, volume, "成交量")                 \
  X(FLOAT64, amount, "成交额")                 \
  X(INT64, trades, "交易笔数")

#define MOXEN_ORDER_FIELDS(X)                  \
  X(TEXT, id, "订单ID")                        \
  X(TradeKind, kind, "交易品种")               \
  X(TradeType, type, "交易类型")               \
  X(TradeSide, side, "交易方向")               \
  X(TEXT, code, "交易代码")                    \
  X(OrderStatus, status, "订单状态")           \
  X(FLOAT64, volume, "下单数量")               \
  X(FLOAT64, price, "下单价格")                \
  X(FLOAT64, filled_volume, "已成交数量")      \
  X(FLOAT64, filled_price, "已成交均价")       \
  X(FLOAT64, fee, "交易手续费")                \
  X(DATETIME, create_time, "下单时间")

#define MOXEN_POSITION_FIELDS(X)               \
  X(TradeKind, kind, "交易品种")               \
  X(TEXT, code, "交易代码")                    \
  X(TradeSide, side, "交易方向")               \
  X(FLOAT64, volume, "持仓数量")               \
  X(FLOAT64, price, "持仓均价")                \
  X(INT32, leverage, "杠杆倍率")

/* X(Name, lower_name, doc, FIELDS), in the order moxen registers them. */
#define MOXEN_RECORDS(X)                                  \
  X(Pair, pair, "交易对", MOXEN_PAIR_FIELDS)              \
  X(Candle, candle, "K线", MOXEN_CANDLE_FIELDS)           \
  X(Order, order, "订单", MOXEN_ORDER_FIELDS)             \
  X(Position, position, "持仓", MOXEN_POSITION_FIELDS)

/* moxen_pair, moxen_candle, moxen_order and moxen_position: one member per
 * field, named as the field. */
#define MOXEN_STRUCT_MEMBER_(KIND, name, doc) MOXEN_CTYPE_##KIND name;
#define MOXEN_DECLARE_RECORD_(Name, lower, doc, FIELDS) \
  typedef struct moxen_##lower { FIELDS(MOXEN_STRUCT_MEMBER_) } moxen_##lower;
MOXEN_RECORDS(MOXEN_DECLARE_RECORD_)
#undef MOXEN_DECLARE_RECORD_

/* ---------------------------------------------------------------- classes
 * moxen's eleven classes, in registration order: MOXEN_CLASS_RunMode ...
 * MOXEN_CLASS_EventType, then MOXEN_CLASS_Pair ... MOXEN_CLASS_Position. */
#define MOXEN_CLASS_ID_(Name, ...) MOXEN_CLASS_##Name,
enum { MOXEN_ENUMS(MOXEN_CLASS_ID_) MOXEN_RECORDS(MOXEN_CLASS_ID_) MOXEN_CLASS_COUNT };
#undef MOXEN_CLASS_ID_

/* ------------------------------------------------------------ the interface
 * A table of functions that moxen fills; reach it with moxen_import(). The
 * first three members never move; functions are only ever added at the end. */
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
 * in your module's init function) and keep the pointer. */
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
