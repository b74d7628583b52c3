#!/usr/bin/env bash
# Makes the goldens of the mirn-play-sample test (mirn-plugin/host/tests/fixtures/sample_goldens/):
# the frames mirn-play writes at steps 60, 300, 600 and 900 of the sample novel fast-forwarded.
#
#   tools/make_play_goldens.sh BUILD_DIR
#
# The goldens are the engine's own output, so they are trusted only because a person looked at
# them when they were made. Step 60: the first choice over the sky background and the sprite,
# its first option highlighted; 300: the same scene with an empty text pane; 600: the opening
# text in Latin, Japanese and right-to-left Arabic, the line being read highlighted; 900: the
# forest background with the Japanese line of the fox. All show the status bar's buttons; its
# clock (wall-clock time) is left out of the test's comparison. Look at every frame again before committing new goldens (any image viewer).
# The run's options are kept in step with mirn-plugin/host/tests/sample_play_test.c.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:?usage: tools/make_play_goldens.sh BUILD_DIR}
host=$build/mirn-plugin/host
lib=$build/mirn-plugin/libengine_mirn.so
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

"$host/mirn-play" --lib "$lib" --out "$out" --fonts "$host/fonts" --quiet --fast-forward \
  --steps 960 --every 60 "$root/samples"

dest=$root/mirn-plugin/host/tests/fixtures/sample_goldens
rm -rf "$dest"
mkdir -p "$dest"
for step in 60 300 600 900; do
  cp "$out/frames/$(printf 'step_%06u.png' "$step")" "$dest/"
done
ls -l "$dest"
