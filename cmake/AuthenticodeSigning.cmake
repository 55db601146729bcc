# Authenticode signing of the Windows artefacts, when a certificate is configured: the
# environment at configure time names it (VALDENNE_SIGN_PKCS12, or VALDENNE_SIGN_COMMAND,
# and VALDENNE_SIGN_TIMESTAMP_URL), the environment at build time holds the PKCS#12
# file's password (VALDENNE_SIGN_PASSWORD), which never enters the cache or a command
# line. sign_authenticode.sh does the signing.
set(VALDENNE_SIGN_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/sign_authenticode.sh")
set(VALDENNE_SIGN_ENV "")
foreach(_name VALDENNE_SIGN_COMMAND VALDENNE_SIGN_PKCS12 VALDENNE_SIGN_TIMESTAMP_URL)
  if(NOT "$ENV{${_name}}" STREQUAL "")
    list(APPEND VALDENNE_SIGN_ENV "${_name}=$ENV{${_name}}")
  endif()
endforeach()

if(NOT "$ENV{VALDENNE_SIGN_COMMAND}" STREQUAL "")
  set(VALDENNE_SIGNING ON)
  message(STATUS "Valdenne: signing with VALDENNE_SIGN_COMMAND")
elseif(NOT "$ENV{VALDENNE_SIGN_PKCS12}" STREQUAL "")
  if(NOT EXISTS "$ENV{VALDENNE_SIGN_PKCS12}")
    message(FATAL_ERROR
      "VALDENNE_SIGN_PKCS12 names $ENV{VALDENNE_SIGN_PKCS12}, which does not exist")
  endif()
  find_program(VALDENNE_OSSLSIGNCODE osslsigncode REQUIRED)
  set(VALDENNE_SIGNING ON)
  message(STATUS "Valdenne: signing with the certificate in $ENV{VALDENNE_SIGN_PKCS12}")
else()
  set(VALDENNE_SIGNING OFF)
  message(STATUS "Valdenne: no signing certificate configured (VALDENNE_SIGN_PKCS12 or "
                 "VALDENNE_SIGN_COMMAND): Valdenne.exe and the installer are not signed")
endif()
if(VALDENNE_SIGNING AND "$ENV{VALDENNE_SIGN_TIMESTAMP_URL}" STREQUAL "")
  message(STATUS "Valdenne: no timestamp server (VALDENNE_SIGN_TIMESTAMP_URL): the "
                 "signatures stop being valid when the certificate expires")
endif()

# Signs the target's file in place once it is linked, before anything packs it.
function(valdenne_sign_after_build target)
  if(NOT VALDENNE_SIGNING)
    return()
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" -E env ${VALDENNE_SIGN_ENV}
            sh "${VALDENNE_SIGN_SCRIPT}" "$<TARGET_FILE:${target}>"
    COMMENT "Signing $<TARGET_FILE_NAME:${target}>"
    VERBATIM)
endfunction()
