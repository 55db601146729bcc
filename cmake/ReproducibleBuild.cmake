# The Windows build gives the same bytes for the same commit, wherever and whenever it is
# built (tools/check-reproducible): no build folder in the program, and the dates that
# reach the artefacts (the executables' link time stamps, the installer's file dates) are
# SOURCE_DATE_EPOCH.
#
# SOURCE_DATE_EPOCH comes from the environment; otherwise it is the last commit's time,
# or outside a git checkout the date of the top-level CMakeLists.txt (an export made
# with `git archive` dates every file at its commit). It is read when the build folder
# is configured.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(VALDENNE_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
  set(_epoch_source "from the environment")
else()
  execute_process(
    COMMAND git -C "${CMAKE_SOURCE_DIR}" log -1 --format=%ct
    OUTPUT_VARIABLE VALDENNE_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _git_result ERROR_QUIET)
  set(_epoch_source "the last commit's time")
  if(NOT _git_result EQUAL 0)
    file(TIMESTAMP "${CMAKE_SOURCE_DIR}/CMakeLists.txt" VALDENNE_SOURCE_DATE_EPOCH "%s" UTC)
    set(_epoch_source "the date of CMakeLists.txt, outside a git checkout")
  endif()
endif()
if(NOT VALDENNE_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH must be seconds since 1970, not "
                      "'${VALDENNE_SOURCE_DATE_EPOCH}'")
endif()
message(STATUS "Valdenne: SOURCE_DATE_EPOCH ${VALDENNE_SOURCE_DATE_EPOCH} (${_epoch_source})")

# Paths in __FILE__ and std::source_location name files as the repository and Debian do.
# GCC applies the last matching map, so the most specific comes last: the build folder
# may sit inside the sources, and its host-headers/ stands for /usr/include.
add_compile_options(
  "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=>"
  "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_BINARY_DIR}/=>"
  "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_BINARY_DIR}/host-headers/=/usr/include/>")
# The linker writes SOURCE_DATE_EPOCH as the executable's time stamp when it is set.
set(CMAKE_CXX_LINKER_LAUNCHER
    "${CMAKE_COMMAND}" -E env "SOURCE_DATE_EPOCH=${VALDENNE_SOURCE_DATE_EPOCH}")
