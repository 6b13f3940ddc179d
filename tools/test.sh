#!/usr/bin/env bash
# Builds and runs every part of the suite: the station's tests (ctest in
# BUILD) and the fuzz targets (ctest in FUZZ_BUILD). A part that fails does
# not keep the others from running; the summary at the end names each part's
# result, and the exit status is 1 when any of them failed.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
FUZZ_BUILD=${FUZZ_BUILD:-build-fuzz}
JOBS=${JOBS:-$(nproc)}
# Twice as many tests as cores: the browser tests spend most of their time
# waiting on audio that plays in real time (each keeps a third to four fifths
# of a core busy), so two per core keep the cores busy without starving them.
TEST_JOBS=${TEST_JOBS:-$((2 * $(nproc)))}

summary=()
failed=0
step() {  # step NAME COMMAND...: runs one part, timed, and records its result
  local name=$1; shift
  local t0=$SECONDS
  if "$@"; then
    summary+=("ok      $name ($((SECONDS - t0)) s)")
  else
    summary+=("FAILED  $name ($((SECONDS - t0)) s)")
    failed=1
    return 1
  fi
}
skipped() { summary+=("skipped $1 ($2)"); failed=1; }

t_all=$SECONDS
if step "build $BUILD" cmake --build "$BUILD" -j "$JOBS"; then
  step "tests" ctest --test-dir "$BUILD" --output-on-failure -j "$TEST_JOBS"
else
  skipped "tests" "the build failed"
fi
if step "build $FUZZ_BUILD" cmake --build "$FUZZ_BUILD" -j "$JOBS"; then
  step "fuzz targets" ctest --test-dir "$FUZZ_BUILD" --output-on-failure -j "$JOBS"
else
  skipped "fuzz targets" "the build failed"
fi

echo
echo "== make test: $((SECONDS - t_all)) s"
printf '   %s\n' "${summary[@]}"
exit "$failed"
