# Our own code builds warning-free under -Wall -Wextra; third-party headers come in as SYSTEM
# includes. Warnings become errors only on request (scripts/test asks): a newer compiler's new
# warning must never stop someone building the engine.
option(MIRN_WERROR "treat compiler warnings as errors" OFF)

function(mirn_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra $<$<BOOL:${MIRN_WERROR}>:-Werror>)
endfunction()

# Test programs only: at -O3, GCC 12's middle-end checks report overlaps and out-of-bounds
# copies inside libstdc++'s inlined std::string and std::vector code for plain appends and
# resizes, and uninitialised reads inside std::variant copies (known false positives of GCC 12).
# The libraries keep every warning.
function(mirn_test_warnings target)
  mirn_warnings(${target})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict -Wno-array-bounds -Wno-stringop-overread
                                      -Wno-stringop-overflow -Wno-maybe-uninitialized)
  endif()
endfunction()
