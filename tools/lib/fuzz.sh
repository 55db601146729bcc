# Sourced by tools/fuzz and tools/test-hardening: builds the libFuzzer targets of fuzz/
# (the "fuzz" preset, build/fuzz) and runs one for a fixed time, with its dictionary
# fuzz/<target>.dict of tokens that its input format uses.

# The targets' names, from their one list: the table of fuzz/CMakeLists.txt.
mapfile -t VALDENNE_FUZZ_TARGETS < <(awk '/^set\(VALDENNE_FUZZ_TARGETS/ { table = 1; next }
  table && /^\)/ { exit }
  table { sub(/^[ \t]+/, ""); sub(/:.*/, ""); if ($0 != "") print }' fuzz/CMakeLists.txt)
if [ ${#VALDENNE_FUZZ_TARGETS[@]} -eq 0 ]; then
  echo "tools/lib/fuzz.sh: found no targets in the table of fuzz/CMakeLists.txt" >&2
  exit 1
fi

valdenne_build_fuzzers() {
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz --target "${@/%/_fuzzer}"
}

# valdenne_run_fuzzer <target> <seconds> <work folder> [libFuzzer options...]
#
# The target starts from its seeds in fuzz/corpus/<target>/ and writes what it learns to
# <work folder>/corpus, never into the repository. Its output goes to <work folder>/log;
# one summary line is printed. A finding fails the run and is kept as a regression seed in
# fuzz/corpus/<target>/ (every later run, and the corpus replay among the unit tests,
# executes it first).
valdenne_run_fuzzer() {
  local target=$1 seconds=$2 work=$3
  shift 3
  local binary="build/fuzz/fuzz/${target}_fuzzer"
  mkdir -p "$work/corpus" "$work/findings"
  local options=("$@") status=0
  [ -f "fuzz/$target.dict" ] && options=(-dict="fuzz/$target.dict" "${options[@]}")
  # stderr of the target is closed (-close_fd_mask=2): the transport writes a line there
  # for every wrong key. libFuzzer and the sanitizers report on their own copy of it, and
  # the targets report broken properties on stdout.
  "$binary" -max_total_time="$seconds" -timeout=10 -close_fd_mask=2 -print_final_stats=1 \
    -artifact_prefix="$work/findings/" "${options[@]}" "$work/corpus" "fuzz/corpus/$target" \
    >"$work/log" 2>&1 || status=$?

  local done_line runs
  done_line=$(grep -E '^#[0-9]+[[:space:]]+(DONE|pulse|INITED)' "$work/log" | tail -n 1 || true)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -n 1)
  printf '%-13s %s runs in %s s: %s\n' "$target" "${runs:-?}" "$seconds" \
    "$(echo "$done_line" | grep -oE 'cov: [0-9]+ ft: [0-9]+.*exec/s: [0-9]+' || echo "$done_line")"

  local finding kept=0
  for finding in "$work"/findings/*; do
    [ -e "$finding" ] || continue
    kept=1
    local sum
    sum=$(sha1sum <"$finding" | cut -d' ' -f1)
    if sha1sum "fuzz/corpus/$target"/* 2>/dev/null | grep -q "^$sum "; then
      echo "  finding $(basename "$finding") is already a seed in fuzz/corpus/$target/"
    else
      cp "$finding" "fuzz/corpus/$target/"
      echo "  finding kept as regression seed: fuzz/corpus/$target/$(basename "$finding")"
    fi
  done
  if [ "$status" -ne 0 ] || [ "$kept" -ne 0 ]; then
    echo "  $target FAILED (exit $status); the end of its output:"
    grep -vE '^#[0-9]+[[:space:]]+(NEW|REDUCE|pulse)|^[[:space:]]+NEW_FUNC' "$work/log" | tail -n 40 |
      sed 's/^/  | /'
    return 1
  fi
}
