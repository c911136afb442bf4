#!/usr/bin/env bash
# The sound card's goals, against a PulseAudio daemon of the bench's own (a null sink and the
# native protocol only, reached through ALSA's pulse plugin, as the tests do):
#   1. no sample dropped over a long capture (the stream's overflow flags, the tool's own count,
#      and the samples taken against the stream's clock) and the meter's updates a second;
#   2. the live preview at a capture's pace on one core: the blocks it tells against the file
#      decoding's, and its margin over real time; for an MO5 tape (a long file with short gaps
#      between blocks) and a VG5000 one.
# Usage: bench/sound_card.sh [build-dir] [capture-seconds]   (default: build 1800)
set -euo pipefail
build=${1:-build}
seconds=${2:-1800}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
pid=
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
mkdir -p "$work/run" "$work/home/.config/pulse"
chmod 700 "$work/run"
printf 'load-module module-native-protocol-unix\nload-module module-null-sink sink_name=tape rate=44100 channels=1\nset-default-sink tape\nset-default-source tape.monitor\n' >"$work/test.pa"
printf 'autospawn = no\n' >"$work/home/.config/pulse/client.conf"
printf 'pcm.!default { type pulse }\nctl.!default { type pulse }\n' >"$work/home/.asoundrc"
export XDG_RUNTIME_DIR=$work/run HOME=$work/home PULSE_CLIENTCONFIG=$work/home/.config/pulse/client.conf
unset PULSE_SERVER
pulseaudio -n -F "$work/test.pa" --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
  --log-target=file:"$work/pulse.log" </dev/null >/dev/null 2>&1 &
pid=$!
for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done

echo "== capture of $seconds s from the null sink's monitor"
capture=0
"$build/bench/sound_capture" "$seconds" "$work/capture.wav" || capture=$?

echo "== live preview at a capture's pace, one core"
preview=0
PYTHONPATH=$here /usr/bin/python3 - "$work" <<'PY'
import sys, random, tape_images
work = sys.argv[1]
blocks = tape_images.mo5_blocks()[:1] + tape_images.mo5_blocks()[1:61] + tape_images.mo5_blocks()[-1:]
open(work + "/mo5.k7", "wb").write(tape_images.mo5_image(blocks))
rnd = random.Random(3)
open(work + "/vg5000.k7", "wb").write(b"".join(
    tape_images.vg5000_tape_file(b"M", b"PACE%d" % i, [rnd.randrange(256) for _ in range(3000)])
    for i in range(3)))
PY
for machine in mo5 vg5000; do
  "$build/ferrotape" -q -y "$machine-k7-to-wav" "$work/$machine.k7"
  echo "-- $machine"
  taskset -c 0 "$build/bench/preview_pace" "$work/$machine.wav" "$machine-wav-to-k7" 1 || preview=1
done
exit $(( capture || preview ))
