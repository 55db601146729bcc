; Makes sure a WebView2 runtime is installed, as the shell's install mode says: download
; Microsoft's Evergreen bootstrapper and run it silently. A failure never fails the
; install: the user is told (the exit code and the log say it in silent mode), and the
; program's own missing-runtime dialog takes over when it starts.

; Microsoft's documented address of the Evergreen bootstrapper. The tests build the
; installer with a loopback address instead.
!ifndef WEBVIEW2_BOOTSTRAPPER_URL
  !define WEBVIEW2_BOOTSTRAPPER_URL "https://go.microsoft.com/fwlink/p/?LinkId=2124703"
!endif
; The bootstrapper is run only with a valid Authenticode signature of this signer. The
; tests' stand-in is signed with a throw-away certificate of their own name.
!ifndef WEBVIEW2_BOOTSTRAPPER_SIGNER
  !define WEBVIEW2_BOOTSTRAPPER_SIGNER "Microsoft Corporation"
!endif

!define WEBVIEW2_CLIENT_KEY \
  "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WINTRUST_ACTION_GENERIC_VERIFY_V2 "{00AAC56B-CD44-11D0-8CC2-00C04FC295EE}"

Var WebView2Version
Var WebView2Failure  ; what went wrong, for the log
Var WebView2Problem  ; the same in plain words, for the user

!macro _ReadWebView2Version root key
  ${If} $WebView2Version == ""
  ${OrIf} $WebView2Version == "0.0.0.0"
    ReadRegStr $WebView2Version ${root} "${key}" "pv"
  ${EndIf}
!macroend

; $WebView2Version: the installed runtime's version, or "". Microsoft's documented check
; for installers: a "pv" value other than empty or 0.0.0.0 under the Evergreen runtime's
; client key, per machine (the 32-bit view on 64-bit Windows, then the native one), then
; per user.
Function FindWebView2Runtime
  StrCpy $WebView2Version ""
  !insertmacro _ReadWebView2Version HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT_KEY}"
  !insertmacro _ReadWebView2Version HKLM "SOFTWARE\${WEBVIEW2_CLIENT_KEY}"
  !insertmacro _ReadWebView2Version HKCU "Software\${WEBVIEW2_CLIENT_KEY}"
  ${If} $WebView2Version == "0.0.0.0"
    StrCpy $WebView2Version ""
  ${EndIf}
FunctionEnd

; Checks the Authenticode signature of the file named by $1 (WinVerifyTrust, no UI) and
; that its signer's name is WEBVIEW2_BOOTSTRAPPER_SIGNER. Sets $WebView2Failure and
; $WebView2Problem when the file must not be run.
Function VerifyBootstrapper
  Push $0
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  Push $7
  System::Call '*(&w${NSIS_MAX_STRLEN} r1) p .r2'
  ; WINTRUST_FILE_INFO: cbStruct, pcwszFilePath, hFile, pgKnownSubject.
  System::Call '*(i 32, i 0, p r2, p 0, p 0) p .r3'
  ; WINTRUST_DATA, padded as on x64 (88 bytes): no UI, no revocation check, one file,
  ; WTD_STATEACTION_VERIFY, which keeps the state for reading the signer.
  System::Call '*(i 88, i 0, p 0, p 0, i 2, i 0, i 1, i 0, p r3, i 1, i 0, p 0, p 0, i 0, i 0, p 0) p .r4'
  System::Call 'wintrust::WinVerifyTrust(p -1, g "${WINTRUST_ACTION_GENERIC_VERIFY_V2}", p r4) i .r0'
  System::Call '*$4(i, i, p, p, i, i, i, i, p, i, i, p .r5)'
  StrCpy $6 ""
  ${If} $0 = 0
  ${AndIf} $5 P<> 0
    ; The signer's certificate: provider data, first signer, its leaf certificate.
    System::Call 'wintrust::WTHelperProvDataFromStateData(p r5) p .r7'
    System::Call 'wintrust::WTHelperGetProvSignerFromChain(p r7, i 0, i 0, i 0) p .r7'
    ${If} $7 P<> 0
      System::Call 'wintrust::WTHelperGetProvCertFromChain(p r7, i 0) p .r7'
    ${EndIf}
    ${If} $7 P<> 0
      ; CRYPT_PROVIDER_CERT: cbStruct, then pCert; the name as Windows shows the signer.
      System::Call '*$7(i, i, p .r7)'
      System::Call 'crypt32::CertGetNameStringW(p r7, i 4, i 0, p 0, w .r6, i ${NSIS_MAX_STRLEN})'
    ${EndIf}
  ${EndIf}
  ; WTD_STATEACTION_CLOSE releases that state.
  System::Call '*$4(i 88, i 0, p 0, p 0, i 2, i 0, i 1, i 0, p r3, i 2, i 0, p r5, p 0, i 0, i 0, p 0)'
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
  ${EndIf}
  ${If} $WebView2Failure != ""
    StrCpy $WebView2Problem "could not be installed, because the file that was downloaded \
      is not signed by ${WEBVIEW2_BOOTSTRAPPER_SIGNER}"
  ${EndIf}
  Pop $7
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $0
FunctionEnd

; Finds the runtime, else downloads the bootstrapper, checks it and runs it with
; "/silent /install", waiting for it, then looks for the runtime again.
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
  ; Windows' own downloader: HTTPS with the system's certificate store and proxy
  ; settings, and it follows the address's redirect.
  System::Call 'urlmon::URLDownloadToFileW(p 0, w "${WEBVIEW2_BOOTSTRAPPER_URL}", w r1, i 0, p 0) i .r0'
  ${If} $0 <> 0
    IntFmt $0 "0x%08X" $0
    StrCpy $WebView2Failure "its download from ${WEBVIEW2_BOOTSTRAPPER_URL} failed (error $0)"
    StrCpy $WebView2Problem "could not be downloaded"
  ${Else}
    Call VerifyBootstrapper
  ${EndIf}

  ${If} $WebView2Failure == ""
    DetailPrint "Installing the WebView2 Runtime..."
    ClearErrors
    ExecWait '"$1" /silent /install' $0
    ${If} ${Errors}
      StrCpy $WebView2Failure "its installer could not be started"
      StrCpy $WebView2Problem "could not be installed"
    ${Else}
      Call FindWebView2Runtime
      ${If} $WebView2Version != ""
        !insertmacro Log "WebView2 Runtime $WebView2Version installed."
        Return
      ${EndIf}
      StrCpy $WebView2Failure "its installer ended with code $0"
      StrCpy $WebView2Problem "could not be installed"
    ${EndIf}
  ${EndIf}

  !insertmacro Log "WebView2 Runtime not installed: $WebView2Failure."
  MessageBox MB_OK|MB_ICONEXCLAMATION "${PRODUCT_NAME} is installed, but the Microsoft Edge \
    WebView2 Runtime it needs $WebView2Problem.$\n$\nWhen you start ${PRODUCT_NAME}, it \
    will tell you where to download the runtime." /SD IDOK
  SetErrorLevel ${EXIT_RUNTIME_MISSING}
FunctionEnd
