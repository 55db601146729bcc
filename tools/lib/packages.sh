# Sourced by the tools (run, test, test-windows, test-hardening, fuzz, check-reproducible,
# check-published, check-format) and by tests/tools/package_locks_test.py. Installs the
# Debian packages the project needs, only those missing: with apt-get when run as root,
# otherwise it names them and stops.

# Everything the Linux build and its unit tests need.
VALDENNE_BUILD_PACKAGES=(
  cmake ninja-build g++ pkg-config
  nlohmann-json3-dev libboost-url1.81-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  nodejs
)
# The real browser the Linux shell drives, a virtual display for it, and pgrep (procps) for
# what it leaves running.
VALDENNE_BROWSER_PACKAGES=(chromium xvfb xauth xdotool openssl python3 fonts-dejavu-core procps)
# tools/check-format (run first by tools/test): the formatter that .clang-format is for.
VALDENNE_FORMAT_PACKAGES=(clang-format-14)
# tools/run on a virtual display: the screenshot of the window.
VALDENNE_RUN_PACKAGES=(imagemagick)
# The Windows cross build (MinGW-w64, POSIX threads), its icon tools, the installer's
# makensis, python3 for the third-party notices, osslsigncode for Authenticode
# signatures, and Wine in a virtual display for its tests. python3-pefile reads the
# executables' headers; openssl makes the tests' throw-away certificates; chromium is the
# engine of the tests' Chromium-backed WebView2 runtime.
VALDENNE_WINDOWS_PACKAGES=(
  g++-mingw-w64-x86-64-posix librsvg2-bin icoutils nsis python3 osslsigncode
  wine wine64 xvfb xdotool python3-pefile openssl chromium
)
# tools/test-hardening and tools/fuzz: clang with libFuzzer and its sanitizer runtimes
# (libclang-rt also has FuzzedDataProvider.h, which the corpus replay tests need), and
# llvm-symbolizer for readable reports. GCC's sanitizer runtimes come with g++.
VALDENNE_HARDENING_PACKAGES=(clang-14 libclang-rt-14-dev llvm-14)

# The locks of apt and dpkg, and how long to wait, in seconds, when another apt-get or dpkg
# holds them (a fresh machine's automatic updates, say) before giving up.
VALDENNE_PACKAGE_LOCKS=(
  /var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock
  /var/cache/apt/archives/lock
)
VALDENNE_PACKAGE_LOCK_WAIT=${VALDENNE_PACKAGE_LOCK_WAIT:-900}

# The pid of a process that holds one of the lock files named, or nothing. apt and dpkg
# lock them with fcntl, which /proc/locks lists by inode (a waiter's line has "->").
valdenne_lock_holder() {
  local lock
  for lock in "$@"; do
    [ -e "$lock" ] || continue
    awk -v inode="$(stat -c %i "$lock")" \
      '$2 != "->" { n = split($6, id, ":"); if (id[n] == inode) { print $5; exit } }' /proc/locks \
      | grep . && return 0
  done
  return 0
}

# Waits until no process holds the package locks (default VALDENNE_PACKAGE_LOCKS), at most
# <seconds>, saying so while it waits. Fails when they are still held then.
valdenne_wait_for_package_locks() {
  local limit=$1 waited=0 pid
  shift
  [ $# -gt 0 ] || set -- "${VALDENNE_PACKAGE_LOCKS[@]}"
  while pid=$(valdenne_lock_holder "$@") && [ -n "$pid" ]; do
    if [ "$waited" -ge "$limit" ]; then
      echo "The package lock is still held by process $pid ($(cat "/proc/$pid/comm" 2>/dev/null)) after $limit s; try again once it has finished." >&2
      return 1
    fi
    if [ $((waited % 30)) -eq 0 ]; then
      echo "Waiting for process $pid ($(cat "/proc/$pid/comm" 2>/dev/null)) to release the package lock (${waited} s of at most $limit s)..."
    fi
    sleep 1
    waited=$((waited + 1))
  done
}

# The Windows build restores Microsoft's WebView2 SDK from NuGet (cmake/WebView2Sdk.cmake)
# with the .NET SDK's dotnet, which Debian doesn't package: the project's machines have it;
# elsewhere it is installed by hand, and the Windows stages stop naming it.
valdenne_require_dotnet() {
  command -v dotnet >/dev/null 2>&1 && return 0
  echo "Missing: dotnet, the .NET SDK's command, with which the Windows build restores" >&2
  echo "Microsoft's WebView2 SDK from NuGet. Install Microsoft's .NET SDK (its Debian package" >&2
  echo "is dotnet-sdk-10.0)." >&2
  exit 1
}

valdenne_require_packages() {
  local missing=() pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' \
      || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages: ${missing[*]}" >&2
    echo "Install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}"
  # apt-get itself waits for the dpkg locks with DPkg::Lock::Timeout, but not for the
  # lists' lock that "update" takes: wait for all of them first.
  valdenne_wait_for_package_locks "$VALDENNE_PACKAGE_LOCK_WAIT" || exit 1
  local apt=(apt-get -o "DPkg::Lock::Timeout=$VALDENNE_PACKAGE_LOCK_WAIT")
  if [ -z "${VALDENNE_APT_UPDATED:-}" ]; then
    "${apt[@]}" update -qq || true
    VALDENNE_APT_UPDATED=1
    valdenne_wait_for_package_locks "$VALDENNE_PACKAGE_LOCK_WAIT" || exit 1
  fi
  DEBIAN_FRONTEND=noninteractive "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}"
}
