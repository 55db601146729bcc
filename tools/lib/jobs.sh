# Sourced by tools/test and its stages: how many cores they use.
#
# CMAKE_BUILD_PARALLEL_LEVEL is the one setting: every `cmake --build` honours it by itself
# (over a build preset's own "jobs"), and the tests that run side by side run at most that
# many at a time. CTEST_PARALLEL_LEVEL, when set, sets the tests' number alone. Unset, the
# Linux build and the unit tests use every core (nproc), the other stages their own limits
# (the presets' "jobs", two sanitizer test runs or fuzz targets at a time). The browser
# tests and the Wine tests run one at a time whatever the setting.

VALDENNE_TEST_JOBS=${CTEST_PARALLEL_LEVEL:-${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}}
if ! [[ "$VALDENNE_TEST_JOBS" =~ ^[1-9][0-9]*$ ]]; then
  echo "CTEST_PARALLEL_LEVEL or CMAKE_BUILD_PARALLEL_LEVEL is a number of cores, not '$VALDENNE_TEST_JOBS'" >&2
  exit 2
fi

# valdenne_jobs_at_most <n>: the number of tests to run side by side where <n> would do.
valdenne_jobs_at_most() {
  echo $(($1 < VALDENNE_TEST_JOBS ? $1 : VALDENNE_TEST_JOBS))
}
