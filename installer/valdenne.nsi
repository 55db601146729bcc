; The Windows installer of Valdenne, built by installer/CMakeLists.txt with makensis.
;
; Per user and without elevation: the program goes to %LOCALAPPDATA%\Programs\<product>,
; its shortcuts to the user's Start menu (and desktop, on request), its uninstall entry to
; HKCU. Then it makes sure a WebView2 runtime is installed (webview2.nsh).
;
; The build defines PRODUCT_NAME, PRODUCT_VERSION (three numbers), PUBLISHER, WEBSITE,
; APP_IDENTIFIER (the name of the browsing-profile folder), PROGRAM (the built
; Valdenne.exe), NOTICES (THIRD-PARTY-NOTICES.txt), ICON, OUTFILE and
; UNINSTALLER_VERSION_BLOCK (the command that gives the uninstaller its own version block),
; and SIGN_SCRIPT when it signs (installer/make_installer.cmake).
;
; Command line, besides NSIS's own /S (silent) and /D=<folder> (last, unquoted):
;   installer:    /DesktopShortcut   also create the desktop shortcut
;   uninstaller:  /DeleteProfile     also delete the browsing profile
;
; Exit codes, each also a line in <install folder>\install.log where that folder holds
; an install:
;   installer:    0 installed, with a WebView2 runtime; 3 installed, but the runtime could
;                 not be installed (the program's own dialog asks for it at start);
;                 nothing changed: 1 cancelled; 2 the program was running and was not
;                 closed; 4 installed in another folder than /D= names; 5 the folder holds
;                 other files; 6 run as another user than the desktop's; 7 a newer version
;                 is installed
;   uninstaller:  0 removed; nothing removed: 1 cancelled; 2 the program was running;
;                 8 the browsing profile could not be deleted

Unicode true
; The program is 64-bit only. A 64-bit installer sees the native registry view and
; folders, and runs where no 32-bit Windows layer is installed.
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma
ManifestDPIAware true

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WordFunc.nsh

; The uninstaller deletes $LOCALAPPDATA\<APP_IDENTIFIER> on request: without a name that
; would be the whole of $LOCALAPPDATA.
!ifndef APP_IDENTIFIER
  !error "APP_IDENTIFIER (the browsing-profile folder's name) is not defined"
!endif
!if "${APP_IDENTIFIER}" == ""
  !error "APP_IDENTIFIER (the browsing-profile folder's name) is empty"
!endif

!define PROGRAM_FILE "${PRODUCT_NAME}.exe"
!define UNINSTALLER_FILE "Uninstall.exe"
!define LOG_FILE "install.log"
!define NOTICES_FILE "THIRD-PARTY-NOTICES.txt"
!define SHORTCUT_FILE "${PRODUCT_NAME}.lnk"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT_NAME}"
!define DEFAULT_INSTALL_DIR "$LOCALAPPDATA\Programs\${PRODUCT_NAME}"
!define EXIT_PROGRAM_RUNNING 2
!define EXIT_RUNTIME_MISSING 3
!define EXIT_INSTALLED_ELSEWHERE 4
!define EXIT_FOLDER_NOT_EMPTY 5
!define EXIT_OTHER_USER 6
!define EXIT_NEWER_INSTALLED 7
!define EXIT_PROFILE_NOT_DELETED 8

Name "${PRODUCT_NAME}"
OutFile "${OUTFILE}"
; A relative name, which no /D= can be: .onInit tells from it that /D= was not given. The
; browse button appends it to the folder the user picks.
InstallDir "${PRODUCT_NAME}"
BrandingText "${PRODUCT_NAME} ${PRODUCT_VERSION}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC

!insertmacro MUI_PAGE_COMPONENTS
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipDirectoryPageOnUpgrade
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE LeaveDirectoryPage
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM_FILE}"
!insertmacro MUI_PAGE_FINISH

