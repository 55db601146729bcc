; The Windows installer of Valdenne, built by installer/CMakeLists.txt with makensis.
;
; Per user and without elevation: the program goes to %LOCALAPPDATA%\Programs\<product>
; (or the folder /D= names, made for the user alone outside the profile), its shortcuts
; to the user's Start menu (and desktop, on request), its uninstall entry to HKCU. Then it
; makes sure a WebView2 runtime is installed (webview2.nsh).
;
; The build's include CONSTANTS defines PRODUCT_NAME, PRODUCT_VERSION (three numbers),
; PUBLISHER, WEBSITE, APP_IDENTIFIER (the name of the browsing-profile folder) and the
; runtime values of webview2.nsh. The build also defines PROGRAM (the built Valdenne.exe),
; LOADER (Microsoft's WebView2Loader.dll, x64, as Microsoft signed it), NOTICES
; (THIRD-PARTY-NOTICES.txt), ICON, OUTFILE and UNINSTALLER_VERSION_BLOCK (the command that
; gives the uninstaller its own version block),
; and SIGN_SCRIPT when it signs (installer/make_installer.cmake).
;
; Command line, besides NSIS's own /S (silent), /D=<folder> (last; quoted or not) and
; _?=<folder> (the uninstaller's, last: run in place, as the registered commands do):
;   installer:    /DesktopShortcut   also create the desktop shortcut
;   uninstaller:  /DeleteProfile     also delete the browsing profile
;
; Exit codes, each also a line in <install folder>\install.log where that folder holds
; an install:
;   installer:    0 installed, with a WebView2 runtime; 3 installed, but the runtime could
;                 not be installed (the program's own dialog asks for it at start);
;                 nothing changed: 1 cancelled; 2 the program was running and was not
;                 closed; 4 installed in another folder than /D= names; 5 the folder holds
;                 other files; 6 run as another user than the desktop's, as a service
;                 account or in session 0; 7 a newer version is installed; 9 others than
;                 the user, SYSTEM and Administrators can change the folder or a file in it
;   uninstaller:  0 removed; nothing removed: 1 cancelled; 2 the program was running;
;                 6 as the installer's; 8 the browsing profile could not be deleted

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
!include "${CONSTANTS}"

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
; Microsoft's loader, which finds and starts the WebView2 runtime for the program.
!define LOADER_FILE "WebView2Loader.dll"
!define SHORTCUT_FILE "${PRODUCT_NAME}.lnk"
; Held while an uninstall that has ended removes its uninstaller; installers wait for it.
!define UNINSTALL_MUTEX "Local\${PRODUCT_NAME}.RemovingUninstaller"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT_NAME}"
!define DEFAULT_INSTALL_DIR "$LOCALAPPDATA\Programs\${PRODUCT_NAME}"
!define EXIT_PROGRAM_RUNNING 2
!define EXIT_RUNTIME_MISSING 3
!define EXIT_INSTALLED_ELSEWHERE 4
!define EXIT_FOLDER_NOT_EMPTY 5
!define EXIT_OTHER_USER 6
!define EXIT_NEWER_INSTALLED 7
!define EXIT_PROFILE_NOT_DELETED 8
!define EXIT_FOLDER_OPEN_TO_OTHERS 9

Name "${PRODUCT_NAME}"
OutFile "${OUTFILE}"
; .onInit reads /D= itself and sets the folder; the browse button appends this name to
; the folder the user picks.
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

; The full, long form of the path on top of the stack (no "..", no short names where the
; path exists, no trailing backslash).
!macro DEFINE_FULL_PATH un
Function ${un}FullPath
  Exch $0
  Push $1
  Push $2
  System::Call 'kernel32::GetFullPathNameW(w r0, i ${NSIS_MAX_STRLEN}, w .r1, p 0) i .r2'
  ${If} $2 <> 0
    StrCpy $0 $1
  ${EndIf}
  System::Call 'kernel32::GetLongPathNameW(w r0, w .r1, i ${NSIS_MAX_STRLEN}) i .r2'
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

!macro DEFINE_FOLDER_IDENTITY_AND_SAME_FOLDER un
; The identity of the folder on top of the stack, "<volume>:<file ID>", or "" when it can't
; be read (no such folder).
Function ${un}FolderIdentity
  Exch $0
  Push $1
  Push $2
  Push $3
  Push $4
  ; FILE_READ_ATTRIBUTES, shared with all, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS
  System::Call 'kernel32::CreateFileW(w r0, i 0x80, i 7, p 0, i 3, i 0x02000000, p 0) p .r1'
  StrCpy $0 ""
  ${If} $1 P<> -1
    ; FILE_ID_INFO: the volume's serial number and the 128-bit file ID.
    System::Call '*(l, l, l) p .r2'
    System::Call 'kernel32::GetFileInformationByHandleEx(p r1, i 18, p r2, i 24) i .r3'
    ${If} $3 <> 0
      System::Call '*$2(l .r3, l .r4, l .r0)'
      StrCpy $0 "$3:$4:$0"
    ${EndIf}
    System::Free $2
    System::Call 'kernel32::CloseHandle(p r1)'
  ${EndIf}
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; 1 on the stack when the two paths on top of it name the same folder, else 0. Compared by
; identity, so that a short (8.3) name, another case, a trailing separator, a substituted
; drive or a junction naming it count as that folder; by long full path where an identity
; can't be read.
Function ${un}SameFolder
  Exch $1
  Exch
  Exch $0
  Push $2
  Push $3
  Push $0
  Call ${un}FolderIdentity
  Pop $2
  Push $1
  Call ${un}FolderIdentity
  Pop $3
  ${If} $2 == ""
  ${OrIf} $3 == ""
    Push $0
    Call ${un}FullPath
    Pop $2
    Push $1
    Call ${un}FullPath
    Pop $3
  ${EndIf}
  StrCpy $0 0
  ${If} $2 == $3
    StrCpy $0 1
  ${EndIf}
  Pop $3
  Pop $2
  Exch
  Pop $1
  Exch $0
FunctionEnd
!macroend
!insertmacro DEFINE_FOLDER_IDENTITY_AND_SAME_FOLDER ""
!insertmacro DEFINE_FOLDER_IDENTITY_AND_SAME_FOLDER "un."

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

; Tells the user why this account can't install ($5 = 1: a service's, else another user's
; than the desktop's), and stops with nothing changed.
!macro DEFINE_REFUSE_ACCOUNT un
Function ${un}RefuseAccount
  ${If} $5 = 1
    !if "${un}" == ""
      MessageBox MB_OK|MB_ICONSTOP "This installer is running as a service account or in a \
        service's session, not as a user signed in to Windows. ${PRODUCT_NAME} is installed \
        for one user only: run the installer as that user, in their session (a deployment \
        tool's user context)." /SD IDOK
    !else
      MessageBox MB_OK|MB_ICONSTOP "This uninstaller is running as a service account or in a \
        service's session, not as a user signed in to Windows. ${PRODUCT_NAME} is installed \
        for one user only: run the uninstaller as that user, in their session (a deployment \
        tool's user context)." /SD IDOK
    !endif
  ${Else}
    !if "${un}" == ""
      MessageBox MB_OK|MB_ICONSTOP "This installer is running as another user than the one \
        signed in to Windows, perhaps because an administrator's password was typed to start \
        it. ${PRODUCT_NAME} is installed for one user only, and it would go to that other \
        user's folders.$\n$\nStart the installer again as the signed-in user, without \
        typing another user's password." /SD IDOK
    !else
      MessageBox MB_OK|MB_ICONSTOP "This uninstaller is running as another user than the one \
        signed in to Windows, perhaps because an administrator's password was typed to start \
        it. It would look for ${PRODUCT_NAME} in that other user's folders.$\n$\nStart the \
        uninstaller again as the signed-in user, without typing another user's password." \
        /SD IDOK
    !endif
  ${EndIf}
  SetErrorLevel ${EXIT_OTHER_USER}
  Abort
FunctionEnd
!macroend
!insertmacro DEFINE_REFUSE_ACCOUNT ""
!insertmacro DEFINE_REFUSE_ACCOUNT "un."

; The user of the token on top of the stack: a TOKEN_USER (the SID's address first) in a
; buffer for the caller to System::Free, or 0 when it can't be read.
!macro DEFINE_TOKEN_USER un
Function ${un}TokenUser
  Exch $0
  Push $1
  Push $2
  System::Alloc 256
  Pop $1
  System::Call 'advapi32::GetTokenInformation(p r0, i 1, p r1, i 256, *i .r2) i .r0'
  ${If} $0 = 0
    System::Free $1
    StrCpy $1 0
  ${EndIf}
  StrCpy $0 $1
  Pop $2
  Pop $1
  Exch $0
FunctionEnd
!macroend
!insertmacro DEFINE_TOKEN_USER ""
!insertmacro DEFINE_TOKEN_USER "un."

; $5 = 1 when the token $2, of the user whose SID is at $9 (0: unknown), is a service
; account's or one of session 0, which holds the services and never a user's desktop.
; Uses $1, $3, $6 and $8.
!macro DEFINE_IS_SERVICE_CONTEXT un
Function ${un}IsServiceContext
  StrCpy $5 0
  ; WinLocalSystemSid, WinLocalServiceSid, WinNetworkServiceSid
  ${For} $1 22 24
    ${If} $9 P<> 0
      System::Call 'advapi32::IsWellKnownSid(p r9, i r1) i .r3'
      ${If} $3 <> 0
        StrCpy $5 1
      ${EndIf}
    ${EndIf}
  ${Next}
  ; TokenSessionId
  System::Call 'advapi32::GetTokenInformation(p r2, i 12, *i .r6, i 4, *i .r8) i .r1'
  ${If} $1 <> 0
  ${AndIf} $6 = 0
    StrCpy $5 1
  ${EndIf}
FunctionEnd
!macroend
!insertmacro DEFINE_IS_SERVICE_CONTEXT ""
!insertmacro DEFINE_IS_SERVICE_CONTEXT "un."

; $5 <> 0 when the desktop's shell window belongs to a process of the user whose SID is at
; $9, or there is no shell window; 0 when its process or token can't be opened, as
; another account's can't. Uses $0, $1, $3, $4, $6 and $8.
!macro DEFINE_IS_DESKTOP_USER un
Function ${un}IsDesktopUser
  StrCpy $5 1
  System::Call 'user32::GetShellWindow() p .r0'
  ${If} $0 P= 0
    Return
  ${EndIf}
  StrCpy $5 0
  System::Call 'user32::GetWindowThreadProcessId(p r0, *i .r1)'
  ; PROCESS_QUERY_LIMITED_INFORMATION
  System::Call 'kernel32::OpenProcess(i 0x1000, i 0, i r1) p .r0'
  ${If} $0 P= 0
    Return
  ${EndIf}
  ; TOKEN_QUERY
  System::Call 'advapi32::OpenProcessToken(p r0, i 8, *p .r3) i .r4'
  System::Call 'kernel32::CloseHandle(p r0)'
  ${If} $4 = 0
    Return
  ${EndIf}
  Push $3
  Call ${un}TokenUser
  Pop $6
  System::Call 'kernel32::CloseHandle(p r3)'
  ${If} $6 P<> 0
    ${If} $9 P<> 0
      System::Call '*$6(p .r8)'
      System::Call 'advapi32::EqualSid(p r8, p r9) i .r5'
    ${EndIf}
    System::Free $6
  ${EndIf}
FunctionEnd
!macroend
!insertmacro DEFINE_IS_DESKTOP_USER ""
!insertmacro DEFINE_IS_DESKTOP_USER "un."

; A per-user install or uninstall acts on the folders of the account that runs it, which
; must be the learner's at their desktop. Not a service account or a service's session (a
; deployment tool's system context, psexec -s): the program would land in the system's
; profile and the learner get nothing. Not another account whose password was typed to
; start it, as when an administrator's was: the desktop's user is that of the shell's
; process (Explorer), which another account can't open, nor its token; a learner's own
; program, elevated or not, always can. Without a shell window (a remote shell under the
; learner's own account) only the first rule applies. Elevation itself tells nothing: the
; learner's own account may be elevated, and under Wine every process is.
!macro DEFINE_STOP_UNLESS_DESKTOP_USER un
Function ${un}StopUnlessDesktopUser
  System::Call 'advapi32::OpenProcessToken(p -1, i 8, *p .r2)'
  Push $2
  Call ${un}TokenUser
  Pop $7
  StrCpy $9 0
  ${If} $7 P<> 0
    System::Call '*$7(p .r9)'
  ${EndIf}
  Call ${un}IsServiceContext
  ${If} $5 = 0
    Call ${un}IsDesktopUser
    ${If} $5 <> 0
      StrCpy $5 2
    ${EndIf}
  ${EndIf}
  ${If} $7 P<> 0
    System::Free $7
  ${EndIf}
  System::Call 'kernel32::CloseHandle(p r2)'
  ${If} $5 <> 2
    Call ${un}RefuseAccount
  ${EndIf}
FunctionEnd
!macroend
!insertmacro DEFINE_STOP_UNLESS_DESKTOP_USER ""
!insertmacro DEFINE_STOP_UNLESS_DESKTOP_USER "un."

Var UserSid  ; the SID of the user the installer runs as ("S-1-5-21-..."), or ""

; The text form of the SID whose address is on top of the stack, or "".
Function SidText
  Exch $0
  Push $1
  Push $2
  System::Call 'advapi32::ConvertSidToStringSidW(p r0, *p .r1) i .r2'
  StrCpy $0 ""
  ${If} $2 <> 0
    System::Call 'kernel32::lstrcpynW(w .r0, p r1, i ${NSIS_MAX_STRLEN})'
    System::Call 'kernel32::LocalFree(p r1)'
  ${EndIf}
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

Function ReadUserSid
  StrCpy $UserSid ""
  System::Call 'advapi32::OpenProcessToken(p -1, i 8, *p .r0) i .r1'
  ${If} $1 = 0
    Return
  ${EndIf}
  Push $0
  Call TokenUser
  Pop $1
  System::Call 'kernel32::CloseHandle(p r0)'
  ${If} $1 P<> 0
    System::Call '*$1(p .r2)'
    Push $2
    Call SidText
    Pop $UserSid
    System::Free $1
  ${EndIf}
FunctionEnd

; 1 on the stack when the SID text on top of it is the user's, SYSTEM's, the
; Administrators', CREATOR OWNER's (in an entry for what is put in a folder: the
; installer) or OWNER RIGHTS', else 0.
Function IsTrustedSid
  Exch $0
  ${If} $0 == ""
    StrCpy $0 0
  ${ElseIf} $0 == $UserSid
  ${OrIf} $0 == "S-1-5-18"
  ${OrIf} $0 == "S-1-5-32-544"
  ${OrIf} $0 == "S-1-3-0"
  ${OrIf} $0 == "S-1-3-4"
    StrCpy $0 1
  ${Else}
    StrCpy $0 0
  ${EndIf}
  Exch $0
FunctionEnd

; What lets an account change a file or folder: FILE_WRITE_DATA (add a file),
; FILE_APPEND_DATA (add a folder), FILE_WRITE_EA, FILE_DELETE_CHILD,
; FILE_WRITE_ATTRIBUTES, DELETE, WRITE_DAC, WRITE_OWNER, GENERIC_ALL, GENERIC_WRITE.
!define CHANGE_RIGHTS 0x500D0156

; Why the access list at $2 lets another account than IsTrustedSid's change what it
; protects, into $0, or "". An entry only inherited by what is put in a folder counts too:
; the installed files would get it. Uses $4-$9.
Function AclLetsOthersChange
  StrCpy $0 ""
  ; ACL: revision, padding, size, then the number of entries.
  System::Call '*$2(&i1, &i1, &i2, &i2 .r6)'
  IntOp $6 $6 & 0xFFFF
  StrCpy $7 0
  ${DoWhile} $7 < $6
    System::Call 'advapi32::GetAce(p r2, i r7, *p .r8) i .r4'
    IntOp $7 $7 + 1
    ${If} $4 = 0
      StrCpy $0 "its access list could not be read"
      Return
    ${EndIf}
    ; ACE_HEADER: type, flags, size; then the access mask.
    System::Call '*$8(&i1 .r4, &i1, &i2, i .r9)'
    IntOp $4 $4 & 0xFF
    IntOp $9 $9 & ${CHANGE_RIGHTS}
    ; The denying types take rights away.
    ${If} $9 = 0
    ${OrIf} $4 = 1
    ${OrIf} $4 = 6
    ${OrIf} $4 = 10
    ${OrIf} $4 = 12
      ${Continue}
    ${EndIf}
    ; ACCESS_ALLOWED and ACCESS_ALLOWED_CALLBACK have the SID after the mask; the object
    ; types, which files don't use, are refused rather than read.
    ${If} $4 <> 0
    ${AndIf} $4 <> 9
      StrCpy $0 "an entry of its access list of type $4 grants a right to change it"
      Return
    ${EndIf}
    System::Int64Op $8 + 8
    Call SidText
    Pop $5
    Push $5
    Call IsTrustedSid
    Pop $4
    ${If} $4 = 0
      StrCpy $0 "its access list lets $5 change it"
      Return
    ${EndIf}
  ${Loop}
FunctionEnd

; Why others than the user, SYSTEM and Administrators can change the file or folder on top
; of the stack, or "" when they can't: another owner (who may rewrite its access list), no
; access list at all, or an entry that lets another account change it.
Function OthersCanChange
  Exch $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  Push $7
  Push $8
  Push $9
  ; SE_FILE_OBJECT; OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION
  System::Call 'advapi32::GetNamedSecurityInfoW(w r0, i 1, i 5, *p .r1, p 0, *p .r2, p 0, \
    *p .r3) i .r4'
  ${If} $4 <> 0
    StrCpy $0 "its access list could not be read (error $4)"
  ${Else}
    Push $1
    Call SidText
    Pop $5
    Push $5
    Call IsTrustedSid
    Pop $4
    ${If} $4 = 0
      StrCpy $0 "it belongs to $5"
    ${ElseIf} $2 P= 0
      StrCpy $0 "it has no access list, which lets everyone change it"
    ${Else}
      Call AclLetsOthersChange
    ${EndIf}
    System::Call 'kernel32::LocalFree(p r3)'
  ${EndIf}
  Pop $9
  Pop $8
  Pop $7
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; Sets $0 to the refusal when others can change the existing folder $INSTDIR or a file in
; it, else to "". Rights already given can't be taken back by changing the folder's access
; list: another account may hold a handle opened with them, own a file in it or the folder
; itself. So such a folder is refused, not repaired.
Function CheckFolderAccess
  Push $INSTDIR
  Call OthersCanChange
  Pop $0
  ${If} $0 != ""
    StrCpy $0 "The folder $INSTDIR can be changed by other users of this computer ($0), \
      who could then replace ${PRODUCT_NAME}'s files with their own. Choose a new folder, \
      which the installer makes for you alone, or one that only you can change."
    Return
  ${EndIf}
  ClearErrors
  FindFirst $2 $1 "$INSTDIR\*"
  ${DoUntil} ${Errors}
    ${If} $1 != "."
    ${AndIf} $1 != ".."
      Push "$INSTDIR\$1"
      Call OthersCanChange
      Pop $3
      ${If} $3 != ""
        StrCpy $0 "$INSTDIR\$1 can be changed by other users of this computer ($3). Choose a \
          new folder, which the installer makes for you alone, or one that only you can \
          change."
        ${Break}
      ${EndIf}
    ${EndIf}
    FindNext $2 $1
  ${Loop}
  FindClose $2
FunctionEnd

; Makes $INSTDIR and its missing parents, each with the access list the security
; descriptor $4 gives. Sets $0 to the refusal, or leaves it "". A folder that appears
; meanwhile is someone else's: refused too.
Function MakeFoldersWithAccessList
  ; SECURITY_ATTRIBUTES: nLength, lpSecurityDescriptor, bInheritHandle, padded as on x64.
  System::Call '*(i 24, i 0, p r4, i 0, i 0) p .r5'
  ; The missing folders, the outermost on top of the stack.
  StrCpy $1 $INSTDIR
  StrCpy $2 0
  ${Do}
    ${If} ${FileExists} "$1\*.*"
      ${ExitDo}
    ${EndIf}
    Push $1
    IntOp $2 $2 + 1
    ${GetParent} $1 $3
    ${If} $3 == ""
      ${ExitDo}
    ${EndIf}
    StrCpy $1 $3
  ${Loop}
  ${DoWhile} $2 > 0
    Pop $1
    IntOp $2 $2 - 1
    ${If} $0 == ""
      System::Call 'kernel32::CreateDirectoryW(w r1, p r5) i .r3 ?e'
      Pop $6
      ${If} $3 = 0
        StrCpy $0 "The folder $1 could not be made (error $6)."
      ${EndIf}
    ${EndIf}
  ${Loop}
  System::Free $5
FunctionEnd

; Makes $INSTDIR and its missing parents. Outside the user's profile each one gets an
; access list of its own from its first moment: the user, SYSTEM and Administrators,
; nothing inherited (made in C:\ it would otherwise let every user of the computer change
; it, or rename a parent and put another folder in its place). Inside the profile they
; inherit the profile's, which is the user's alone; a folder given by a short name of the
; profile counts as outside, the safe side. An existing folder is checked instead. Sets $0
; to the refusal, or "".
Function MakeInstallFolder
  StrCpy $0 ""
  ${If} ${FileExists} "$INSTDIR\*.*"
    Call CheckFolderAccess
    Return
  ${EndIf}
  StrLen $1 $PROFILE
  StrCpy $2 $INSTDIR $1
  StrCpy $3 $INSTDIR 1 $1
  ${If} $2 == $PROFILE
  ${AndIf} $3 == "\"
    CreateDirectory "$INSTDIR"
    Return
  ${EndIf}
  ${If} $UserSid == ""
    StrCpy $0 "The folder $INSTDIR could not be made for you alone: your account could not be \
      read."
    Return
  ${EndIf}
  StrCpy $6 "D:P(A;OICI;FA;;;$UserSid)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"
  System::Call 'advapi32::ConvertStringSecurityDescriptorToSecurityDescriptorW(w r6, i 1, \
    *p .r4, p 0) i .r1'
  ${If} $1 = 0
    StrCpy $0 "The folder $INSTDIR could not be made for you alone."
    Return
  ${EndIf}
  Call MakeFoldersWithAccessList
  System::Call 'kernel32::LocalFree(p r4)'
FunctionEnd

; The folder the install goes to must be the recorded install, new, empty, or hold only
; files this installer writes (an install whose entry is gone): the uninstaller deletes its
; files by name, and those names (Uninstall.exe, install.log) are common ones. A stray
; Valdenne.exe beside another program's files doesn't make the folder Valdenne's. Sets $0
; to the refusal, or "", and $1 to its exit code. Before that, an existing folder that others
; can change is refused (CheckFolderAccess).
Function CheckInstallFolder
  StrCpy $0 ""
  ${If} ${FileExists} "$INSTDIR\*.*"
    Call CheckFolderAccess
    StrCpy $1 ${EXIT_FOLDER_OPEN_TO_OTHERS}
    ${If} $0 != ""
      Return
    ${EndIf}
  ${EndIf}
  ${If} $InstalledIn != ""
    Push $INSTDIR
    Push $InstalledIn
    Call SameFolder
    Pop $1
    ${If} $1 = 1
      Return
    ${EndIf}
  ${EndIf}
  ClearErrors
  FindFirst $2 $1 "$INSTDIR\*"
  ${DoUntil} ${Errors}
    StrCpy $3 0
    ${If} $1 == "."
    ${OrIf} $1 == ".."
      StrCpy $3 1
    ${ElseIf} $1 == "${PROGRAM_FILE}"
    ${OrIf} $1 == "${UNINSTALLER_FILE}"
    ${OrIf} $1 == "${LOG_FILE}"
    ${OrIf} $1 == "${NOTICES_FILE}"
    ${OrIf} $1 == "${LOADER_FILE}"
      ${IfNot} ${FileExists} "$INSTDIR\$1\*.*"
        StrCpy $3 1
      ${EndIf}
    ${EndIf}
    ${If} $3 = 0
      StrCpy $0 "The folder $INSTDIR already holds other files. ${PRODUCT_NAME} is installed \
        only in an empty or new folder, so that it never replaces or removes files that are \
        not its own. Choose another folder."
      StrCpy $1 ${EXIT_FOLDER_NOT_EMPTY}
      ${Break}
    ${EndIf}
    FindNext $2 $1
  ${Loop}
  FindClose $2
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
  ; Checked again as it is made: the folder may have appeared or changed since.
  Call MakeInstallFolder
  ${If} $0 != ""
    MessageBox MB_OK|MB_ICONSTOP "$0" /SD IDOK
    SetErrorLevel ${EXIT_FOLDER_OPEN_TO_OTHERS}
    Abort
  ${EndIf}
  SetOutPath "$INSTDIR"
  Call AskToCloseProgram
  File "/oname=${PROGRAM_FILE}" "${PROGRAM}"
  File "/oname=${LOADER_FILE}" "${LOADER}"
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
  ; In place (_?=), so that whoever runs them, Windows' settings or a deployment tool, waits
  ; for the uninstall's end and gets its exit code.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" \
    '"$INSTDIR\${UNINSTALLER_FILE}" _?=$INSTDIR'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" \
    '"$INSTDIR\${UNINSTALLER_FILE}" /S _?=$INSTDIR'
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

; NSIS takes /D= only unquoted, and ignores it otherwise. Administrators quote it, and some
; shells pass the whole argument quoted ("/D=C:\Learning Apps\Valdenne"): the folder is read
; from the command line itself, as the rest of it after " /D=", one surrounding pair of
; quotes taken off. Sets $0 to it, or "".
Function ReadFolderOption
  System::Call 'kernel32::GetCommandLineW() w .r1'
  StrLen $2 $1
  StrCpy $0 ""
  ${For} $3 0 $2
    StrCpy $4 $1 4 $3
    ${If} $4 S== " /D="
      IntOp $3 $3 + 4
      StrCpy $0 $1 "" $3
      ${Break}
    ${EndIf}
    StrCpy $4 $1 5 $3
    ${If} $4 S== ' "/D='
      IntOp $3 $3 + 5
      StrCpy $0 $1 "" $3
      StrCpy $0 '"$0'
      ${Break}
    ${EndIf}
  ${Next}
  StrLen $2 $0
  StrCpy $3 $0 1
  StrCpy $4 $0 "" -1
  ${If} $2 >= 2
  ${AndIf} $3 == '"'
  ${AndIf} $4 == '"'
    StrCpy $0 $0 -1 1
  ${EndIf}
FunctionEnd

Function .onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/DesktopShortcut" $1
  ${IfNot} ${Errors}
    SectionSetFlags ${SecDesktopShortcut} ${SF_SELECTED}
  ${EndIf}

  Call StopUnlessDesktopUser
  Call ReadUserSid

  ; An uninstall that has just ended may still be removing its uninstaller from the folder
  ; this install is about to use. SYNCHRONIZE, MUTEX_MODIFY_STATE
  System::Call 'kernel32::OpenMutexW(i 0x00100001, i 0, w "${UNINSTALL_MUTEX}") p .r0'
  ${If} $0 P<> 0
    System::Call 'kernel32::WaitForSingleObject(p r0, i 70000) i .r1'
    ${If} $1 = 0
    ${OrIf} $1 = 0x80
      System::Call 'kernel32::ReleaseMutex(p r0)'
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p r0)'
  ${EndIf}

  ; An install is upgraded where it is: a second copy elsewhere would have no uninstall
  ; entry of its own, and its uninstaller would later remove the entry of the other.
  Call FindInstall
  Call ReadFolderOption
  ${If} $0 == ""
    StrCpy $INSTDIR "${DEFAULT_INSTALL_DIR}"
    ${If} $InstalledIn != ""
      StrCpy $INSTDIR $InstalledIn
    ${EndIf}
  ${Else}
    StrCpy $1 $0
    Push $0
    Call FullPath
    Pop $INSTDIR
    ${If} $InstalledIn != ""
      Push $INSTDIR
      Push $InstalledIn
      Call SameFolder
      Pop $0
      StrCpy $INSTDIR $InstalledIn
      ${If} $0 = 0
        !insertmacro Log "Not installed in $1: ${PRODUCT_NAME} is installed in $InstalledIn."
        MessageBox MB_OK|MB_ICONEXCLAMATION "${PRODUCT_NAME} is already installed in \
          $InstalledIn, and is updated there.$\n$\nTo install it in $1 instead, uninstall it \
          first, then run this installer again." /SD IDOK
        SetErrorLevel ${EXIT_INSTALLED_ELSEWHERE}
        Abort
      ${EndIf}
    ${EndIf}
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

  ; The directory page checks the folder the user types; silent mode has no page, and an
  ; upgrade skips it: its folder is checked too, but for its files.
  ${If} ${Silent}
    Call CheckInstallFolder
    ${If} $0 != ""
      SetErrorLevel $1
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

; Deletes the folder $0 whole or not at all, by way of the name $1: renamed first (Windows
; refuses that while a file in it is open), checked to hold no file or folder that anyone
; has open (Wine renames such a folder all the same), and only then deleted. One that can't
; go is put back under its name, untouched. Sets $2 to "deleted", "kept" (as it was), or
; "partly" (a file was opened between the check and the deletion: what is left is under $1,
; and the profile as the program sees it is gone).
Function un.DeleteFolderWhole
  StrCpy $2 "kept"
  ; What an earlier try left under that name.
  RMDir /r "$1"
  ${If} ${FileExists} "$1"
    StrCpy $2 "partly"
    ${IfNot} ${FileExists} "$0"
      Return
    ${EndIf}
    StrCpy $2 "kept"
    Return
  ${EndIf}
  ${IfNot} ${FileExists} "$0"
    StrCpy $2 "deleted"
    Return
  ${EndIf}
  ClearErrors
  Rename "$0" "$1"
  ${If} ${Errors}
    Return
  ${EndIf}
  StrCpy $R5 ""
  StrCpy $R9 $1
  StrCpy $R6 ""
  Call un.NoteInUse
  ${If} $R5 == ""
    ${Locate} "$1" "/L=FD /M=*.* /G=1" un.CheckUnused
  ${EndIf}
  ${If} $R5 != ""
    Rename "$1" "$0"
    Return
  ${EndIf}
  RMDir /r "$1"
  StrCpy $2 "deleted"
  ${If} ${FileExists} "$1"
    StrCpy $2 "partly"
  ${EndIf}
FunctionEnd

; Sets $R5 to the file (or, when $R6 is "", folder) $R9 when someone has it open: it can't
; be opened to delete, shared with no one.
Function un.NoteInUse
  StrCpy $R1 0
  ${If} $R6 == ""
    StrCpy $R1 0x02000000  ; FILE_FLAG_BACKUP_SEMANTICS, to open a folder
  ${EndIf}
  ; DELETE, no sharing, OPEN_EXISTING
  System::Call 'kernel32::CreateFileW(w R9, i 0x10000, i 0, p 0, i 3, i R1, p 0) p .R0'
  ${If} $R0 P= -1
    StrCpy $R5 $R9
  ${Else}
    System::Call 'kernel32::CloseHandle(p R0)'
  ${EndIf}
FunctionEnd

; The ${Locate} callback: stops at the first file or folder in use.
Function un.CheckUnused
  Call un.NoteInUse
  ${If} $R5 != ""
    Push "StopLocate"
  ${Else}
    Push ""
  ${EndIf}
FunctionEnd

; The runtime's processes may still hold files of the profile for a moment after the
; program has closed: try for a few seconds, then let the user retry or stop. The profile
; goes whole or not at all, so that stopping leaves the learner an installed program with
; the whole profile. Silent mode stops, with the program still installed, rather than
; report an uninstall that left the learner's data behind.
Section /o "un.Delete my browsing data (sign-in and site data)" SecUnProfile
  StrCpy $0 "$LOCALAPPDATA\${APP_IDENTIFIER}"
  StrCpy $1 "$0.deleting"
  ${Do}
    ${For} $3 1 10
      Call un.DeleteFolderWhole
      ${If} $2 == "deleted"
        Goto profile_deleted
      ${EndIf}
      Sleep 500
    ${Next}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Your browsing data could not be deleted, \
      as a file in $0 is in use. Close the programs that may use it, then click Retry.$\n$\n\
      Cancel stops the uninstall: ${PRODUCT_NAME} stays installed." \
      /SD IDCANCEL IDRETRY profile_retry
    ${If} $2 == "kept"
      !insertmacro Log "Not uninstalled: the browsing profile $0 could not be deleted (a \
        file in it is in use); it is kept whole."
    ${Else}
      !insertmacro Log "Not uninstalled: the browsing profile $0 was deleted but for files \
        in use, left in $1."
    ${EndIf}
    SetErrorLevel ${EXIT_PROFILE_NOT_DELETED}
    Abort
    profile_retry:
  ${Loop}
  profile_deleted:
  DetailPrint "Deleted the browsing profile $0."
SectionEnd

Section "-un.Files"
  ; The shortcuts and the entry are this copy's only when the entry names its folder: an
  ; older copy left elsewhere must not remove those of the install that replaced it.
  ; Decided while the folder is there to be identified.
  StrCpy $2 0
  ReadRegStr $1 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $1 != ""
    Push $1
    Push $INSTDIR
    Call un.SameFolder
    Pop $2
  ${EndIf}
  Delete "$INSTDIR\${PROGRAM_FILE}"
  Delete "$INSTDIR\${LOADER_FILE}"
  Delete "$INSTDIR\${NOTICES_FILE}"
  Delete "$INSTDIR\${LOG_FILE}"
  ${If} $2 = 1
    Delete "$SMPROGRAMS\${SHORTCUT_FILE}"
    Delete "$DESKTOP\${SHORTCUT_FILE}"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ${EndIf}
  Delete "$INSTDIR\${UNINSTALLER_FILE}"
  ; Run in place (_?=, as the registered commands run it), this is the running file, which
  ; Windows deletes only once this process has ended.
  ${If} ${FileExists} "$INSTDIR\${UNINSTALLER_FILE}"
    Call un.RemoveAfterExit
  ${EndIf}
  ; Only an empty folder goes: the user may have put files of their own in it.
  RMDir "$INSTDIR"
SectionEnd

; A copy of the uninstaller in the temporary folder (which stays there, as the copy NSIS
; runs from otherwise does) waits for this process to end, then deletes the uninstaller and
; the folder if it is empty. It holds the mutex installers wait for from before this process
; ends until it is done, so that it never deletes the files of an install started at once.
Function un.RemoveAfterExit
  GetTempFileName $0
  Delete $0
  CreateDirectory $0
  CopyFiles /SILENT /FILESONLY "$EXEPATH" "$0\${UNINSTALLER_FILE}"
  ; SECURITY_ATTRIBUTES that make the handles inheritable.
  System::Call '*(i 24, p 0, i 1) p .r5'
  System::Call 'kernel32::CreateEventW(p r5, i 1, i 0, p 0) p .r3'
  System::Call 'kernel32::GetCurrentProcess() p .r1'
  ; SYNCHRONIZE
  System::Call 'kernel32::DuplicateHandle(p r1, p r1, p r1, *p .r2, i 0x00100000, i 1, i 0)'
  StrCpy $4 '"$0\${UNINSTALLER_FILE}" /S /WaitFor=$2 /Ready=$3 _?=$INSTDIR'
  System::Alloc 104  ; STARTUPINFOW
  Pop $6
  System::Call '*$6(i 104)'
  System::Alloc 24   ; PROCESS_INFORMATION
  Pop $7
  System::Call 'kernel32::CreateProcessW(p 0, w r4, p 0, p 0, i 1, i 0, p 0, p 0, p r6, p r7) i .r8'
  ${If} $8 <> 0
    System::Call '*$7(p .r8, p .r9)'
    System::Call 'kernel32::CloseHandle(p r8)'
    System::Call 'kernel32::CloseHandle(p r9)'
    System::Call 'kernel32::WaitForSingleObject(p r3, i 10000)'
  ${EndIf}
  System::Free $7
  System::Free $6
  System::Free $5
  System::Call 'kernel32::CloseHandle(p r2)'
  System::Call 'kernel32::CloseHandle(p r3)'
FunctionEnd

; The copy that un.RemoveAfterExit starts: /WaitFor= names the handle of the uninstaller
; that ended, /Ready= the event to set once the mutex is held.
Function un.RemoveAfterExitOf
  ${GetOptions} $0 "/Ready=" $2
  System::Call 'kernel32::CreateMutexW(p 0, i 1, w "${UNINSTALL_MUTEX}") p .r3'
  System::Call 'kernel32::SetEvent(p r2)'
  System::Call 'kernel32::CloseHandle(p r2)'
  ; However long the user leaves the uninstaller's last page open.
  System::Call 'kernel32::WaitForSingleObject(p r1, i -1)'
  System::Call 'kernel32::CloseHandle(p r1)'
  Delete "$INSTDIR\${UNINSTALLER_FILE}"
  RMDir "$INSTDIR"
  System::Call 'kernel32::ReleaseMutex(p r3)'
  System::Call 'kernel32::CloseHandle(p r3)'
FunctionEnd

Function un.onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/WaitFor=" $1
  ${IfNot} ${Errors}
    Call un.RemoveAfterExitOf
    Quit
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 "/DeleteProfile" $1
  ${IfNot} ${Errors}
    SectionSetFlags ${SecUnProfile} ${SF_SELECTED}
  ${EndIf}
  Call un.StopUnlessDesktopUser
FunctionEnd
