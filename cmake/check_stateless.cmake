# cmake -DNM=<nm> -DMODULE=<module.so> -P check_stateless.cmake
#
# Fails when MODULE defines a symbol of namespace moxen::state, the process
# state that belongs to moxen alone (module cell, owner cell, datetime C API,
# class cells, the C interface's table), or when it leaves a symbol of moxen
# undefined: what a module of moxen's tree needs from it is either in the
# boundary it links or in moxen's state (src/state), which only moxen holds,
# so an undefined one is a call into moxen's state that the loader cannot
# resolve. Run on each companion after it is linked.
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
execute_process(COMMAND "${NM}" --demangle --undefined-only "${MODULE}"
                OUTPUT_VARIABLE _symbols RESULT_VARIABLE _status ERROR_VARIABLE _error)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "${NM} could not read ${MODULE}: ${_error}")
endif()
string(REGEX MATCHALL "[^\n]*moxen::[^\n]*" _calls "${_symbols}")
if(_calls)
  list(JOIN _calls "\n  " _lines)
  message(FATAL_ERROR "${MODULE} calls what only moxen defines (its state, src/state):\n  ${_lines}")
endif()
