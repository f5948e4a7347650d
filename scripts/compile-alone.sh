#!/bin/sh
# The compiler launcher of the check that a source compiles alone
# (ox_compiles_alone, see CMakeLists.txt): runs the syntax-only compile it is
# given (through the compiler cache when that comes next) and leaves an empty
# file where the object would be, so that the build counts the check done.
# A source that fails is named.
out=
src=
prev=
for arg in "$@"; do
  case $prev in
    -o) out=$arg ;;
    -c) src=$arg ;;
  esac
  prev=$arg
done
if "$@"; then
  : > "$out"
else
  echo "compile alone: ${src#*/alone/} does not compile on its own: it must include what it uses" >&2
  exit 1
fi
