#!/usr/bin/env bash
# Makes mirn-plugin/tests/fixtures/frame_recording.txt, the frame-by-frame recording that
# mirn-plugin/tests/frame_recording_test.cpp compares its scripted run of the sample novel with.
#
#   tools/make_frame_recording.sh [BUILD_DIR]
#
# It builds the plug-in's test program in BUILD_DIR (default build/release; configured as a
# Release build when it has none), plays the run in three separate processes (each plays it
# three times and checks that they agree; MIRN_RECORD_FRAMES names the file it writes), fails
# unless the three recordings are byte for byte the same, and then installs the recording and
# runs the test against it. Look at what changed (git diff) before committing: a line is a tick,
# and MIRN_RECORD_FRAMES_DUMP=<folder> with the test program writes the changed frames as PPM
# pictures to look at.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/release}
dest=$root/mirn-plugin/tests/fixtures/frame_recording.txt
filter='FrameRecording.*'

"$root/scripts/setup-deps" >/dev/null

if [ ! -f "$build/build.ninja" ]; then
  echo "configuring a Release build in $build" >&2
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMIRN_TESTS=ON \
    -DMIRN_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target mirn-plugin-tests >/dev/null
tests=$build/mirn-plugin/mirn-plugin-tests

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for run in 1 2 3; do
  # CI set: a missing font fails instead of skipping (see mirn-base/tests/support).
  CI=1 MIRN_RECORD_FRAMES="$out/run$run.txt" "$tests" --gtest_filter="$filter" >"$out/run$run.log" 2>&1 || {
    cat "$out/run$run.log" >&2
    exit 1
  }
  [ -s "$out/run$run.txt" ] || { cat "$out/run$run.log" >&2; exit 1; }
done
for run in 2 3; do
  cmp "$out/run1.txt" "$out/run$run.txt" || {
    echo "the recordings of process 1 and process $run differ: the run is not deterministic" >&2
    diff "$out/run1.txt" "$out/run$run.txt" | head -n 20 >&2
    exit 1
  }
done

cp "$out/run1.txt" "$dest"
CI=1 "$tests" --gtest_filter="$filter" >"$out/check.log" 2>&1 || { cat "$out/check.log" >&2; exit 1; }
echo "$(grep -c -v '^#' "$dest") lines ($(tail -n 1 "$dest")) in ${dest#"$root"/}"
