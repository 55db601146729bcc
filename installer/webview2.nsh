; Makes sure a WebView2 runtime is installed, as the shell's install mode says: download
; Microsoft's Evergreen bootstrapper and run it silently. A failure never fails the
; install: the user is told (the exit code and the log say it in silent mode), and the
; program's own missing-runtime dialog takes over when it starts.
;
; The includer provides, before the !include: PRODUCT_NAME, the exit code
; EXIT_RUNTIME_MISSING, the macro `Log text` (appends a line to the install log) and
; CONSTANTS, the build's include of the values it shares with the program.
; EnsureWebView2Runtime uses $0-$9 as it likes.
!ifndef PRODUCT_NAME
  !error "webview2.nsh: define PRODUCT_NAME before including it"
!endif
!ifndef EXIT_RUNTIME_MISSING
  !error "webview2.nsh: define EXIT_RUNTIME_MISSING (the installer's exit code) before including it"
!endif
!ifndef CONSTANTS
  !error "webview2.nsh: define CONSTANTS (the build's include of shared values) before including it"
!endif
!ifmacrondef Log
  !error "webview2.nsh: define the macro Log (a line of the install log) before including it"
!endif

; Microsoft's documented address of the Evergreen bootstrapper. The tests build the
; installer with a loopback address instead.
!ifndef WEBVIEW2_BOOTSTRAPPER_URL
  !define WEBVIEW2_BOOTSTRAPPER_URL "https://go.microsoft.com/fwlink/p/?LinkId=2124703"
!endif
; The bootstrapper is run only with a valid Authenticode signature of this signer, whose
; certificates chain to this root (the SHA-256 of its certificate), none of them revoked.
; A display name alone is anyone's to put in a certificate; the root is Microsoft's code
; signing root, under which its signing certificates are issued (the loader of the SDK
; chains to it too). The tests' stand-in is signed with throw-away certificates of their
; own names under a throw-away root.
!ifndef WEBVIEW2_BOOTSTRAPPER_SIGNER
  !define WEBVIEW2_BOOTSTRAPPER_SIGNER "Microsoft Corporation"
!endif
!ifndef WEBVIEW2_BOOTSTRAPPER_ROOT
  !define WEBVIEW2_BOOTSTRAPPER_ROOT_NAME "Microsoft Root Certificate Authority 2011"
  !define WEBVIEW2_BOOTSTRAPPER_ROOT \
    "847DF6A78497943F27FC72EB93F9A637320A02B561D0A91B09E87A7807ED7C61"
!endif
!ifndef WEBVIEW2_BOOTSTRAPPER_ROOT_NAME
  !error "WEBVIEW2_BOOTSTRAPPER_ROOT_NAME (the pinned root's name, for the log) is not defined"
!endif
; Time limits in seconds: the bootstrapper is about 2 MB; it then downloads and installs
; the runtime itself, some 150 MB. The tests use short ones.
!ifndef WEBVIEW2_DOWNLOAD_TIME_LIMIT
  !define WEBVIEW2_DOWNLOAD_TIME_LIMIT 300
!endif
!ifndef WEBVIEW2_INSTALL_TIME_LIMIT
  !define WEBVIEW2_INSTALL_TIME_LIMIT 1200
!endif
; The longest wait for a connection or for the next bytes of the download.
!if ${WEBVIEW2_DOWNLOAD_TIME_LIMIT} < 30
  !define /math _WEBVIEW2_NETWORK_WAIT_MS ${WEBVIEW2_DOWNLOAD_TIME_LIMIT} * 1000
!else
  !define _WEBVIEW2_NETWORK_WAIT_MS 30000
