#!/usr/bin/env bash
# Alice decoding benchmark: a ten-minute 16-bit stereo 44100 Hz recording (about 106 MB) made
# by our own playback of a generated tape image, decoded with the filter on, against sox
# reducing the same file to 8-bit unsigned mono raw samples; then the decoder's peak memory
# on a recording twice as long, which must stay under 16 MB whatever the length.
# Usage: bench/alice_decode.sh [build-dir]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
export FERROTAPE="$PWD/$build/ferrotape"
[ -x "$FERROTAPE" ] || { echo "no $FERROTAPE: build the ferrotape target first" >&2; exit 1; }
command -v sox >/dev/null || { echo "sox missing (Debian package sox)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time missing (Debian package time)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A recording of exactly `seconds`, 16-bit stereo, from a generated image.
recording() {
  local seconds=$1 name=$2
  /usr/bin/python3 bench/alice_decode_image.py make "$seconds" "$work/$name.k7"
  "$FERROTAPE" --yes alice-k7-to-wav "$work/$name.k7" >/dev/null
  sox -V1 -D "$work/$name.wav" -b 16 -c 2 "$work/$name-16.wav" pad 0 5 trim 0 "$seconds"
  rm "$work/$name.wav"
}

recording 600 ten
echo "== 10 minutes, 16-bit stereo 44100 Hz, filter on"
mkdir "$work/decoded"
KEEP="$work/decoded" bench/decode_vs_sox.sh alice-wav-to-k7 "$work/ten-16.wav" -f
/usr/bin/python3 bench/alice_decode_image.py compare "$work/ten.k7" "$work/decoded/tape.k7"
rm "$work/ten-16.wav"

recording 1200 twenty
echo "== 20 minutes: peak memory"
/usr/bin/time -v "$FERROTAPE" --yes -f alice-wav-to-k7 "$work/twenty-16.wav" >/dev/null \
  2>"$work/time.txt"
peak=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")
echo "recording                $(($(stat -c %s "$work/twenty-16.wav") / 1000000)) MB"
echo "peak memory (ferrotape)  $((peak / 1024)) MB ($peak kB)"
/usr/bin/python3 bench/alice_decode_image.py compare "$work/twenty.k7" "$work/twenty-16.k7"
[ "$peak" -lt $((16 * 1024)) ] || { echo "peak memory is 16 MB or more" >&2; exit 1; }
