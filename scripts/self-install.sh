#!/bin/sh
# Installs norvane under --prefix DIR (default /usr/local).
set -e
prefix=/usr/local
while [ $# -gt 0 ]; do
	case $1 in
	--prefix) [ $# -ge 2 ] || { echo "--prefix needs a directory" >&2; exit 2; }
		prefix=$2; shift ;;
	--prefix=*) prefix=${1#--prefix=} ;;
	*) echo "unknown argument: $1 (only --prefix DIR)" >&2; exit 2 ;;
	esac
	shift
done
case $prefix in
/*) ;;
*) prefix=$NORVANE_START_DIR/$prefix ;;
esac
for file in $(find bin lib share -type f | sort); do
	mkdir -p "$prefix/$(dirname "$file")"
	cp "$file" "$prefix/$file"
	chmod "$(stat -c %a "$file")" "$prefix/$file"
	echo "installed $prefix/$file"
done
