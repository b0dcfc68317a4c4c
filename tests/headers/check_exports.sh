#!/bin/sh
# Compares the dynamic symbols that a module defines with the four exports.
set -eu
got=$(nm -D --defined-only "$1" | awk '{print $3}' | sort | tr '\n' ' ')
want="DllMain fltInfo fltLoad fltSave "
if [ "$got" != "$want" ]; then
  echo "exports: got '$got', want '$want'" >&2
  exit 1
fi
