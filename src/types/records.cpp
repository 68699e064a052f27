// RecordApi: building records from native code outside the module.
//
// The classes are taken from the imported `moxen` and checked to be moxen's
// own (full name and instance size), so a record made here is released by
// moxen's release routine with the same layout.
#include "records.hpp"

#include "../boundary/classes.hpp"
#include "../boundary/messages.hpp"
#include "../boundary/object.hpp"

namespace moxen::types {
namespace {

bool take_class(PyObject* module, const char* name, Py_ssize_t size, PyTypeObject*& out) noexcept {
  Ref cls = Ref::steal(PyObject_GetAttrString(module, name));
  if (!cls) return false;
  const std::string full = std::string("builtins.") + name;
  auto* type = reinterpret_cast<PyTypeObject*>(cls.get());
  if (!PyType_Check(cls.get()) || full != type->tp_name || type->tp_basicsize != size) {
    PyErr_Format(PyExc_ImportError, msg::kNotMoxenClass, name);
    return false;
  }
  out = type;  // moxen's classes live for the rest of the process
  return true;
}

}  // namespace

std::optional<RecordApi> RecordApi::import() noexcept {
  Ref module = Ref::steal(PyImport_ImportModule("moxen"));
  if (!module) return std::nullopt;
  RecordApi api;
  const bool ok = take_class(module.get(), "Pair", sizeof(Instance<Pair>), api.pair) &&
                  take_class(module.get(), "Candle", sizeof(Instance<Candle>), api.candle) &&
                  take_class(module.get(), "Order", sizeof(Instance<Order>), api.order) &&
                  take_class(module.get(), "Position", sizeof(Instance<Position>), api.position) &&
                  take_class(module.get(), "TradeKind", sizeof(Instance<TradeKind>), api.trade_kind) &&
                  take_class(module.get(), "TradeType", sizeof(Instance<TradeType>), api.trade_type) &&
                  take_class(module.get(), "TradeSide", sizeof(Instance<TradeSide>), api.trade_side) &&
                  take_class(module.get(), "OrderStatus", sizeof(Instance<OrderStatus>), api.order_status) &&
                  take_class(module.get(), "CandleInterval", sizeof(Instance<CandleInterval>), api.candle_interval);
  if (!ok) return std::nullopt;
  return api;
}

PyObject* RecordApi::make(Pair&& record) const noexcept { return new_instance(pair, std::move(record)); }
PyObject* RecordApi::make(Candle&& record) const noexcept { return new_instance(candle, std::move(record)); }
PyObject* RecordApi::make(Order&& record) const noexcept { return new_instance(order, std::move(record)); }
PyObject* RecordApi::make(Position&& record) const noexcept { return new_instance(position, std::move(record)); }

std::optional<std::uint8_t> RecordApi::member_value(PyTypeObject* enum_class, PyObject* o) noexcept {
  if (Py_TYPE(o) != enum_class) return std::nullopt;
  return static_cast<std::uint8_t>(reinterpret_cast<Instance<std::uint8_t>*>(o)->value);
}

}  // namespace moxen::types
