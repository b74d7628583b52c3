# The engine's pixel, glyph and mixing rules are single-precision arithmetic that must give the
# same bytes on every target (x86-64 desktops, arm64 devices). Compilers may fuse a multiply and
# an add into one instruction with a single rounding where the target has one (GCC on arm64 does
# by default, clang within an expression), which changes results: contraction is off everywhere.
# Included by the top-level build and by the cross-architecture check, so both agree.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-ffp-contract=off)
else()
  message(FATAL_ERROR "no switch known to turn off floating-point contraction for "
                      "${CMAKE_CXX_COMPILER_ID}; add it to ${CMAKE_CURRENT_LIST_FILE}")
endif()
