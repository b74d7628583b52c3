# MIRN_FUZZ (clang only) adds the libFuzzer targets to an ASan + UBSan build: the libraries also
# carry libFuzzer's coverage instrumentation (MirnTargets.cmake), so one build serves the test
# programs, linked as usual, and the fuzz targets, linked with libFuzzer's main.
if(MIRN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "fuzz targets need clang")
  endif()
  if(MIRN_SANITIZE STREQUAL "")
    set(MIRN_SANITIZE address)
  elseif(NOT MIRN_SANITIZE STREQUAL "address")
    message(FATAL_ERROR "fuzz targets are built with MIRN_SANITIZE=address only")
  endif()
endif()

# Any sanitizer report stops the program (-fno-sanitize-recover), so it fails the test or the fuzz run.
if(MIRN_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(MIRN_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT MIRN_SANITIZE STREQUAL "")
  message(FATAL_ERROR "MIRN_SANITIZE must be empty, address or thread")
endif()
