#!/bin/sh
# Installs the package with pip into a scratch directory, from a copy of its
# source (so the tree is left as it was), and opens a sample through Pillow
# with it. Arguments: the package source, a sample clipboard file.
set -eu
source=$1 sample=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp -r "$source" "$scratch/src"
/usr/bin/python3 -m pip install --quiet --no-build-isolation --no-deps --no-index \
  --target "$scratch/site" "$scratch/src" >"$scratch/log" 2>&1 || { cat "$scratch/log" >&2; exit 1; }
cd "$scratch"
PYTHONPATH="$scratch/site" /usr/bin/python3 -c "
import sys, vexclip, vexclip.pillow, PIL.Image
assert vexclip.__file__.startswith('$scratch/site/'), vexclip.__file__
PIL.Image.open(sys.argv[1]).save('out.png')
" "$sample"
[ -s out.png ]
