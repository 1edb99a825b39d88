#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds everything and runs every test and check, stage by stage:
#   unit     unit tests and the end-to-end runs against the emulated bootloader
#   asan     the same under AddressSanitizer and UndefinedBehaviorSanitizer
#   tsan     the threaded runs (many boards, the station) under ThreadSanitizer
#   valgrind memcheck over the end-to-end runs of the real binary
#   soak     many flashes of random images, every received byte compared, and
#            the station over many plug-ins
#   fuzz     each libFuzzer target for FUZZ_SECONDS (default 60)
#   static   clang-tidy and cppcheck
#   windows  the static .exe cross-built and run under Wine
#   package  the Debian package and the Windows zip built and checked (lintian,
#            hardening, PE flags, one version); the .deb installed and
#            removed (root only)
#   bench    the benchmark in its quick mode (asserts nothing about time)
#   vm       the real kernel's USB stack under the tests, in QEMU (vm/)
# Usage: scripts/test-all.sh [stage...]      (default: all of them)
# Quick local run: CTEST_ARGS="-LE slow" scripts/test-all.sh unit
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${BUILD_ROOT:-$root}
jobs=$(nproc 2>/dev/null || echo 2)
ctest_jobs=$((jobs > 16 ? jobs : 16))  # most end-to-end cases wait, not work

configure_and_build() {  # dir, cmake options...
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null &&
    cmake --build "$dir" -j "$jobs"
}

stage_unit() {
  configure_and_build "$out/build" &&
    # shellcheck disable=SC2086
    ctest --test-dir "$out/build" --output-on-failure -j "$ctest_jobs" ${CTEST_ARGS:-}
}

stage_asan() {
  configure_and_build "$out/build-asan" -DFWLOAD_SANITIZE=ON &&
    # The emulated bus preloads its library ahead of the sanitizer runtime.
    FWLOAD_E2E_SLOW_BUILD=asan ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1 \
      ctest --test-dir "$out/build-asan" --output-on-failure -j "$ctest_jobs" ${CTEST_ARGS:-}
}

# The runs with threads (many boards, the station) and the core under
# ThreadSanitizer; any report fails the run.
stage_tsan() {
  configure_and_build "$out/build-tsan" -DFWLOAD_TSAN=ON &&
    FWLOAD_E2E_SLOW_BUILD=tsan \
    TSAN_OPTIONS="halt_on_error=1:exitcode=66:suppressions=$root/tests/tsan.supp" \
      ctest --test-dir "$out/build-tsan" --output-on-failure -j "$ctest_jobs" \
      -R "${TSAN_TESTS:-Each|Port|Refusal|Record|Count|Watch|Run\.|Fault}" ${CTEST_ARGS:-}
}

stage_valgrind() { run_if_present scripts/valgrind-e2e.sh "$out/build"; }
stage_soak() {
  run_if_present scripts/soak.sh "${SOAK_FLASHES:-200}" "$out/build" &&
    python3 "$root/tests/station_soak.py" "$out/build" --plugins "${STATION_PLUGINS:-1000}" \
      --signal-runs "${STATION_SIGNAL_RUNS:-10}"
}
stage_fuzz() { "$root/scripts/fuzz.sh" "${FUZZ_SECONDS:-60}" "$out/build-fuzz"; }
stage_static() { "$root/scripts/static-check.sh" "$out/build-static"; }
stage_windows() { "$root/winusb/cross-check.sh" "$out/build-mingw"; }
stage_bench() { run_if_present bench/run --quick "$out/build-bench" && run_if_present bench/many --quick "$out/build-bench"; }
stage_vm() { configure_and_build "$out/build" && "$root/vm/run-tests.sh" "$out/build"; }

stage_package() {
  configure_and_build "$out/build" >/dev/null &&
    configure_and_build "$out/build-mingw" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null &&
    "$root/scripts/package-check.sh" "$out/build" "$out/build-mingw"
}

run_if_present() {
  local script=$1
  shift
  if [ ! -x "$root/$script" ]; then
    echo "$script: not present"
    return 1
  fi
  "$root/$script" "$@"
}

stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(unit asan tsan valgrind soak fuzz static windows package bench vm)

summary=()
passed=0
failed=0
for stage in "${stages[@]}"; do
  if ! declare -F "stage_$stage" >/dev/null; then
    echo "unknown stage: $stage" >&2
    exit 2
  fi
  echo "=== $stage"
  start=$(date +%s)
  if "stage_$stage"; then
    result=passed
    passed=$((passed + 1))
  else
    result=FAILED
    failed=$((failed + 1))
  fi
  summary+=("$(printf '%-9s %-7s %4ds' "$stage" "$result" $(($(date +%s) - start)))")
done

echo "=== summary"
printf '%s\n' "${summary[@]}"
echo "stages: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
