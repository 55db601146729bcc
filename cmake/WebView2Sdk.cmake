# Microsoft's WebView2 SDK, NuGet package Microsoft.Web.WebView2: WebView2.h for the
# engine, WebView2Loader.dll (x64, as Microsoft signed it) for the program's folder and the
# installer, and the package's LICENSE.txt and NOTICE.txt for THIRD-PARTY-NOTICES.txt.
#
# Restored at configure time with the ordinary NuGet client (the .NET SDK's dotnet) into
# NuGet's global packages folder, so that later builds, from any build folder, need no
# network. The package is pinned by version and by the SHA-512 of its .nupkg; the files
# the build uses are taken from that checked .nupkg into the build folder.
#
# Sets VALDENNE_WEBVIEW2_LOADER_DLL and VALDENNE_WEBVIEW2_SDK_NOTICES (LICENSE.txt,
# NOTICE.txt), and the target Microsoft::WebView2 (the header, with MinGW's shim).

# The newest release NuGet serves. Its loader reads the process's integrity level and, in
# an elevated process, honours no WEBVIEW2_* variable but WEBVIEW2_USE_EDGE_VIEW and no
# per-user policy; windows.webview2_loader_agreement runs every case at both levels against
# the program's own lookup. To move it, change both lines together and run the Windows tests.
set(VALDENNE_WEBVIEW2_SDK_VERSION "1.0.4443.33")
set(VALDENNE_WEBVIEW2_SDK_SHA512
    "88d0ce91b8921cd79f29564649972cea032ec8220077cef84cbfce223910574061e345590ded3c78117f0cd0350c05a7be742aa55c876e3d8b19d3f834aa7039")

set(_sdk_id "Microsoft.Web.WebView2")
set(_sdk_dir "${CMAKE_BINARY_DIR}/webview2-sdk")
set(_sdk_files build/native/include/WebView2.h build/native/x64/WebView2Loader.dll
               LICENSE.txt NOTICE.txt)
set(_sdk_stamp "${_sdk_dir}/restored.txt")
set(_sdk_wanted "${_sdk_id} ${VALDENNE_WEBVIEW2_SDK_VERSION} ${VALDENNE_WEBVIEW2_SDK_SHA512}")

set(_sdk_ready FALSE)
if(EXISTS "${_sdk_stamp}")
  file(READ "${_sdk_stamp}" _sdk_restored)
  if(_sdk_restored STREQUAL _sdk_wanted)
    set(_sdk_ready TRUE)
    foreach(_file IN LISTS _sdk_files)
      if(NOT EXISTS "${_sdk_dir}/package/${_file}")
        set(_sdk_ready FALSE)
      endif()
    endforeach()
  endif()
endif()

