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
# The address sanitizer adds its own markers: an __odr_asan. twin of each
# global (checked by the global's own name) and a reference to the C++
# personality routine, the same in every level. Type descriptions (typeinfo
# and its name, _ZTI and _ZTS) are data, the same whatever the flags: clang's
# checks of indirect calls emit one for every function type called so.
bad=$(sed 's/^__odr_asan\.//' <<<"$symbols" | grep -Ev "^_Z[A-Z]*N2kf2l${level}[0-9]" |
      grep -Ev '^_ZT[IS]' | grep -Fxv 'DW.ref.__gxx_personality_v0' || true)
if [ -n "$bad" ]; then
  echo "level $level objects define symbols outside kf::l$level:" >&2
  c++filt <<<"$bad" | sort -u >&2
  exit 1
fi
echo "level $level: all symbols in kf::l$level"
