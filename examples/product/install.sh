#!/bin/sh
# SPDX-License-Identifier: MIT
# The pattern for what the installer leaves to the package: say what is
# being installed, show the licence and ask for its acceptance, then
# install under a prefix. For unattended installs:
#
#   ./product.run -- --accept-license --prefix /opt/acme
#
# The installer runs this with /bin/sh from the directory the archive was
# unpacked into; its exit status becomes the installer's.
set -e

name="Acme Widget"
version=$(cat share/VERSION)
prefix=/usr/local
accepted=no

while [ $# -gt 0 ]; do
	case $1 in
	--accept-license) accepted=yes ;;
	--prefix)
		[ $# -ge 2 ] || { echo "install.sh: --prefix needs a directory" >&2; exit 2; }
		prefix=$2
		shift
		;;
	*) echo "install.sh: unknown argument: $1" >&2; exit 2 ;;
	esac
	shift
done
# A relative prefix means one relative to where the user started us.
case $prefix in
/*) ;;
*) prefix=$NORVANE_START_DIR/$prefix ;;
esac

echo "$name $version"
if [ "$accepted" != yes ]; then
	cat share/LICENSE
	printf 'Do you accept the licence? [y/N] '
	read -r answer || answer=
	case $answer in
	[yY]*) ;;
	*) echo "Not accepted: nothing installed."; exit 3 ;;
	esac
fi

mkdir -p "$prefix/bin" "$prefix/share/acme-widget"
cp bin/acme-widget "$prefix/bin/acme-widget"
chmod 755 "$prefix/bin/acme-widget"
cp share/LICENSE share/VERSION "$prefix/share/acme-widget/"
echo "Installed $prefix/bin/acme-widget"
echo "Installed $prefix/share/acme-widget/LICENSE"
