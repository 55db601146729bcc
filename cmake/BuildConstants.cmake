# Writes the values that the top-level CMakeLists.txt sets once into what each language
# includes, under <build>/generated/:
#   valdenne/build_constants.h   C++ (and the resource compiler's macros)
#   build_constants.nsh          NSIS
#   valdenne_build.py            Python (the tests' scripts; ctest puts it on PYTHONPATH)
#   build_constants.sh           shell (tools/check-reproducible)
# and the web view's settings table (host/web_view_settings.txt) into
#   valdenne/web_view_settings.h C++
# The tests compare the program with the values its definition fixes, which they state
# themselves (tests/support/fixed_values.json), never with these.
set(VALDENNE_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")

# The lists in each language's spelling.
set(cxx_candidates "")
set(python_candidates "")
foreach(candidate IN LISTS VALDENNE_LINUX_BROWSER_CANDIDATES)
  string(APPEND cxx_candidates "\n    \"${candidate}\",")
  string(APPEND python_candidates "\n    \"${candidate}\",")
endforeach()
string(REPLACE "." ", " VALDENNE_WEBVIEW2_OLDEST_VERSION_PARTS "${VALDENNE_WEBVIEW2_OLDEST_VERSION}")
string(REPLACE "." ", " VALDENNE_STANDIN_RUNTIME_VERSION_PARTS "${VALDENNE_STANDIN_RUNTIME_VERSION}")
set(VALDENNE_LINUX_BROWSER_CANDIDATES_CXX "${cxx_candidates}")
set(VALDENNE_LINUX_BROWSER_CANDIDATES_PYTHON "${python_candidates}")

# The settings table: "<property> <settings interface>" lines.
set(settings_table "${CMAKE_SOURCE_DIR}/host/web_view_settings.txt")
set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             "${settings_table}")
file(STRINGS "${settings_table}" settings_lines REGEX "^[A-Za-z]")
set(VALDENNE_WEB_VIEW_SETTINGS_ENUM "")
set(VALDENNE_WEB_VIEW_SETTINGS_CXX "")
foreach(line IN LISTS settings_lines)
  if(NOT line MATCHES "^([A-Za-z]+) ([1-9][0-9]*)$")
    message(FATAL_ERROR "${settings_table}: not \"<property> <interface>\": ${line}")
  endif()
  string(APPEND VALDENNE_WEB_VIEW_SETTINGS_ENUM "\n  ${CMAKE_MATCH_1},")
  string(APPEND VALDENNE_WEB_VIEW_SETTINGS_CXX
         "\n    {WebViewSetting::${CMAKE_MATCH_1}, \"${CMAKE_MATCH_1}\", ${CMAKE_MATCH_2}},")
endforeach()

set(dir "${CMAKE_CURRENT_LIST_DIR}/constants")
configure_file("${dir}/build_constants.h.in"
               "${VALDENNE_GENERATED_DIR}/valdenne/build_constants.h" @ONLY)
configure_file("${dir}/web_view_settings.h.in"
               "${VALDENNE_GENERATED_DIR}/valdenne/web_view_settings.h" @ONLY)
configure_file("${dir}/build_constants.nsh.in" "${VALDENNE_GENERATED_DIR}/build_constants.nsh"
               @ONLY)
configure_file("${dir}/valdenne_build.py.in" "${VALDENNE_GENERATED_DIR}/valdenne_build.py" @ONLY)
configure_file("${dir}/build_constants.sh.in" "${VALDENNE_GENERATED_DIR}/build_constants.sh"
               @ONLY)
