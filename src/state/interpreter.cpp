// The owning-interpreter cell: process state, part of moxen alone. A
// companion learns who owns moxen through the C interface
// (check_interpreter), never from a copy of this cell.
#include "state/interpreter.hpp"

#include <atomic>

namespace moxen {
namespace state {

// The first interpreter to run start-up owns the module; -1 before that.
// Claimed once and never reset, also when that start-up fails.
std::atomic<std::int64_t> g_owner{-1};

}  // namespace state

bool claim_interpreter(std::int64_t id) noexcept {
  std::int64_t owner = -1;
  return state::g_owner.compare_exchange_strong(owner, id) || owner == id;
}

std::int64_t owning_interpreter() noexcept { return state::g_owner.load(); }

}  // namespace moxen
