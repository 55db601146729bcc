# Sourced by tools/test and tools/run. Installs the Debian packages the project needs,
# only those missing: with apt-get when run as root, otherwise it names them and stops.

# Everything the Linux build and its unit tests need.
VALDENNE_BUILD_PACKAGES=(
  cmake ninja-build g++ pkg-config
  nlohmann-json3-dev libboost-url1.81-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  nodejs
)
# The real browser the Linux shell drives, and a virtual display for it.
VALDENNE_BROWSER_PACKAGES=(chromium xvfb xauth xdotool openssl python3 fonts-dejavu-core)
# tools/run on a virtual display: the screenshot of the window.
VALDENNE_RUN_PACKAGES=(imagemagick)
# The Windows cross build (MinGW-w64, POSIX threads), its icon tools, the installer's
# makensis, python3 for the third-party notices, osslsigncode for Authenticode
# signatures, and Wine in a virtual display for its tests. python3-pefile reads the
# executables' headers; openssl makes the tests' throw-away certificates.
VALDENNE_WINDOWS_PACKAGES=(
  g++-mingw-w64-x86-64-posix librsvg2-bin icoutils nsis python3 osslsigncode
  wine wine64 xvfb xdotool python3-pefile openssl
)
# tools/test-hardening and tools/fuzz: clang with libFuzzer and its sanitizer runtimes
# (libclang-rt also has FuzzedDataProvider.h, which the corpus replay tests need), and
# llvm-symbolizer for readable reports. GCC's sanitizer runtimes come with g++.
VALDENNE_HARDENING_PACKAGES=(clang-14 libclang-rt-14-dev llvm-14)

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
  if [ -z "${VALDENNE_APT_UPDATED:-}" ]; then
    apt-get update -qq || true
    VALDENNE_APT_UPDATED=1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
