#!/bin/sh
# Makes the tests' precompiled header (the compile command follows the source and build folders)
# and writes beside it <header>.sum, which the compiler cache hashes in the header's place
# (CCACHE_PCH_EXTSUM): the compiler, the command with the two folders taken out, and every file
# the header was made from, by name and content. The header itself records the folders'
# absolute names, so its bytes differ in every clone while these do not, and a clone elsewhere
# reuses the test objects compiled against it.
#
#   pch-checksum.sh <source folder> <build folder> <launcher and compiler> <arguments>...
set -eu
src=$1
build=$2
shift 2

out= dep= compiler= prev=
for arg; do
  case $prev in
  -o) out=$arg ;;
  -MF) dep=$arg ;;
  esac
  case $arg in
  */clang++ | */clang | */c++ | */g++ | */gcc | */cc) [ -n "$compiler" ] || compiler=$arg ;;
  esac
  prev=$arg
done
case $out in
*.pch) rm -f "$out.sum" ;;
*) exec "$@" ;;
esac

"$@"

# Folder names out of a text: the build folder first, as it lies inside the source folder.
relative() {
  sed -e "s|$build|@BUILD@|g" -e "s|$src|@SOURCE@|g"
}
{
  # The compiler as the cache itself tells compilers apart: by size and modification time.
  stat -L -c '%s %Y' "$compiler"
  printf '%s\n' "$@" | relative
  # "target: file file \" lines; every file but the target's name, each once.
  sed -e 's/^[^:]*://' -e 's/\\$//' "$dep" | tr -s ' \t' '\n\n' | sed '/^$/d' | sort -u |
    while read -r file; do
      printf '%s %s\n' "$(sha256sum <"$file" | cut -d' ' -f1)" "$file"
    done | relative
} | sha256sum >"$out.sum.new"
mv "$out.sum.new" "$out.sum"
