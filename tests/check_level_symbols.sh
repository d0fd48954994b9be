#!/usr/bin/env bash
# Usage: check_level_symbols.sh LEVEL OBJECT...
# Fails when a level object defines an external symbol outside kf::lLEVEL.
set -euo pipefail
level=$1; shift
bad=$(nm -g --defined-only "$@" 2>/dev/null | awk 'NF==3 {print $3}' |
      grep -Ev "^_Z[A-Z]*N2kf2l${level}" || true)
if [ -n "$bad" ]; then
  echo "level $level objects define symbols outside kf::l$level:" >&2
  echo "$bad" | c++filt | sort -u >&2
  exit 1
fi
echo "level $level: all symbols in kf::l$level"