!endif
; WEBVIEW2_MIN_VERSION (the program refuses older runtimes, as Microsoft's loader does) and
; the stable channel's WEBVIEW2_STABLE_CHANNEL_GUID come from the build's include, as the
; program gets them.

!define WEBVIEW2_CLIENT_KEY "Microsoft\EdgeUpdate\Clients\${WEBVIEW2_STABLE_CHANNEL_GUID}"
!define WINTRUST_ACTION_GENERIC_VERIFY_V2 "{00AAC56B-CD44-11D0-8CC2-00C04FC295EE}"

Var WebView2Version
Var WebView2Failure  ; what went wrong, for the log
Var WebView2Problem  ; the same in plain words, for the user
Var WebView2File     ; the downloaded bootstrapper, held open from its check to its end

!macro _ReadWebView2Version root key
  ${If} $WebView2Version == ""
    ReadRegStr $0 ${root} "${key}" "pv"
    ${If} $0 != ""
      ${VersionCompare} $0 ${WEBVIEW2_MIN_VERSION} $1
      ${If} $1 <> 2
        StrCpy $WebView2Version $0
      ${EndIf}
    ${EndIf}
  ${EndIf}
!macroend

; $WebView2Version: the installed runtime's version, or "". Microsoft's documented check
; for installers: a "pv" value other than empty or 0.0.0.0 under the Evergreen runtime's
; client key, per machine (the 32-bit view on 64-bit Windows, then the native one), then
; per user; a version the program would refuse counts as none.
Function FindWebView2Runtime
  Push $0
  Push $1
  StrCpy $WebView2Version ""
  !insertmacro _ReadWebView2Version HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT_KEY}"
  !insertmacro _ReadWebView2Version HKLM "SOFTWARE\${WEBVIEW2_CLIENT_KEY}"
  !insertmacro _ReadWebView2Version HKCU "Software\${WEBVIEW2_CLIENT_KEY}"
  Pop $1
  Pop $0
FunctionEnd

Var DownloadSession   ; WinINet's handles of the download, 0 when not open
Var DownloadRequest
Var DownloadFile      ; the file written, -1 when not open
Var DownloadDeadline  ; GetTickCount64() past which the download is given up
Var DownloadLength    ; the length the server announced, -1 when it announced none
Var DownloadReceived  ; the bytes received

; Opens the bootstrapper's address with Windows' own client (WinINet: the user's proxy
; settings, the system's certificate store, the address's redirect followed), each wait
; for the network bounded, and reads the answer's status and announced length.
Function OpenBootstrapperDownload
  ; INTERNET_OPEN_TYPE_PRECONFIG
  System::Call 'wininet::InternetOpenW(w "${PRODUCT_NAME} Setup", i 0, p 0, p 0, i 0) p .r2 ?e'
  Pop $0
  StrCpy $DownloadSession $2
  ${If} $DownloadSession P<> 0
    ; Connect, send and receive time-outs.
    System::Call 'wininet::InternetSetOptionW(p r2, i 2, *i ${_WEBVIEW2_NETWORK_WAIT_MS}, i 4)'
    System::Call 'wininet::InternetSetOptionW(p r2, i 5, *i ${_WEBVIEW2_NETWORK_WAIT_MS}, i 4)'
    System::Call 'wininet::InternetSetOptionW(p r2, i 6, *i ${_WEBVIEW2_NETWORK_WAIT_MS}, i 4)'
    ; INTERNET_FLAG_RELOAD, _NO_CACHE_WRITE, _NO_COOKIES, _NO_UI
    System::Call 'wininet::InternetOpenUrlW(p r2, w "${WEBVIEW2_BOOTSTRAPPER_URL}", p 0, i 0, \
      i 0x84080200, p 0) p .r3 ?e'
    Pop $0
    StrCpy $DownloadRequest $3
  ${EndIf}
  ${If} $DownloadRequest P= 0
    IntFmt $0 "0x%08X" $0
    StrCpy $WebView2Failure "its download from ${WEBVIEW2_BOOTSTRAPPER_URL} failed (error $0)"
    Return
  ${EndIf}
  ; HTTP_QUERY_STATUS_CODE as a number
  System::Call 'wininet::HttpQueryInfoW(p r3, i 0x20000013, *i .r7, *i 4, p 0) i .r8'
  ${If} $8 = 0
  ${OrIf} $7 <> 200
    StrCpy $WebView2Failure "its download from ${WEBVIEW2_BOOTSTRAPPER_URL} failed (HTTP \
      status $7)"
  ${EndIf}
  ; HTTP_QUERY_CONTENT_LENGTH as a number: a connection the server ends early looks like
  ; the file's end to the reads.
  System::Call 'wininet::HttpQueryInfoW(p r3, i 0x20000005, *i .r7, *i 4, p 0) i .r8'
  StrCpy $DownloadLength $7
  ${If} $8 = 0
    StrCpy $DownloadLength -1
  ${EndIf}
