#!/usr/bin/env bash
# Usage: check_level_symbols.sh LEVEL OBJECT...
# Fails when a level object defines an external symbol outside kf::lLEVEL
# (an inline function, template instantiation or variable built with this
# level's flags that the linker could hand to another level), or when the
# objects cannot be read.
set -euo pipefail
level=$1; shift
[ $# -gt 0 ] || { echo "no objects for level $level" >&2; exit 2; }
symbols=$(nm -g --defined-only "$@" | awk 'NF == 3 {print $3}')
[ -n "$symbols" ] || { echo "level $level objects define no symbols" >&2; exit 2; }
# Itanium-mangled names inside kf::lN, with optional prefixes such as
# K (const), Z (local entity), GV (guard), TV/TI/TS (vtable, typeinfo).
bad=$(grep -Ev "^_Z[A-Z]*N2kf2l${level}[0-9]" <<<"$symbols" || true)
if [ -n "$bad" ]; then
  echo "level $level objects define symbols outside kf::l$level:" >&2
  c++filt <<<"$bad" | sort -u >&2
  exit 1
fi
echo "level $level: all symbols in kf::l$level"
