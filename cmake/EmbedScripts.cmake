# Turns injected scripts (real .js files) into C++ string constants at build time.
#
#   valdenne_embed_scripts(<target> NAMESPACE <ns> HEADER <name.h> SCRIPTS <a.js> ...)
#
# Each file <dir>/foo_bar.js becomes `inline constexpr std::string_view kFooBar` in the
# generated header <binary dir>/generated/<HEADER>, included as "generated/<HEADER>".
function(valdenne_embed_scripts target)
  cmake_parse_arguments(ARG "" "NAMESPACE;HEADER" "SCRIPTS" ${ARGN})
  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/generated")
  set(out "${out_dir}/${ARG_HEADER}")
  set(abs_scripts "")
  foreach(script IN LISTS ARG_SCRIPTS)
    get_filename_component(abs "${script}" ABSOLUTE)
    list(APPEND abs_scripts "${abs}")
  endforeach()
  add_custom_command(
    OUTPUT "${out}"
    COMMAND "${CMAKE_COMMAND}" "-DOUT=${out}" "-DNAMESPACE=${ARG_NAMESPACE}"
            "-DSCRIPTS=${abs_scripts}" -P "${VALDENNE_EMBED_SCRIPT}"
    DEPENDS ${abs_scripts} "${VALDENNE_EMBED_SCRIPT}"
    COMMENT "Embedding ${ARG_HEADER}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
  target_include_directories(${target} PUBLIC "${CMAKE_CURRENT_BINARY_DIR}")
endfunction()
set(VALDENNE_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/embed_scripts.cmake")