FunctionEnd

; Writes what the server sends to the file named by $1, a piece at a time, until the
; answer ends, a wait for the network runs out or the time limit passes (checked between
; the pieces, so that a server that trickles bytes forever is cut off too).
Function SaveBootstrapperDownload
  ; GENERIC_WRITE, no sharing, CREATE_ALWAYS
  System::Call 'kernel32::CreateFileW(w r1, i 0x40000000, i 0, p 0, i 2, i 0x80, p 0) p .r5 ?e'
  Pop $0
  StrCpy $DownloadFile $5
  ${If} $DownloadFile P= -1
    IntFmt $0 "0x%08X" $0
    StrCpy $WebView2Failure "its download could not be saved to $1 (error $0)"
    Return
  ${EndIf}
  System::Alloc 65536
  Pop $4
  ${Do}
    ; Waits, within the receive time-out, until some bytes are there or the file ended.
    System::Call 'wininet::InternetQueryDataAvailable(p $DownloadRequest, *i .r7, i 0, p 0) \
      i .r8 ?e'
    Pop $0
    ${If} $8 <> 0
    ${AndIf} $7 > 65536
      StrCpy $7 65536
    ${EndIf}
    ${If} $8 <> 0
    ${AndIf} $7 > 0
      System::Call 'wininet::InternetReadFile(p $DownloadRequest, p r4, i r7, *i .r7) i .r8 ?e'
      Pop $0
    ${EndIf}
    ${If} $8 = 0
      IntFmt $0 "0x%08X" $0
      StrCpy $WebView2Failure "its download from ${WEBVIEW2_BOOTSTRAPPER_URL} failed \
        (error $0)"
      ${ExitDo}
    ${EndIf}
    ${If} $7 = 0
      ${ExitDo}
    ${EndIf}
    IntOp $DownloadReceived $DownloadReceived + $7
    System::Call 'kernel32::WriteFile(p $DownloadFile, p r4, i r7, *i .r8, p 0) i .r8 ?e'
    Pop $0
    ${If} $8 = 0
      IntFmt $0 "0x%08X" $0
      StrCpy $WebView2Failure "its download could not be saved to $1 (error $0)"
      ${ExitDo}
    ${EndIf}
    System::Call 'kernel32::GetTickCount64() l .r7'
    System::Int64Op $7 > $DownloadDeadline
    Pop $7
    ${If} $7 = 1
      StrCpy $WebView2Failure "its download from ${WEBVIEW2_BOOTSTRAPPER_URL} did not \
        finish within ${WEBVIEW2_DOWNLOAD_TIME_LIMIT} s"
      ${ExitDo}
    ${EndIf}
  ${Loop}
  System::Free $4
  ${If} $WebView2Failure == ""
  ${AndIf} $DownloadLength >= 0
  ${AndIf} $DownloadReceived <> $DownloadLength
    StrCpy $WebView2Failure "its download from ${WEBVIEW2_BOOTSTRAPPER_URL} ended after \
      $DownloadReceived of $DownloadLength bytes"
  ${EndIf}
FunctionEnd

Function CloseBootstrapperDownload
  ${If} $DownloadFile P<> -1
    System::Call 'kernel32::CloseHandle(p $DownloadFile)'
  ${EndIf}
  ${If} $DownloadRequest P<> 0
    System::Call 'wininet::InternetCloseHandle(p $DownloadRequest)'
  ${EndIf}
  ${If} $DownloadSession P<> 0
    System::Call 'wininet::InternetCloseHandle(p $DownloadSession)'
  ${EndIf}
FunctionEnd

