// The Python side of the records: one read-only typed descriptor per field,
// declared once per record as a table of (member, name, documentation).
#pragma once

#include "../boundary/classes.hpp"
#include "../boundary/convert.hpp"
#include "enum_classes.hpp"
#include "records.hpp"

namespace moxen::types {

namespace detail {

inline PyObject* field_to_python(double v) noexcept { return convert::from_float64(v); }
inline PyObject* field_to_python(std::int64_t v) noexcept { return convert::from_int64(v); }
inline PyObject* field_to_python(std::int32_t v) noexcept { return convert::from_int32(v); }
inline PyObject* field_to_python(const std::string& v) noexcept { return convert::from_text(v); }
inline PyObject* field_to_python(const UtcDateTime& v) noexcept { return convert::from_utc_datetime(v); }
template <Enumeration E>
inline PyObject* field_to_python(E v) noexcept { return enum_to_python(v); }

template <class M>
struct MemberOf;
template <class R, class F>
struct MemberOf<F R::*> {
  using record = R;
};

// The getter of one field: a shared borrow around one conversion.
template <auto Member>
PyObject* get_field(PyObject* self, void*) noexcept {
  using R = typename MemberOf<decltype(Member)>::record;
  auto* instance = reinterpret_cast<Instance<R>*>(self);
  SharedBorrow borrow(instance->borrow);
  if (!borrow) [[unlikely]] return raise_already_borrowed();
  return field_to_python(instance->value.*Member);
}

}  // namespace detail

template <auto Member>
constexpr PyGetSetDef field(const char* name, const char* doc) noexcept {
  return {name, detail::get_field<Member>, nullptr, doc, nullptr};
}

template <class R>
struct RecordDecl;

template <>
struct RecordDecl<Pair> {
  static constexpr const char* name = "Pair";
  static constexpr const char* doc = "交易对";
  static inline PyGetSetDef fields[] = {
      field<&Pair::kind>("kind", "交易品种"),
      field<&Pair::code>("code", "交易代码"),
      field<&Pair::base>("base", "基础货币"),
      field<&Pair::quote>("quote", "计价货币"),
      field<&Pair::min_volume>("min_volume", "最小下单数量"),
      field<&Pair::min_price>("min_price", "最小下单价格"),
      field<&Pair::min_amount>("min_amount", "最小下单金额"),
      {},
  };
};

template <>
struct RecordDecl<Candle> {
  static constexpr const char* name = "Candle";
  static constexpr const char* doc = "K线";
  static inline PyGetSetDef fields[] = {
      field<&Candle::kind>("kind", "交易品种"),
      field<&Candle::code>("code", "交易代码"),
      field<&Candle::interval>("interval", "K线周期"),
      field<&Candle::open_time>("open_time", "开盘时间"),
      field<&Candle::close_time>("close_time", "收盘时间"),
      field<&Candle::open>("open", "开盘价"),
      field<&Candle::high>("high", "最高价"),
      field<&Candle::low>("low", "最低价"),
      field<&Candle::close>("close", "收盘价"),
      field<&Candle::volume>("volume", "成交量"),
      field<&Candle::amount>("amount", "成交额"),
      field<&Candle::trades>("trades", "交易笔数"),
      {},
  };
};

template <>
struct RecordDecl<Order> {
  static constexpr const char* name = "Order";
  static constexpr const char* doc = "订单";
  static inline PyGetSetDef fields[] = {
      field<&Order::id>("id", "订单ID"),
      field<&Order::kind>("kind", "交易品种"),
      field<&Order::type>("type", "交易类型"),
      field<&Order::side>("side", "交易方向"),
      field<&Order::code>("code", "交易代码"),
      field<&Order::status>("status", "订单状态"),
      field<&Order::volume>("volume", "下单数量"),
      field<&Order::price>("price", "下单价格"),
      field<&Order::filled_volume>("filled_volume", "已成交数量"),
      field<&Order::filled_price>("filled_price", "已成交均价"),
      field<&Order::fee>("fee", "交易手续费"),
      field<&Order::create_time>("create_time", "下单时间"),
      {},
  };
};

template <>
struct RecordDecl<Position> {
  static constexpr const char* name = "Position";
  static constexpr const char* doc = "持仓";
  static inline PyGetSetDef fields[] = {
      field<&Position::kind>("kind", "交易品种"),
      field<&Position::code>("code", "交易代码"),
      field<&Position::side>("side", "交易方向"),
      field<&Position::volume>("volume", "持仓数量"),
      field<&Position::price>("price", "持仓均价"),
      field<&Position::leverage>("leverage", "杠杆倍率"),
      {},
  };
};

// The class definition of record R, for prepare_class.
template <class R>
const ClassDef& record_class_def() noexcept {
  static constexpr FullTypeName kFullName = builtins_name(RecordDecl<R>::name);
  static const PyType_Slot kSlots[] = {{Py_tp_getset, RecordDecl<R>::fields}};
  static const ClassDef kDef{
      .name = RecordDecl<R>::name,
      .full_name = kFullName.data,
      .doc = RecordDecl<R>::doc,
      .basic_size = sizeof(Instance<R>),
      .release = release_instance<R>,
      .slots = kSlots,
      .attribute_names = {},
      .make_attribute = nullptr,
      .cell = &class_cell<R>,
  };
  return kDef;
}

}  // namespace moxen::types
