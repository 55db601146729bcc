# Chooses the platform back ends. Shared code never includes a platform header; the
# build adds only the files of the platform it targets.
if(WIN32)
  set(VALDENNE_PLATFORM "windows")
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(VALDENNE_PLATFORM "linux")
else()
  message(FATAL_ERROR
    "Valdenne builds for Windows (the product) and Linux (development, with the Chromium "
    "engine). ${CMAKE_SYSTEM_NAME} has no window-system or engine back end.")
endif()
message(STATUS "Valdenne platform: ${VALDENNE_PLATFORM}")