; Downloads the bootstrapper to the file named by $1 within the time limit. Sets
; $WebView2Failure and $WebView2Problem on failure.
Function DownloadBootstrapper
  StrCpy $DownloadSession 0
  StrCpy $DownloadRequest 0
  StrCpy $DownloadFile -1
  StrCpy $DownloadLength -1
  StrCpy $DownloadReceived 0
  System::Call 'kernel32::GetTickCount64() l .r6'
  System::Int64Op $6 + ${WEBVIEW2_DOWNLOAD_TIME_LIMIT}000
  Pop $DownloadDeadline
  Call OpenBootstrapperDownload
  ${If} $WebView2Failure == ""
    Call SaveBootstrapperDownload
  ${EndIf}
  Call CloseBootstrapperDownload
  ${If} $WebView2Failure != ""
    StrCpy $WebView2Problem "could not be downloaded"
  ${EndIf}
FunctionEnd

; From the state of a verified signature ($5): the signer's name as Windows shows it
; ($6) and the SHA-256 of the last certificate of the chain Windows built for it, its root
; ($R1, in capitals; "" when either can't be read).
Function ReadBootstrapperSigner
  StrCpy $6 ""
  StrCpy $R1 ""
  ; The provider data, its first signer, the signer's certificate chain.
  System::Call 'wintrust::WTHelperProvDataFromStateData(p r5) p .r7'
  System::Call 'wintrust::WTHelperGetProvSignerFromChain(p r7, i 0, i 0, i 0) p .r7'
  ${If} $7 P= 0
    Return
  ${EndIf}
  ; CRYPT_PROVIDER_SGNR: cbStruct, sftVerifyAsOf, then csCertChain.
  System::Call '*$7(i, i, i, i .R0)'
  System::Call 'wintrust::WTHelperGetProvCertFromChain(p r7, i 0) p .r2'
  ${If} $2 P<> 0
    ; CRYPT_PROVIDER_CERT: cbStruct, then pCert.
    System::Call '*$2(i, i, p .r2)'
    System::Call 'crypt32::CertGetNameStringW(p r2, i 4, i 0, p 0, w .r6, i ${NSIS_MAX_STRLEN})'
  ${EndIf}
  ${If} $R0 < 1
    Return
  ${EndIf}
  IntOp $R0 $R0 - 1
  System::Call 'wintrust::WTHelperGetProvCertFromChain(p r7, i R0) p .r2'
  ${If} $2 P= 0
    Return
  ${EndIf}
  System::Call '*$2(i, i, p .r2)'
  ; CERT_CONTEXT: dwCertEncodingType, then pbCertEncoded and cbCertEncoded.
  System::Call '*$2(i, i, p .r3, i .r4)'
  System::Alloc 32
  Pop $2
  System::Call 'crypt32::CryptHashCertificate2(w "SHA256", i 0, p 0, p r3, i r4, p r2, \
    *i 32) i .r4'
  ${If} $4 <> 0
    ${For} $R0 0 31
      System::Int64Op $2 + $R0
      Pop $3
      System::Call '*$3(&i1 .r4)'
      IntOp $4 $4 & 0xFF
      IntFmt $4 "%02X" $4
      StrCpy $R1 "$R1$4"
    ${Next}
  ${EndIf}
  System::Free $2
FunctionEnd

; Checks the Authenticode signature of the file named by $1 and held by $WebView2File
; (WinVerifyTrust reads it through that handle, no UI, checking the revocation of every
; certificate of the chain but the root's), that its signer's name is
; WEBVIEW2_BOOTSTRAPPER_SIGNER and that its chain ends in WEBVIEW2_BOOTSTRAPPER_ROOT. Sets
; $WebView2Failure and $WebView2Problem when the file must not be run.
Function VerifyBootstrapper
  Push $0
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  Push $7
  Push $R0
  Push $R1
  System::Call '*(&w${NSIS_MAX_STRLEN} r1) p .r2'
  ; WINTRUST_FILE_INFO: cbStruct, pcwszFilePath, hFile, pgKnownSubject.
  System::Call '*(i 32, i 0, p r2, p $WebView2File, p 0) p .r3'
  ; WINTRUST_DATA, padded as on x64 (88 bytes): no UI, WTD_REVOKE_WHOLECHAIN, one file,
  ; WTD_STATEACTION_VERIFY, which keeps the state for reading the signer,
  ; WTD_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT (a root is trusted as such, not revoked).
  System::Call '*(i 88, i 0, p 0, p 0, i 2, i 1, i 1, i 0, p r3, i 1, i 0, p 0, p 0, i 0x80, i 0, p 0) p .r4'
  System::Call 'wintrust::WinVerifyTrust(p -1, g "${WINTRUST_ACTION_GENERIC_VERIFY_V2}", p r4) i .r0'
  System::Call '*$4(i, i, p, p, i, i, i, i, p, i, i, p .r5)'
  StrCpy $6 ""
  StrCpy $R1 ""
  ${If} $0 = 0
  ${AndIf} $5 P<> 0
    Push $2
    Push $3
    Push $4
    Call ReadBootstrapperSigner
    Pop $4
    Pop $3
    Pop $2
  ${EndIf}
  ; WTD_STATEACTION_CLOSE releases that state.
  System::Call '*$4(i 88, i 0, p 0, p 0, i 2, i 1, i 1, i 0, p r3, i 2, i 0, p r5, p 0, i 0x80, i 0, p 0)'
  System::Call 'wintrust::WinVerifyTrust(p -1, g "${WINTRUST_ACTION_GENERIC_VERIFY_V2}", p r4) i'
  System::Free $4
  System::Free $3
  System::Free $2
  ${If} $0 <> 0
    IntFmt $0 "0x%08X" $0
    StrCpy $WebView2Failure "the downloaded installer has no valid signature (error $0)"
  ${ElseIf} $6 S!= "${WEBVIEW2_BOOTSTRAPPER_SIGNER}"
    StrCpy $WebView2Failure \
      "the downloaded installer is not signed by ${WEBVIEW2_BOOTSTRAPPER_SIGNER}"
  ${ElseIf} $R1 S!= "${WEBVIEW2_BOOTSTRAPPER_ROOT}"
    StrCpy $WebView2Failure "the downloaded installer's signature does not chain to \
      ${WEBVIEW2_BOOTSTRAPPER_ROOT_NAME} (its root's SHA-256 is $R1)"
  ${EndIf}
  ${If} $WebView2Failure != ""
    StrCpy $WebView2Problem "could not be installed, because the file that was downloaded \
      is not signed by ${WEBVIEW2_BOOTSTRAPPER_SIGNER}"
  ${EndIf}
  Pop $R1
  Pop $R0
  Pop $7
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $0
FunctionEnd

; Runs the checked bootstrapper with "/silent /install" and waits for it, within the time
; limit. It runs in a job, which holds every process it starts too: one that runs longer is
; stopped with all of them. Sets $0 to its exit code, or $WebView2Failure.
Function RunBootstrapper
  StrCpy $2 '"$1" /silent /install'
  System::Call 'kernel32::CreateJobObjectW(p 0, p 0) p .r7'
  System::Alloc 104  ; STARTUPINFOW
  Pop $3
  System::Call '*$3(i 104)'
  System::Alloc 24   ; PROCESS_INFORMATION
  Pop $4
  ; CREATE_SUSPENDED: in the job before it can start anything.
  System::Call 'kernel32::CreateProcessW(p 0, w r2, p 0, p 0, i 0, i 4, p 0, p 0, p r3, p r4) i .r5 ?e'
  Pop $0
  ${If} $5 = 0
    IntFmt $0 "0x%08X" $0
    StrCpy $WebView2Failure "its installer could not be started (error $0)"
  ${Else}
    System::Call '*$4(p .r5, p .r6)'
    StrCpy $8 0
    ${If} $7 P<> 0
      System::Call 'kernel32::AssignProcessToJobObject(p r7, p r5) i .r8'
    ${EndIf}
    System::Call 'kernel32::ResumeThread(p r6)'
    System::Call 'kernel32::CloseHandle(p r6)'
    System::Call 'kernel32::WaitForSingleObject(p r5, i ${WEBVIEW2_INSTALL_TIME_LIMIT}000) i .r6'
    ${If} $6 = 0
      System::Call 'kernel32::GetExitCodeProcess(p r5, *i .r0)'
    ${ElseIf} $8 = 0
      System::Call 'kernel32::TerminateProcess(p r5, i 1)'
      System::Call 'kernel32::WaitForSingleObject(p r5, i 10000)'
      StrCpy $WebView2Failure "its installer did not finish within \
        ${WEBVIEW2_INSTALL_TIME_LIMIT} s and was stopped; processes it started may still run"
    ${Else}
      System::Call 'kernel32::TerminateJobObject(p r7, i 1)'
      ; JOBOBJECT_BASIC_ACCOUNTING_INFORMATION: four durations, the page faults, the
      ; processes in all, those still active. They end a moment after being stopped.
      System::Call '*(l, l, l, l, i, i, i, i) p .r2'
      ${For} $6 1 50
        System::Call 'kernel32::QueryInformationJobObject(p r7, i 1, p r2, i 48, p 0)'
        System::Call '*$2(l, l, l, l, i, i .r9, i .r8)'
        ${If} $8 = 0
          ${Break}
        ${EndIf}
        Sleep 200
      ${Next}
      System::Free $2
      ${If} $8 = 0
        StrCpy $WebView2Failure "its installer did not finish within \
          ${WEBVIEW2_INSTALL_TIME_LIMIT} s and was stopped, together with the processes it \
          started ($9 processes in all)"
      ${Else}
        StrCpy $WebView2Failure "its installer did not finish within \
          ${WEBVIEW2_INSTALL_TIME_LIMIT} s and was stopped, but $8 of its $9 processes \
          (itself and those it started) still run"
      ${EndIf}
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p r5)'
  ${EndIf}
  ${If} $7 P<> 0
    System::Call 'kernel32::CloseHandle(p r7)'
  ${EndIf}
  System::Free $4
  System::Free $3
  ${If} $WebView2Failure != ""
    StrCpy $WebView2Problem "could not be installed"
  ${EndIf}
FunctionEnd

; Finds the runtime, else downloads the bootstrapper, checks it and runs it, then looks
; for the runtime again.
Function EnsureWebView2Runtime
  Call FindWebView2Runtime
  ${If} $WebView2Version != ""
    !insertmacro Log "WebView2 Runtime $WebView2Version found."
    Return
  ${EndIf}

  StrCpy $WebView2Failure ""
  InitPluginsDir
  StrCpy $1 "$PLUGINSDIR\MicrosoftEdgeWebview2Setup.exe"
  DetailPrint "Downloading the WebView2 Runtime..."
  Call DownloadBootstrapper

  ; From here to the bootstrapper's end the file is open for reading only, and shared
  ; for reading only: no one can change or replace what was checked before it runs.
  StrCpy $WebView2File -1
  ${If} $WebView2Failure == ""
    ; GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING
    System::Call 'kernel32::CreateFileW(w r1, i 0x80000000, i 1, p 0, i 3, i 0, p 0) p .r2 ?e'
    Pop $0
    StrCpy $WebView2File $2
    ${If} $WebView2File P= -1
      IntFmt $0 "0x%08X" $0
      StrCpy $WebView2Failure "the downloaded installer could not be opened (error $0)"
      StrCpy $WebView2Problem "could not be installed"
    ${Else}
      Call VerifyBootstrapper
    ${EndIf}
  ${EndIf}

  ${If} $WebView2Failure == ""
    DetailPrint "Installing the WebView2 Runtime..."
    Call RunBootstrapper
  ${EndIf}
  ${If} $WebView2File P<> -1
    System::Call 'kernel32::CloseHandle(p $WebView2File)'
  ${EndIf}

  ${If} $WebView2Failure == ""
    Call FindWebView2Runtime
    ${If} $WebView2Version != ""
      !insertmacro Log "WebView2 Runtime $WebView2Version installed."
      Return
    ${EndIf}
    StrCpy $WebView2Failure "its installer ended with code $0"
    StrCpy $WebView2Problem "could not be installed"
  ${EndIf}

  !insertmacro Log "WebView2 Runtime not installed: $WebView2Failure."
  MessageBox MB_OK|MB_ICONEXCLAMATION "${PRODUCT_NAME} is installed, but the Microsoft Edge \
    WebView2 Runtime it needs $WebView2Problem.$\n$\nWhen you start ${PRODUCT_NAME}, it \
    will tell you where to download the runtime." /SD IDOK
  SetErrorLevel ${EXIT_RUNTIME_MISSING}
FunctionEnd
