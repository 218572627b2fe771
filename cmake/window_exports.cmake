# Writes OUT, the dynamic list of what the program exports to its window
# module: every name MODULE leaves undefined. Generated from the module
# itself, so a core function the window starts to use can never be missing.
# Usage: cmake -DNM=nm -DMODULE=charedit-window.so -DOUT=list -P window_exports.cmake
execute_process(COMMAND ${NM} -D --undefined-only --format=posix ${MODULE}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot list the symbols of ${MODULE}")
endif()
set(list "/* Generated from ${MODULE} by cmake/window_exports.cmake. */\n{\n")
string(REPLACE "\n" ";" lines "${symbols}")
foreach(line IN LISTS lines)
  # "NAME U": strong references only; versioned names come from libraries.
  if(line MATCHES "^([^ @]+) U")
    string(APPEND list "  ${CMAKE_MATCH_1};\n")
  endif()
endforeach()
string(APPEND list "};\n")
# Rewritten only when it changes, so the program relinks only then.
file(WRITE ${OUT}.new "${list}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUT}.new ${OUT})
file(REMOVE ${OUT}.new)