!define MUI_COMPONENTSPAGE_TEXT_TOP "${PRODUCT_NAME} will be removed from your computer. \
  Your browsing data (your sign-in and the site's data) is kept unless you tick the box."
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; The version block, with the keys of the program's own (which has no copyright line).
; NSIS gives the uninstaller the installer's block; UNINSTALLER_VERSION_BLOCK rewrites
; the uninstaller's description and file name.
!pragma warning disable 9100
VIProductVersion "${PRODUCT_VERSION}.0"
VIFileVersion "${PRODUCT_VERSION}.0"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "${PRODUCT_NAME}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "${PRODUCT_NAME} Setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${PRODUCT_VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${PRODUCT_VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "OriginalFilename" "${OUTFILE_NAME}"
!uninstfinalize '${UNINSTALLER_VERSION_BLOCK} "%1" "${PRODUCT_NAME} Uninstaller" "${UNINSTALLER_FILE}"'

; Authenticode over the final bytes: the uninstaller once its version block is its own
; (makensis runs these commands in the order they are declared), before it is packed, and
; the installer once written. Valdenne.exe comes signed from the build.
!ifdef SIGN_SCRIPT
  !uninstfinalize 'sh "${SIGN_SCRIPT}" "%1"' = 0
  !finalize 'sh "${SIGN_SCRIPT}" "%1"' = 0
!endif

Var LogText
Var InstalledIn       ; the folder of the install the uninstall entry names, or ""
Var InstalledVersion  ; its version

; Appends "<local time> <text>" to the install log, and shows the text in the details.
!macro DEFINE_WRITE_LOG un
Function ${un}WriteLog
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
!macroend
!insertmacro DEFINE_WRITE_LOG ""
!insertmacro DEFINE_WRITE_LOG "un."

!macro Log text
  StrCpy $LogText "${text}"
  !ifdef __UNINSTALL__
    Call un.WriteLog
  !else
    Call WriteLog
  !endif
!macroend

; The full form of the folder named by the top of the stack (no "..", no trailing
; backslash), for comparing folders by name.
!macro DEFINE_FULL_PATH un
Function ${un}FullPath
  Exch $0
  Push $1
  Push $2
  System::Call 'kernel32::GetFullPathNameW(w r0, i ${NSIS_MAX_STRLEN}, w .r1, p 0) i .r2'
  ${If} $2 <> 0
    StrCpy $0 $1
  ${EndIf}
  StrCpy $1 $0 "" -1
  ${If} $1 == "\"
    StrCpy $0 $0 -1
  ${EndIf}
  Pop $2
  Pop $1
  Exch $0
FunctionEnd
!macroend
!insertmacro DEFINE_FULL_PATH ""
!insertmacro DEFINE_FULL_PATH "un."

; $InstalledIn and $InstalledVersion: the install the uninstall entry names, if its
; program is still there.
Function FindInstall
  ReadRegStr $InstalledIn HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ReadRegStr $InstalledVersion HKCU "${UNINSTALL_KEY}" "DisplayVersion"
  ${If} $InstalledIn != ""
    Push $InstalledIn
    Call FullPath
    Pop $InstalledIn
  ${EndIf}
  ${If} $InstalledIn == ""
  ${OrIfNot} ${FileExists} "$InstalledIn\${PROGRAM_FILE}"
    StrCpy $InstalledIn ""
    StrCpy $InstalledVersion ""
  ${EndIf}
FunctionEnd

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
    !else
      !insertmacro Log "Not uninstalled: ${PRODUCT_NAME} is running (${PROGRAM_FILE} is in use)."
    !endif
    SetErrorLevel ${EXIT_PROGRAM_RUNNING}
    Abort
    retry:
  ${Loop}
FunctionEnd
!macroend
!insertmacro DEFINE_ASK_TO_CLOSE_PROGRAM ""
!insertmacro DEFINE_ASK_TO_CLOSE_PROGRAM "un."

; A per-user install lands in the folders of the account that runs the installer. When an
; administrator's password was typed to start it, that is the administrator, not the
; learner signed in to the desktop: stop. The desktop's user is that of the shell's
; process (Explorer). Another account can't open that process or its token at all; a
; learner's own installer, elevated or not, always can. Without a shell window there is no
; desktop user to compare with. Elevation itself tells nothing: the learner's own account
; may be elevated, and under Wine every process is.
Function StopUnlessDesktopUser
  System::Call 'user32::GetShellWindow() p .r0'
  ${If} $0 P= 0
    Return
  ${EndIf}
  System::Call 'user32::GetWindowThreadProcessId(p r0, *i .r1)'
  ; PROCESS_QUERY_LIMITED_INFORMATION, TOKEN_QUERY
  System::Call 'kernel32::OpenProcess(i 0x1000, i 0, i r1) p .r2'
  StrCpy $5 0
  ${If} $2 P<> 0
    System::Call 'advapi32::OpenProcessToken(p r2, i 8, *p .r3) i .r4'
    System::Call 'kernel32::CloseHandle(p r2)'
    ${If} $4 <> 0
      System::Call 'advapi32::OpenProcessToken(p -1, i 8, *p .r2)'
      ; TOKEN_USER: the SID's address, its attributes, then the SID itself.
      System::Alloc 256
      Pop $6
      System::Alloc 256
      Pop $7
      System::Call 'advapi32::GetTokenInformation(p r3, i 1, p r6, i 256, *i .r8) i .r4'
      System::Call 'advapi32::GetTokenInformation(p r2, i 1, p r7, i 256, *i .r8) i .r1'
      ${If} $4 <> 0
      ${AndIf} $1 <> 0
        System::Call '*$6(p .r8)'
        System::Call '*$7(p .r9)'
        System::Call 'advapi32::EqualSid(p r8, p r9) i .r5'
      ${EndIf}
      System::Free $7
      System::Free $6
      System::Call 'kernel32::CloseHandle(p r2)'
      System::Call 'kernel32::CloseHandle(p r3)'
    ${EndIf}
  ${EndIf}
  ${If} $5 = 0
    MessageBox MB_OK|MB_ICONSTOP "This installer is running as another user than the one \
      signed in to Windows, perhaps because an administrator's password was typed to start \
      it. ${PRODUCT_NAME} is installed for one user only, and it would go to that other \
      user's folders.$\n$\nStart the installer again as the signed-in user, without \
      typing another user's password." /SD IDOK
    SetErrorLevel ${EXIT_OTHER_USER}
    Abort
  ${EndIf}
FunctionEnd

; The folder the install goes to must be empty, new, or hold Valdenne already: the
; uninstaller deletes the files it installed by name, and those names (Uninstall.exe,
; install.log) are common ones. Sets $0 to the refusal, or "".
Function CheckInstallFolder
  StrCpy $0 ""
  ${If} ${FileExists} "$INSTDIR\${PROGRAM_FILE}"
    Return
  ${EndIf}
  ${DirState} "$INSTDIR" $1
  ${If} $1 = 1
    StrCpy $0 "The folder $INSTDIR already holds other files. ${PRODUCT_NAME} is installed \
      only in an empty or new folder, so that it never replaces or removes files that are \
      not its own. Choose another folder."
  ${EndIf}
FunctionEnd

Function SkipDirectoryPageOnUpgrade
  ${If} $InstalledIn != ""
    Abort
  ${EndIf}
FunctionEnd

Function LeaveDirectoryPage
  Call CheckInstallFolder
  ${If} $0 != ""
    MessageBox MB_OK|MB_ICONEXCLAMATION "$0"
    Abort
  ${EndIf}
FunctionEnd


Section "${PRODUCT_NAME}" SecProgram
  SectionIn RO
  SetOutPath "$INSTDIR"
  Call AskToCloseProgram
  File "/oname=${PROGRAM_FILE}" "${PROGRAM}"
  File "/oname=${NOTICES_FILE}" "${NOTICES}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER_FILE}"
  CreateShortcut "$SMPROGRAMS\${SHORTCUT_FILE}" "$INSTDIR\${PROGRAM_FILE}"

  ${GetTime} "" "L" $0 $1 $2 $3 $4 $5 $6
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${PRODUCT_VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM_FILE}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallDate" "$2$1$0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "URLInfoAbout" "${WEBSITE}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "HelpLink" "${WEBSITE}"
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

  Call StopUnlessDesktopUser

  ; An install is upgraded where it is: a second copy elsewhere would have no uninstall
  ; entry of its own, and its uninstaller would later remove the entry of the other.
  Call FindInstall
  ${If} $INSTDIR == "${PRODUCT_NAME}"
    StrCpy $INSTDIR "${DEFAULT_INSTALL_DIR}"
    ${If} $InstalledIn != ""
      StrCpy $INSTDIR $InstalledIn
    ${EndIf}
  ${ElseIf} $InstalledIn != ""
    Push $INSTDIR
    Call FullPath
    Pop $0
    ${If} $0 != $InstalledIn
      StrCpy $1 $INSTDIR
      StrCpy $INSTDIR $InstalledIn
      !insertmacro Log "Not installed in $1: ${PRODUCT_NAME} is installed in $InstalledIn."
      MessageBox MB_OK|MB_ICONEXCLAMATION "${PRODUCT_NAME} is already installed in \
        $InstalledIn, and is updated there.$\n$\nTo install it in $1 instead, uninstall it \
        first, then run this installer again." /SD IDOK
      SetErrorLevel ${EXIT_INSTALLED_ELSEWHERE}
      Abort
    ${EndIf}
    StrCpy $INSTDIR $InstalledIn
  ${EndIf}

  ${If} $InstalledVersion != ""
    ${VersionCompare} $InstalledVersion ${PRODUCT_VERSION} $0
    ${If} $0 = 1
      MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "A newer version of ${PRODUCT_NAME}, \
        $InstalledVersion, is installed.$\n$\nReplace it with the older version \
        ${PRODUCT_VERSION}?" /SD IDNO IDYES older_accepted
      !insertmacro Log "Not installed: ${PRODUCT_NAME} $InstalledVersion, a newer version, \
        is installed."
      SetErrorLevel ${EXIT_NEWER_INSTALLED}
      Abort
      older_accepted:
    ${EndIf}
  ${EndIf}

  ; The directory page checks the folder the user types; silent mode has no page.
  ${If} $InstalledIn == ""
  ${AndIf} ${Silent}
    Call CheckInstallFolder
    ${If} $0 != ""
      SetErrorLevel ${EXIT_FOLDER_NOT_EMPTY}
      Abort
    ${EndIf}
  ${EndIf}
FunctionEnd

; The uninstaller's sections run in this order: the program is closed, the profile
; deleted (which may stop the uninstall), then the files go.
Section "un.${PRODUCT_NAME}" SecUnProgram
  SectionIn RO
  Call un.AskToCloseProgram
SectionEnd

; The runtime's processes may still hold files of the profile for a moment after the
; program has closed: try for a few seconds, then let the user retry or stop. Silent mode
; stops, with the program still installed, rather than report an uninstall that left the
; learner's data behind.
Section /o "un.Delete my browsing data (sign-in and site data)" SecUnProfile
  StrCpy $0 "$LOCALAPPDATA\${APP_IDENTIFIER}"
  ${Do}
    ${For} $1 1 10
      RMDir /r "$0"
      ${IfNot} ${FileExists} "$0"
        Goto profile_deleted
      ${EndIf}
      Sleep 500
    ${Next}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Some of your browsing data could not be \
      deleted, as a file in $0 is in use. Close the programs that may use it, then click \
      Retry.$\n$\nCancel stops the uninstall: ${PRODUCT_NAME} stays installed." \
      /SD IDCANCEL IDRETRY profile_retry
    !insertmacro Log "Not uninstalled: the browsing profile $0 could not be deleted (a file \
      in it is in use)."
    SetErrorLevel ${EXIT_PROFILE_NOT_DELETED}
    Abort
    profile_retry:
  ${Loop}
  profile_deleted:
  DetailPrint "Deleted the browsing profile $0."
SectionEnd

Section "-un.Files"
  Delete "$INSTDIR\${PROGRAM_FILE}"
  Delete "$INSTDIR\${NOTICES_FILE}"
  Delete "$INSTDIR\${LOG_FILE}"
  Delete "$INSTDIR\${UNINSTALLER_FILE}"
  ; Only an empty folder goes: the user may have put files of their own in it.
  RMDir "$INSTDIR"
  ; The shortcuts and the entry are this copy's only when the entry names its folder: an
  ; older copy left elsewhere must not remove those of the install that replaced it.
  Push $INSTDIR
  Call un.FullPath
  Pop $0
  ReadRegStr $1 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $1 != ""
    Push $1
    Call un.FullPath
    Pop $1
  ${EndIf}
  ${If} $1 == $0
    Delete "$SMPROGRAMS\${SHORTCUT_FILE}"
    Delete "$DESKTOP\${SHORTCUT_FILE}"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ${EndIf}
SectionEnd

Function un.onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/DeleteProfile" $1
  ${IfNot} ${Errors}
    SectionSetFlags ${SecUnProfile} ${SF_SELECTED}
  ${EndIf}
FunctionEnd
