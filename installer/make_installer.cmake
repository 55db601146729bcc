# Builds one installer (script mode). Run through the <target>.cmake that
# valdenne_add_installer() generates, which sets every value below unless the command line
# gives it with -D (the signing test builds a signed installer this way):
#
#   MAKENSIS, SCRIPT       makensis and valdenne.nsi
#   OUTFILE                the installer to write
#   PROGRAM, NOTICES       Valdenne.exe (signed already, when the build signs) and
#                          THIRD-PARTY-NOTICES.txt
#   LOADER                 Microsoft's WebView2Loader.dll, packed as it is
#   PAYLOAD_DIR            a folder of its own for the files the installer carries
#   SOURCE_DATE_EPOCH      the date of those files
#   SIGN_SCRIPT            sign_authenticode.sh, or empty for an unsigned installer
#   ICON, UNINSTALLER_VERSION_BLOCK, DEFINES (NAME=value ...)
#   CONSTANTS              the build's NSIS include of the values it shares with the program
#                          (the product's name, version, publisher, site and identifier)
#
# makensis stores each packed file's date, which the installed file gets: the copies are
# dated SOURCE_DATE_EPOCH, so that the installer's bytes depend on the sources only.
get_filename_component(program_name "${PROGRAM}" NAME)
set(program_copy "${PAYLOAD_DIR}/${program_name}")
set(notices_copy "${PAYLOAD_DIR}/THIRD-PARTY-NOTICES.txt")
set(loader_copy "${PAYLOAD_DIR}/WebView2Loader.dll")
file(REMOVE_RECURSE "${PAYLOAD_DIR}")
file(MAKE_DIRECTORY "${PAYLOAD_DIR}")
file(COPY_FILE "${PROGRAM}" "${program_copy}")
file(COPY_FILE "${NOTICES}" "${notices_copy}")
file(COPY_FILE "${LOADER}" "${loader_copy}")
execute_process(COMMAND touch --no-create "--date=@${SOURCE_DATE_EPOCH}" "${program_copy}"
                        "${notices_copy}" "${loader_copy}"
                COMMAND_ERROR_IS_FATAL ANY)

get_filename_component(outfile_name "${OUTFILE}" NAME)
set(defines "")
foreach(define IN LISTS DEFINES)
  list(APPEND defines "-D${define}")
endforeach()
if(SIGN_SCRIPT)
  list(APPEND defines "-DSIGN_SCRIPT=${SIGN_SCRIPT}")
endif()
# -WX: a warning (an unused string, a missing file) fails the build.
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env "SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH}"
          "${MAKENSIS}" -V2 -WX
          "-DPROGRAM=${program_copy}"
          "-DNOTICES=${notices_copy}"
          "-DLOADER=${loader_copy}"
          "-DICON=${ICON}"
          "-DOUTFILE=${OUTFILE}"
          "-DOUTFILE_NAME=${outfile_name}"
          "-DUNINSTALLER_VERSION_BLOCK=${UNINSTALLER_VERSION_BLOCK}"
          "-DCONSTANTS=${CONSTANTS}"
          ${defines}
          "${SCRIPT}"
  COMMAND_ERROR_IS_FATAL ANY)
