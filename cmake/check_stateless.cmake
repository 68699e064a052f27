# cmake -DNM=<nm> -DMODULE=<module.so> -P check_stateless.cmake
#
# Fails when MODULE defines a symbol of namespace moxen::state, the process
# state that belongs to moxen alone (owner cell, datetime C API, class cells,
# the C interface's table). Run on each companion after it is linked.
execute_process(COMMAND "${NM}" --demangle --defined-only "${MODULE}"
                OUTPUT_VARIABLE _symbols RESULT_VARIABLE _status ERROR_VARIABLE _error)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "${NM} could not read ${MODULE}: ${_error}")
endif()
string(REGEX MATCHALL "[^\n]*moxen::state::[^\n]*" _state "${_symbols}")
if(_state)
  list(JOIN _state "\n  " _lines)
  message(FATAL_ERROR "${MODULE} holds moxen's process state, which only moxen may define:\n  ${_lines}")
endif()
