/* Version 1 of moxen's C interface, pinned as numbers: what a producer's
 * binary built against moxen.h 1.x holds (x86-64 Linux, LP64). A change of
 * any line here is an incompatible change: it needs a new major version and
 * a new file beside this one, never an edit of this one.
 *
 * Compiled by the tests as C11 and as C++17 (tests/python/test_capi_header.py). */
#include <moxen.h>

#include <stddef.h>

#ifdef __cplusplus
/* The stringized argument becomes the message of a failed assertion. PIN_SIZE(moxen_text, 16), for
   instance, reports sizeof(moxen_text) == 16 broken under the name "sizeof(moxen_text)". */
#define PIN(expr, value) static_assert((expr) == (value), #expr)
#else
/* C11 has _Static_assert as a keyword, while static_assert is a macro from assert.h, which is not
   included here. */
#define PIN(expr, value) _Static_assert((expr) == (value), #expr)
#endif
#define PIN_SIZE(type, size) PIN(sizeof(type), size)
/* Offsets catch members that are reordered or pushed along by a wider neighbour. The size pins add
   what offsets miss, such as a member appended at the end. */
#define PIN_AT(type, member, offset) PIN(offsetof(type, member), offset)

PIN(MOXEN_CAPI_VERSION_MAJOR, 1);
/* Both limits fall on day boundaries: the minimum is -96465292 * 86400, the first second of a day,
   and the maximum is 95026237 * 86400 - 1, the last second of one. */
PIN(MOXEN_DATETIME_MIN_SECONDS, INT64_C(-8334601228800));
PIN(MOXEN_DATETIME_MAX_SECONDS, INT64_C(8210266876799));

PIN_SIZE(moxen_text, 16);
PIN_AT(moxen_text, data, 0);
PIN_AT(moxen_text, size, 8);

PIN_SIZE(moxen_datetime, 16);
PIN_AT(moxen_datetime, seconds, 0);
PIN_AT(moxen_datetime, nanos, 8);

/* After kind, code starts at 8, and code, base and quote then take 16 bytes each, the size of
   moxen_text: 8, 24, 40, with min_volume at 56. */
PIN_SIZE(moxen_pair, 80);
PIN_AT(moxen_pair, kind, 0);
PIN_AT(moxen_pair, code, 8);
PIN_AT(moxen_pair, base, 24);
PIN_AT(moxen_pair, quote, 40);
PIN_AT(moxen_pair, min_volume, 56);
PIN_AT(moxen_pair, min_price, 64);
PIN_AT(moxen_pair, min_amount, 72);

PIN_SIZE(moxen_candle, 120);
PIN_AT(moxen_candle, kind, 0);
PIN_AT(moxen_candle, code, 8);
PIN_AT(moxen_candle, interval, 24);
PIN_AT(moxen_candle, open_time, 32);
PIN_AT(moxen_candle, close_time, 48);
PIN_AT(moxen_candle, open, 64);
PIN_AT(moxen_candle, high, 72);
PIN_AT(moxen_candle, low, 80);
PIN_AT(moxen_candle, close, 88);
PIN_AT(moxen_candle, volume, 96);
PIN_AT(moxen_candle, amount, 104);
PIN_AT(moxen_candle, trades, 112);

/* Offsets 16, 17 and 18 leave kind and type exactly one byte each. The next member starts at 24,
   and create_time ends the struct: 88 + 16 = 104. */
PIN_SIZE(moxen_order, 104);
PIN_AT(moxen_order, id, 0);
PIN_AT(moxen_order, kind, 16);
PIN_AT(moxen_order, type, 17);
PIN_AT(moxen_order, side, 18);
PIN_AT(moxen_order, code, 24);
PIN_AT(moxen_order, status, 40);
PIN_AT(moxen_order, volume, 48);
PIN_AT(moxen_order, price, 56);
PIN_AT(moxen_order, filled_volume, 64);
PIN_AT(moxen_order, filled_price, 72);
PIN_AT(moxen_order, fee, 80);
PIN_AT(moxen_order, create_time, 88);

PIN_SIZE(moxen_position, 56);
PIN_AT(moxen_position, kind, 0);
PIN_AT(moxen_position, code, 8);
PIN_AT(moxen_position, side, 24);
PIN_AT(moxen_position, volume, 32);
PIN_AT(moxen_position, price, 40);
PIN_AT(moxen_position, leverage, 48);

/* From offset 8 on there are 14 entries of 8 bytes: 8 + 14 * 8 = 120. Inserting one in the middle
   would move those after it, and a binary built earlier would read the wrong slot. */
