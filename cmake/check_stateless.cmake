# cmake -DNM=<nm> -DMODULE=<module.so> -P check_stateless.cmake
#
# Fails when MODULE defines a symbol of namespace moxen::state, the process
# state that belongs to moxen alone (module cell, owner cell, datetime C API,
# class cells, the C interface's table), or when it leaves a symbol of moxen
# undefined: what a module of moxen's tree needs from it is either in the
# boundary it links or in moxen's state (src/state), which only moxen holds,
# so an undefined one is a call into moxen's state that the loader cannot
# resolve. Run on each companion after it is linked.

# Fails with `message` when a symbol that nm lists with `which` (a symbol
# table option) matches `pattern`, and names each one.
function(refuse which pattern message)
  execute_process(COMMAND "${NM}" --demangle ${which} "${MODULE}"
                  OUTPUT_VARIABLE _symbols RESULT_VARIABLE _status ERROR_VARIABLE _error)
  if(NOT _status EQUAL 0)
    message(FATAL_ERROR "${NM} could not read ${MODULE}: ${_error}")
  endif()
  string(REGEX MATCHALL "[^\n]*${pattern}[^\n]*" _found "${_symbols}")
  if(_found)
    list(JOIN _found "\n  " _lines)
    message(FATAL_ERROR "${MODULE} ${message}:\n  ${_lines}")
  endif()
endfunction()

refuse(--defined-only "moxen::state::" "holds moxen's process state, which only moxen may define")
refuse(--undefined-only "moxen::" "calls what only moxen defines (its state, src/state)")