if(NOT _sdk_ready)
  find_program(VALDENNE_DOTNET dotnet)
  if(NOT VALDENNE_DOTNET)
    message(FATAL_ERROR
      "The Windows build restores Microsoft's WebView2 SDK (NuGet package ${_sdk_id} "
      "${VALDENNE_WEBVIEW2_SDK_VERSION}) with the .NET SDK's `dotnet`, which is not on PATH. "
      "Install Microsoft's .NET SDK (its Debian package is dotnet-sdk-10.0) and configure "
      "again.")
  endif()
  # The quiet, offline-friendly client: no telemetry, no first-run banner, and a temporary
  # folder of its own in the build folder (NuGet leaves its scratch folder behind).
  set(_dotnet_tmp "${_sdk_dir}/dotnet-tmp")
  file(MAKE_DIRECTORY "${_dotnet_tmp}")
  set(_dotnet "${CMAKE_COMMAND}" -E env DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1
              DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1 "TMPDIR=${_dotnet_tmp}" "${VALDENNE_DOTNET}")
  execute_process(COMMAND ${_dotnet} --version OUTPUT_VARIABLE _dotnet_version
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _result ERROR_QUIET)
  if(NOT _result EQUAL 0 OR NOT _dotnet_version MATCHES "^([0-9]+)\\.")
    message(FATAL_ERROR "${VALDENNE_DOTNET} --version failed: the .NET SDK's dotnet is needed "
                        "to restore ${_sdk_id}")
  endif()
  # A project that only downloads the package. Its target framework is the SDK's own, whose
  # reference packs the SDK carries, and it asks for no audit: once the package is in
  # NuGet's folder, the restore needs no network.
  set(_project_dir "${_sdk_dir}/restore")
  file(REMOVE_RECURSE "${_project_dir}")
  file(WRITE "${_project_dir}/WebView2Sdk.csproj"
    "<Project Sdk=\"Microsoft.NET.Sdk\">\n"
    "  <PropertyGroup>\n"
    "    <TargetFramework>net${CMAKE_MATCH_1}.0</TargetFramework>\n"
    "    <NuGetAudit>false</NuGetAudit>\n"
    "  </PropertyGroup>\n"
    "  <ItemGroup>\n"
    "    <PackageDownload Include=\"${_sdk_id}\" Version=\"[${VALDENNE_WEBVIEW2_SDK_VERSION}]\" />\n"
    "  </ItemGroup>\n"
    "</Project>\n")
  message(STATUS "Valdenne: restoring ${_sdk_id} ${VALDENNE_WEBVIEW2_SDK_VERSION} with dotnet")
  execute_process(COMMAND ${_dotnet} restore "${_project_dir}/WebView2Sdk.csproj"
                  RESULT_VARIABLE _result OUTPUT_VARIABLE _output ERROR_VARIABLE _output)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "dotnet could not restore ${_sdk_id} ${VALDENNE_WEBVIEW2_SDK_VERSION} "
                        "(the version cmake/WebView2Sdk.cmake pins):\n${_output}")
  endif()
  file(REMOVE_RECURSE "${_dotnet_tmp}")
  file(READ "${_project_dir}/obj/project.assets.json" _assets)
  string(JSON _packages MEMBER "${_assets}" packageFolders 0)
  string(REGEX REPLACE "/$" "" _packages "${_packages}")
  string(TOLOWER "${_sdk_id}/${VALDENNE_WEBVIEW2_SDK_VERSION}" _in_folder)
  string(TOLOWER "${_sdk_id}.${VALDENNE_WEBVIEW2_SDK_VERSION}.nupkg" _nupkg_name)
  set(_nupkg "${_packages}/${_in_folder}/${_nupkg_name}")
  if(NOT EXISTS "${_nupkg}")
    message(FATAL_ERROR "dotnet restored ${_sdk_id}, but ${_nupkg} is not there")
  endif()
  file(SHA512 "${_nupkg}" _sha512)
  if(NOT _sha512 STREQUAL VALDENNE_WEBVIEW2_SDK_SHA512)
    message(FATAL_ERROR
      "${_nupkg} is not the ${_sdk_id} ${VALDENNE_WEBVIEW2_SDK_VERSION} this repository pins: "
      "its SHA-512 is\n  ${_sha512}\nwhere cmake/WebView2Sdk.cmake expects\n"
      "  ${VALDENNE_WEBVIEW2_SDK_SHA512}\nDelete that folder of NuGet's packages to fetch it "
      "again, or, for a new version, pin its version and SHA-512 together.")
  endif()
  file(REMOVE_RECURSE "${_sdk_dir}/package")
  file(ARCHIVE_EXTRACT INPUT "${_nupkg}" DESTINATION "${_sdk_dir}/package" PATTERNS ${_sdk_files})
  foreach(_file IN LISTS _sdk_files)
    if(NOT EXISTS "${_sdk_dir}/package/${_file}")
      message(FATAL_ERROR "${_nupkg} lacks ${_file}")
    endif()
    # Dated now, not as the archive has them: what was built from another version is
    # out of date.
    file(TOUCH "${_sdk_dir}/package/${_file}")
  endforeach()
  file(WRITE "${_sdk_stamp}" "${_sdk_wanted}")
endif()
message(STATUS "Valdenne: ${_sdk_id} ${VALDENNE_WEBVIEW2_SDK_VERSION} (SHA-512 checked)")

set(VALDENNE_WEBVIEW2_LOADER_DLL "${_sdk_dir}/package/build/native/x64/WebView2Loader.dll")
set(VALDENNE_WEBVIEW2_SDK_NOTICES "${_sdk_dir}/package/LICENSE.txt"
                                  "${_sdk_dir}/package/NOTICE.txt")

# WebView2.h includes "EventToken.h", which MinGW ships as eventtoken.h: the shim folder
# gives it the header's spelling. A system folder, so that Microsoft's header is held to
# Microsoft's warnings, not ours.
add_library(Microsoft::WebView2 INTERFACE IMPORTED)
set_target_properties(Microsoft::WebView2 PROPERTIES
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES
    "${_sdk_dir}/package/build/native/include;${CMAKE_SOURCE_DIR}/host/win32/webview2/mingw"
  INTERFACE_INCLUDE_DIRECTORIES
    "${_sdk_dir}/package/build/native/include;${CMAKE_SOURCE_DIR}/host/win32/webview2/mingw")
