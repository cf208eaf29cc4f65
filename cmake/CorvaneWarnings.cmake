# Project-wide warning set; applied per target so third-party code is left alone.
function(corvane_warnings target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(shadow -Wshadow=local)
  else()
    # Clang (the fuzz build) has no local-only form of the shadowing warning;
    # its own for locals that no lambda captures is the nearest.
    set(shadow -Wshadow-uncaptured-local)
  endif()
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic ${shadow}
                         -Wnon-virtual-dtor -Wcast-align -Wunused -Woverloaded-virtual)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC 12 at -O2 misreads the allocator of Asio's coroutine frames as a
    # mismatched new/delete pair; the pairing is Asio's own and correct.
    target_compile_options(${target} PRIVATE -Wno-mismatched-new-delete)
  endif()
  if(CORVANE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
