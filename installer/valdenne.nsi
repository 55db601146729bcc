; The Windows installer of Valdenne, built by installer/CMakeLists.txt with makensis.
;
; Per user and without elevation: the program goes to %LOCALAPPDATA%\Programs\<product>,
; its shortcuts to the user's Start menu (and desktop, on request), its uninstall entry to
; HKCU. Then it makes sure a WebView2 runtime is installed (webview2.nsh).
;
; The build defines PRODUCT_NAME, PRODUCT_VERSION (three numbers), PUBLISHER,
; APP_IDENTIFIER (the name of the browsing-profile folder), PROGRAM (the built
; Valdenne.exe), NOTICES (THIRD-PARTY-NOTICES.txt), ICON and OUTFILE, and SIGN_SCRIPT
; when it signs (installer/make_installer.cmake).
;
; Command line, besides NSIS's own /S (silent) and /D=<folder>:
;   installer:    /DesktopShortcut   also create the desktop shortcut
;   uninstaller:  /DeleteProfile     also delete the browsing profile
;
; Exit codes of the installer: 0 installed, with a WebView2 runtime; 3 installed, but
; the runtime could not be installed (the program's own dialog asks for it at start);
; 2 nothing installed, as the program was running and was not closed; 1 cancelled.
; A line for each install goes to <install folder>\install.log.

Unicode true
; The program is 64-bit only. A 64-bit installer sees the native registry view and
; folders, and runs where no 32-bit Windows layer is installed.
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma
ManifestDPIAware true

!ifdef SIGN_SCRIPT
  ; Authenticode over the final bytes: the uninstaller before it is packed, the installer
  ; once written. Valdenne.exe comes signed from the build.
  !uninstfinalize 'sh "${SIGN_SCRIPT}" "%1"' = 0
  !finalize 'sh "${SIGN_SCRIPT}" "%1"' = 0
!endif

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

!define PROGRAM_FILE "${PRODUCT_NAME}.exe"
!define UNINSTALLER_FILE "Uninstall.exe"
!define LOG_FILE "install.log"
!define NOTICES_FILE "THIRD-PARTY-NOTICES.txt"
!define SHORTCUT_FILE "${PRODUCT_NAME}.lnk"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT_NAME}"
!define EXIT_RUNTIME_MISSING 3
!define EXIT_PROGRAM_RUNNING 2

Name "${PRODUCT_NAME}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT_NAME}"
; Another install, of this version or a newer one, replaces the files where they are.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT_NAME} ${PRODUCT_VERSION}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC

!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM_FILE}"
!insertmacro MUI_PAGE_FINISH

!define MUI_COMPONENTSPAGE_TEXT_TOP "${PRODUCT_NAME} will be removed from your computer. \
  Your browsing data (your sign-in and the site's data) is kept unless you tick the box."
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; The installer and the uninstaller carry the same version block, with the keys of the
; program's own (which has no copyright line).
!pragma warning disable 9100
VIProductVersion "${PRODUCT_VERSION}.0"
VIFileVersion "${PRODUCT_VERSION}.0"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "${PRODUCT_NAME}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "${PRODUCT_NAME} Setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${PRODUCT_VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${PRODUCT_VERSION}"

Var LogText

; Appends "<local time> <text>" to the install log, and shows the text in the details.
Function WriteLog
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  Push $7
  ${GetTime} "" "L" $1 $2 $3 $4 $5 $6 $7
  DetailPrint "$LogText"
  ClearErrors
  FileOpen $0 "$INSTDIR\${LOG_FILE}" a
  ${IfNot} ${Errors}
    FileSeek $0 0 END
    FileWriteUTF16LE /BOM $0 "$3-$2-$1 $5:$6:$7 $LogText$\r$\n"
    FileClose $0
  ${EndIf}
  Pop $7
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

!macro Log text
  StrCpy $LogText "${text}"
  Call WriteLog
!macroend

!include "${__FILEDIR__}\webview2.nsh"

; A running program keeps its executable locked: ask the user to close it, rather than
; fail half-way on the locked file. Silent mode can't ask, so it stops with nothing
; changed.
!macro DEFINE_ASK_TO_CLOSE_PROGRAM un
Function ${un}AskToCloseProgram
  ${Do}
    ${IfNot} ${FileExists} "$INSTDIR\${PROGRAM_FILE}"
      Return
    ${EndIf}
    ClearErrors
    FileOpen $0 "$INSTDIR\${PROGRAM_FILE}" a
    ${IfNot} ${Errors}
      FileClose $0
      Return
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
      "${PRODUCT_NAME} is running. Close it, then click Retry." /SD IDCANCEL IDRETRY retry
    !if "${un}" == ""
      !insertmacro Log "Not installed: ${PRODUCT_NAME} is running (${PROGRAM_FILE} is in use)."
    !endif
    SetErrorLevel ${EXIT_PROGRAM_RUNNING}
    Abort
    retry:
  ${Loop}
FunctionEnd
!macroend
!insertmacro DEFINE_ASK_TO_CLOSE_PROGRAM ""
!insertmacro DEFINE_ASK_TO_CLOSE_PROGRAM "un."

Section "${PRODUCT_NAME}" SecProgram
  SectionIn RO
  SetOutPath "$INSTDIR"
  Call AskToCloseProgram
  File "/oname=${PROGRAM_FILE}" "${PROGRAM}"
  File "/oname=${NOTICES_FILE}" "${NOTICES}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER_FILE}"
  CreateShortcut "$SMPROGRAMS\${SHORTCUT_FILE}" "$INSTDIR\${PROGRAM_FILE}"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${PRODUCT_VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM_FILE}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER_FILE}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER_FILE}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  !insertmacro Log "${PRODUCT_NAME} ${PRODUCT_VERSION} installed in $INSTDIR."
SectionEnd

Section /o "Desktop shortcut" SecDesktopShortcut
  CreateShortcut "$DESKTOP\${SHORTCUT_FILE}" "$INSTDIR\${PROGRAM_FILE}"
SectionEnd

Section "-WebView2 runtime"
  Call EnsureWebView2Runtime
SectionEnd

Section "-Installed size"
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Function .onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/DesktopShortcut" $1
  ${IfNot} ${Errors}
    SectionSetFlags ${SecDesktopShortcut} ${SF_SELECTED}
  ${EndIf}
FunctionEnd

Section "un.${PRODUCT_NAME}" SecUnProgram
  SectionIn RO
  Call un.AskToCloseProgram
  Delete "$INSTDIR\${PROGRAM_FILE}"
  Delete "$INSTDIR\${NOTICES_FILE}"
  Delete "$INSTDIR\${LOG_FILE}"
  Delete "$INSTDIR\${UNINSTALLER_FILE}"
  ; Only an empty folder goes: it may have been chosen by the user and hold other files.
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${SHORTCUT_FILE}"
  Delete "$DESKTOP\${SHORTCUT_FILE}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

Section /o "un.Delete my browsing data (sign-in and site data)" SecUnProfile
  RMDir /r "$LOCALAPPDATA\${APP_IDENTIFIER}"
SectionEnd

Function un.onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/DeleteProfile" $1
  ${IfNot} ${Errors}
    SectionSetFlags ${SecUnProfile} ${SF_SELECTED}
  ${EndIf}
FunctionEnd
