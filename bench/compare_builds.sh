#!/usr/bin/env bash
# Byte-for-byte comparison of two ferrotape binaries: builds a corpus with REF_BIN (tape images
# of every machine, REF_BIN's recordings of them, worn copies from bench/wear.py, other rates
# and formats from sox, damaged and hostile inputs), runs both binaries over every case and
# compares each case's output files, stdout, stderr and exit status.
#
# Usage: bench/compare_builds.sh REF_BIN NEW_BIN [WORKDIR]
#   WORKDIR (default: a new temporary folder, removed at the end unless KEEP=1) holds
#   corpus/, cases.tsv, corpus.txt (wear parameters drawn and a sha256 of every input),
#   ref/ and new/ (each: in -> ../corpus, out/CASE/, log/CASE.{out,err,rc}).
# Environment: SEEDS (default "4021 7369 9157"): the seeds of the wear parameters; the same
#   seeds give the same corpus. JOBS (default 2): cases run at once. KEEP=1 keeps WORKDIR.
# Prints one line per case that differs and ends with "N passed, M failed"; exits 1 when a case
# differs, 2 when the corpus could not be made.
#
# Both binaries run a case from their own folder with the same relative paths
# (`BIN -y OPTIONS -o out/CASE/ CONVERSION in/FILE... </dev/null`), so their logs can be
# compared as they are: nothing is normalised.
set -euo pipefail

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  sed -n '2,/^set /p' "$0" | grep '^#' | sed 's/^# \{0,1\}//' >&2
  exit 64
fi
here=$(cd "$(dirname "$0")" && pwd)
ref_bin=$(realpath "$1")
new_bin=$(realpath "$2")
for bin in "$ref_bin" "$new_bin"; do
  [ -x "$bin" ] || { echo "not an executable: $bin" >&2; exit 64; }
done
if [ $# -eq 3 ]; then
  work=$3
  mkdir -p "$work"
  work=$(realpath "$work")
  rm -rf "$work"/{corpus,ref,new,tmp,cases.tsv,corpus.txt}
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/ferrotape-compare.XXXXXX")
  [ "${KEEP:-0}" = 1 ] || trap 'rm -rf "$work"' EXIT
fi
seeds=${SEEDS:-4021 7369 9157}
jobs=${JOBS:-2}
start=$SECONDS

echo "== corpus (seeds $seeds) in $work"
# shellcheck disable=SC2086
PYTHONPATH=$here /usr/bin/python3 "$here/compare_corpus.py" build "$work" "$ref_bin" $seeds \
  || { echo "the corpus could not be made" >&2; exit 2; }
echo "   made in $((SECONDS - start)) s"

mkdir -p "$work/tmp"
for side in ref new; do
  mkdir -p "$work/$side/out" "$work/$side/log"
  ln -s ../corpus "$work/$side/in"
done

# One case on one side: SIDE BIN ID CONVERSION OPTIONS INPUTS, separated by 0x1F (not a tab:
# read would merge the tabs around empty options).
# shellcheck disable=SC2317  # run through xargs
run_case() {
  local side bin id conversion options inputs rc
  IFS=$'\037' read -r side bin id conversion options inputs <<<"$1"
  cd "$COMPARE_WORK/$side"
  mkdir -p "out/$id"
  local files=()
  for f in $inputs; do files+=("in/$f"); done
  # shellcheck disable=SC2086
  TMPDIR=$COMPARE_WORK/tmp timeout 300 "$bin" -y $options -o "out/$id/" "$conversion" \
    "${files[@]}" </dev/null >"log/$id.out" 2>"log/$id.err" && rc=0 || rc=$?
  echo "$rc" >"log/$id.rc"
}
export -f run_case
export COMPARE_WORK=$work

cases=$(wc -l <"$work/cases.tsv")
echo "== running $cases cases with each binary, $jobs at a time"
run_start=$SECONDS
# Each case runs with one binary, then the other, so both meet the same load ($1 in single
# quotes is the inner shell's).
# shellcheck disable=SC2016
awk -F'\t' -v OFS=$'\037' -v ref="$ref_bin" -v new="$new_bin" \
  '{ print "ref", ref, $1, $3, $4, $5; print "new", new, $1, $3, $4, $5 }' \
  "$work/cases.tsv" |
  xargs -d '\n' -n 1 -P "$jobs" bash -c 'run_case "$1"' _
echo "   ran in $((SECONDS - run_start)) s"

# Scratch files a binary left behind are a difference too.
if [ -n "$(ls -A "$work/tmp")" ]; then
  echo "scratch files left in $work/tmp:" && ls -A "$work/tmp"
fi

echo "== comparison: REF $ref_bin, NEW $new_bin"
status=0
PYTHONPATH=$here /usr/bin/python3 "$here/compare_corpus.py" compare "$work" ref new || status=$?
echo "   total $((SECONDS - start)) s"
exit "$status"
