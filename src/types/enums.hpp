// The seven enumerations, as C++ types and as data for their classes.
//
// Each enumeration is one row of the lists (lists/lists.hpp: name,
// documentation, members in value order): the `enum class` and its
// declaration below are both made from that row, so an enumerator and its
// name cannot drift apart, and each enumerator is checked against moxen.h's
// C constant of the same row.
#pragma once

#include "lists/lists.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace moxen::types {

#define MOXEN_ENUMERATOR_(Name, Member) Member,
#define MOXEN_ENUM_CLASS_(Name, doc, MEMBERS) enum class Name : std::uint8_t { MEMBERS(MOXEN_ENUMERATOR_) };
MOXEN_ENUMS(MOXEN_ENUM_CLASS_)
#undef MOXEN_ENUM_CLASS_
#undef MOXEN_ENUMERATOR_

// "Class.Member", built at compile time from a declaration.
struct ReprText {
  char data[40];
  std::size_t size;
  constexpr std::string_view view() const noexcept { return {data, size}; }
};

template <std::size_t N>
struct EnumDecl {
  const char* name;
  const char* doc;
  int class_id;  // MOXEN_CLASS_<name>
  std::array<const char*, N> members;

  static constexpr std::size_t size = N;

  constexpr std::array<ReprText, N> reprs() const noexcept {
    std::array<ReprText, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
      std::size_t n = 0;
      for (const char* p = name; *p != '\0'; ++p) out[i].data[n++] = *p;
      out[i].data[n++] = '.';
      for (const char* p = members[i]; *p != '\0'; ++p) out[i].data[n++] = *p;
      out[i].size = n;
    }
    return out;
  }
};

template <class E>
inline constexpr auto kEnum = nullptr;  // specialised for each enumeration below

#define MOXEN_MEMBER_NAME_(Name, Member) #Member,
#define MOXEN_MEMBER_CHECK_(Name, Member) \
  static_assert(static_cast<int>(Name::Member) == MOXEN_##Name##_##Member, #Name "." #Member);
#define MOXEN_ENUM_DECL_(Name, doc_, MEMBERS)                                              \
  template <>                                                                              \
  inline constexpr EnumDecl<MOXEN_##Name##_COUNT> kEnum<Name>{                             \
      .name = #Name, .doc = doc_, .class_id = MOXEN_CLASS_##Name,                          \
      .members = {MEMBERS(MOXEN_MEMBER_NAME_)}};                                           \
  MEMBERS(MOXEN_MEMBER_CHECK_)
MOXEN_ENUMS(MOXEN_ENUM_DECL_)
#undef MOXEN_ENUM_DECL_
#undef MOXEN_MEMBER_CHECK_
#undef MOXEN_MEMBER_NAME_

static_assert(kEnum<OrderStatus>.reprs()[2].view() == "OrderStatus.PartialFilled");
static_assert(kEnum<EventType>.size == 12 && kEnum<EventType>.class_id == MOXEN_CLASS_EventType);

template <class E>
concept Enumeration = !std::is_same_v<std::remove_cvref_t<decltype(kEnum<E>)>, std::nullptr_t>;

}  // namespace moxen::types