PIN_SIZE(moxen_capi, 120);
PIN_AT(moxen_capi, version_major, 0);
PIN_AT(moxen_capi, version_minor, 2);
PIN_AT(moxen_capi, size, 4);
PIN_AT(moxen_capi, check_interpreter, 8);
PIN_AT(moxen_capi, type, 16);
PIN_AT(moxen_capi, make_pair, 24);
PIN_AT(moxen_capi, make_candle, 32);
PIN_AT(moxen_capi, make_order, 40);
PIN_AT(moxen_capi, make_position, 48);
PIN_AT(moxen_capi, make_enum, 56);
PIN_AT(moxen_capi, enum_value, 64);
PIN_AT(moxen_capi, datetime_from_text, 72);
PIN_AT(moxen_capi, datetime_from_python, 80);
PIN_AT(moxen_capi, read_pair, 88);
PIN_AT(moxen_capi, read_candle, 96);
PIN_AT(moxen_capi, read_order, 104);
PIN_AT(moxen_capi, read_position, 112);

/* With definition at offset 0, a pointer to the whole struct is also a pointer to its definition,
   so the extra members have to stay behind it. */
PIN_SIZE(moxen_module_definition, 120);
PIN_AT(moxen_module_definition, definition, 0);
PIN_AT(moxen_module_definition, doc, 104);
PIN_AT(moxen_module_definition, capi, 112);

/* Values run from 0 without gaps, so each COUNT is the last value plus one, here 2 + 1 = 3.
   Appending an enumerator therefore fails its COUNT pin even when the older values stay put. */
PIN(MOXEN_RunMode_Backtest, 0); PIN(MOXEN_RunMode_Simulation, 1); PIN(MOXEN_RunMode_Live, 2); PIN(MOXEN_RunMode_COUNT, 3);
PIN(MOXEN_TradeKind_Spot, 0); PIN(MOXEN_TradeKind_Future, 1); PIN(MOXEN_TradeKind_COUNT, 2);
PIN(MOXEN_TradeType_Limit, 0); PIN(MOXEN_TradeType_Market, 1); PIN(MOXEN_TradeType_COUNT, 2);
PIN(MOXEN_TradeSide_Long, 0); PIN(MOXEN_TradeSide_Short, 1); PIN(MOXEN_TradeSide_COUNT, 2);
PIN(MOXEN_OrderStatus_Created, 0); PIN(MOXEN_OrderStatus_Submitted, 1); PIN(MOXEN_OrderStatus_PartialFilled, 2); PIN(MOXEN_OrderStatus_Filled, 3); PIN(MOXEN_OrderStatus_Canceled, 4); PIN(MOXEN_OrderStatus_Rejected, 5); PIN(MOXEN_OrderStatus_COUNT, 6);
PIN(MOXEN_CandleInterval_Min1, 0); PIN(MOXEN_CandleInterval_Min5, 1); PIN(MOXEN_CandleInterval_Min15, 2); PIN(MOXEN_CandleInterval_Hour1, 3); PIN(MOXEN_CandleInterval_Day1, 4); PIN(MOXEN_CandleInterval_COUNT, 5);
PIN(MOXEN_EventType_Initialize, 0); PIN(MOXEN_EventType_Start, 1); PIN(MOXEN_EventType_Stop, 2); PIN(MOXEN_EventType_Daily, 3); PIN(MOXEN_EventType_Hourly, 4); PIN(MOXEN_EventType_Minutely, 5); PIN(MOXEN_EventType_Secondly, 6); PIN(MOXEN_EventType_Tick, 7); PIN(MOXEN_EventType_QuoteChange, 8); PIN(MOXEN_EventType_AccountChange, 9); PIN(MOXEN_EventType_PositionChange, 10); PIN(MOXEN_EventType_OrderChange, 11); PIN(MOXEN_EventType_COUNT, 12);

/* Classes 0 to 6 are the enumerations in the order pinned above, and 7 to 10 are the four record
   structs, also in that order. */
PIN(MOXEN_CLASS_RunMode, 0);
PIN(MOXEN_CLASS_TradeKind, 1);
PIN(MOXEN_CLASS_TradeType, 2);
PIN(MOXEN_CLASS_TradeSide, 3);
PIN(MOXEN_CLASS_OrderStatus, 4);
PIN(MOXEN_CLASS_CandleInterval, 5);
PIN(MOXEN_CLASS_EventType, 6);
PIN(MOXEN_CLASS_Pair, 7);
PIN(MOXEN_CLASS_Candle, 8);
PIN(MOXEN_CLASS_Order, 9);
PIN(MOXEN_CLASS_Position, 10);
PIN(MOXEN_CLASS_COUNT, 11);
