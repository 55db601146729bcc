# Sourced by tools/run for --windows: Valdenne.exe under Wine, through Microsoft's
# WebView2Loader.dll beside it, against the Chromium-backed test runtime that
# tools/wine-webview2 lays into a Wine prefix of the run's own (kept between runs: making
# one takes a while). Uses tools/run's $work, $build_dir, $DISPLAY and sets $shell_pid.
# tests/windows' wine_runner.exe starts the program: it reports the program's exit code
# (which Wine's own exit status can't be trusted with) and closes the program's window on
# request, as the user does, when tools/run is asked to stop.

export WINEPREFIX=${VALDENNE_WINE_PREFIX:-$(realpath -m "$build_dir/wine-run")}
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko (nothing can be downloaded), no menu entries in $HOME.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d}
# The page in Chromium's own window, so that it shows (and is in the screenshot).
export VALDENNE_WEBVIEW2_HEADLESS=${VALDENNE_WEBVIEW2_HEADLESS:-0}
windows_runner=$build_dir/tests/windows/wine_runner.exe
windows_started=0

# The Windows form of a Unix path: Wine's Z: drive is the Unix root.
windows_path() {
  local path
  path=$(realpath -m "$1")
  printf 'Z:%s' "${path//\//\\}"
}

start_windows_shell() {
  echo "== the test WebView2 runtime into the Wine prefix $WINEPREFIX"
  tools/wine-webview2 "$WINEPREFIX" --build-dir "$build_dir" | sed 's/^/   /'
  export WEBVIEW2_USER_DATA_FOLDER
  WEBVIEW2_USER_DATA_FOLDER=$(windows_path "$work/profile")
  echo "== profile: throw-away ($WEBVIEW2_USER_DATA_FOLDER)"
  echo "== starting $build_dir/Valdenne.exe under Wine (close its window or press Ctrl+C to stop)"
  windows_started=1
  # In its own session, so that Ctrl+C reaches the program only as the closing of its
  # window. As a standard user's program (Wine makes every process elevated, where
  # Microsoft's loader passes over WEBVIEW2_USER_DATA_FOLDER): the throw-away profile.
  setsid wine "$windows_runner" "$(windows_path "$work/runner-report")" 4000000 \
    --medium-integrity --close-main-window-when "$(windows_path "$work/close")" "$(windows_path "$build_dir/Valdenne.exe")" &
  shell_pid=$!
}

# As the user closes the window; the runner posts WM_CLOSE once the file is there.
close_windows_shell() {
  touch "$work/close"
}

# The program's exit code as the runner saw it, or nothing when it reported none.
windows_exit_code() {
  local code
  code=$(sed -n 's/^exit-code: 0x//p' "$work/runner-report" 2>/dev/null | head -n 1)
  [ -n "$code" ] && echo $((16#$code))
}

# Whatever of Wine still runs in the prefix (its services, a program that didn't close)
# goes before the display does.
# Debian's wineserver keeps its socket in a folder of the temporary folder, named in the
# prefix's file "wineserver", and leaves both behind when it ends: they go too.
stop_wine() {
  [ "$windows_started" -eq 1 ] || return 0
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
  local folder
  folder=$(cat "$WINEPREFIX/wineserver" 2>/dev/null) || return 0
  if [[ "$folder" =~ ^wine-[A-Za-z0-9]+$ ]]; then
    rm -rf "${TMPDIR:-/tmp}/$folder"
    rm -f "$WINEPREFIX/wineserver"
  fi
}
