#!/usr/bin/env bash
# scripts/check_layering.sh on small trees made here: a tree that keeps to its layers passes,
# and each kind of violation fails, naming the file and line.
# Usage: tests/layering/check_layering_test.sh PROJECT_ROOT
set -uo pipefail
script=${1:?project root}/scripts/check_layering.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# A tree every case starts from: each layer includes the one under it.
base_tree() {
  local t=$1
  mkdir -p "$t"/{core,signal,alice,mo5,app/cli,app/gui,resources,tests}
  printf '#pragma once\nnamespace ferrotape { struct Context { int x; }; }\n' >"$t/core/context.h"
  printf '#include "core/context.h"\n// Nothing of signal:: here, only words.\nconst char* k = "alice::";\n' >"$t/core/run.cpp"
  printf '#pragma once\n#include "core/context.h"\nnamespace ferrotape::signal { struct FrontEndState { int y; }; }\n' >"$t/signal/front_end.h"
  printf '#include "signal/front_end.h"\n#include <vector>\n' >"$t/signal/front_end.cpp"
  printf '#pragma once\n#include "signal/front_end.h"\nnamespace ferrotape::alice { class Decoder { }; }\n' >"$t/alice/alice.h"
  printf '#include "alice.h"\n#include "core/context.h"\n' >"$t/alice/alice.cpp"
  printf '#pragma once\n#include "signal/front_end.h"\n' >"$t/mo5/mo5.h"
  printf '#pragma once\nnamespace ferrotape::resources { extern const int data; }\n' >"$t/resources/data.h"
  printf '#pragma once\n#include "alice/alice.h"\n#include "mo5/mo5.h"\n' >"$t/app/conversions.h"
  printf '#include "app/conversions.h"\n#include "resources/data.h"\n' >"$t/app/cli/main.cpp"
  printf '#include "app/conversions.h"\n#include <QWidget>\n' >"$t/app/gui/dialog.cpp"
  # Tests may include anything.
  printf '#include "app/cli/main.cpp"\n#include "alice/alice.h"\n' >"$t/tests/all.cpp"
}

# name | file to write | its text | expected exit status | text the report must hold
cases=(
  "clean tree|||0|"
  "signal includes a machine|signal/bad.cpp|#include \"alice/alice.h\"|1|signal/bad.cpp:1:"
  "core includes signal|core/bad.h|// about it\n#include \"signal/front_end.h\"|1|core/bad.h:2:"
  "machine includes another machine|mo5/bad.cpp|#include <alice/alice.h>|1|mo5/bad.cpp:1:"
  "relative include up the tree|signal/sub/deep.cpp|#include \"../../app/conversions.h\"|1|signal/sub/deep.cpp:1:"
  "cli includes gui|app/cli/bad.cpp|#include \"app/gui/dialog.cpp\"|1|app/cli/bad.cpp:1:"
  "machine includes resources|alice/res.cpp|#include \"resources/data.h\"|1|alice/res.cpp:1:"
  "core forward-declares into signal|core/fwd.h|namespace ferrotape {\nnamespace signal {\nstruct X;\n}\n}|1|core/fwd.h:2:"
  "core uses a machine namespace|core/use.cpp|int f() { return ferrotape::alice::g(); }|1|core/use.cpp:1:"
  "core names a higher type unqualified|core/typ.h|struct FrontEndState;\nvoid f(FrontEndState*);|1|core/typ.h:2:"
  "core names signal only in comments and strings|core/ok.cpp|/* signal::FrontEndState */\nconst char* s = \"mo5::\";|0|"
)

for row in "${cases[@]}"; do
  IFS='|' read -r name file text want expect <<<"$row"
  tree=$work/$(echo "$name" | tr ' ' _)
  base_tree "$tree"
  if [ -n "$file" ]; then
    mkdir -p "$(dirname "$tree/$file")"
    printf '%b\n' "$text" >"$tree/$file"
  fi
  output=$(bash "$script" "$tree" 2>&1)
  status=$?
  if [ "$status" != "$want" ]; then
    echo "FAIL $name: exit status $status, expected $want"; echo "$output"; failures=$((failures + 1))
  elif [ -n "$expect" ] && ! grep -qF "$expect" <<<"$output"; then
    echo "FAIL $name: no \"$expect\" in the report"; echo "$output"; failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
done
[ "$failures" -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
