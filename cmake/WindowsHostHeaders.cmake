# The cross build takes nlohmann/json and Boost (header-only) from the build machine's
# /usr/include. That folder can't go on the include path: its C library headers would
# shadow MinGW's. So only the two library folders are linked into a folder of their own.
set(_host_include "/usr/include")
set(_staged "${CMAKE_BINARY_DIR}/host-headers")
foreach(_lib nlohmann boost)
  if(NOT EXISTS "${_host_include}/${_lib}")
    message(FATAL_ERROR "${_host_include}/${_lib} is missing: install nlohmann-json3-dev and "
                        "libboost-url1.81-dev (tools/lib/packages.sh lists them)")
  endif()
  file(MAKE_DIRECTORY "${_staged}")
  file(CREATE_LINK "${_host_include}/${_lib}" "${_staged}/${_lib}" SYMBOLIC)
endforeach()

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${_staged}"
  INTERFACE_INCLUDE_DIRECTORIES "${_staged}")
add_library(Boost::headers INTERFACE IMPORTED)
set_target_properties(Boost::headers PROPERTIES
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${_staged}"
  INTERFACE_INCLUDE_DIRECTORIES "${_staged}")
