#!/bin/sh
# SPDX-License-Identifier: MIT
# A package's own installer logic: the installer runs it with /bin/sh from
# the directory the archive was unpacked into, with the words after "--".
echo "install.sh: running in $(pwd)"
echo "install.sh: $# argument(s):"
for arg in "$@"; do
	echo "  [$arg]"
done

prefix=/tmp/hello-demo
if [ "$1" = "--prefix" ] && [ -n "$2" ]; then
	prefix=$2
fi
mkdir -p "$prefix/bin" "$prefix/share/hello"
cp bin/hello "$prefix/bin/hello"
cp share/README "$prefix/share/hello/README"
echo "install.sh: installed $prefix/bin/hello"
"$prefix/bin/hello"
