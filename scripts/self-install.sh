#!/bin/sh
# SPDX-License-Identifier: MIT
# The install.sh of norvane's self-installing .run: copies the tree beside
# it (bin, lib, share) under a prefix. Plain POSIX sh, for dash, bash and
# busybox ash alike; besides POSIX utilities it needs only stat -c and
# mktemp.
#
# Run by root, it first judges every directory and link on the way from /
# to each directory it will write into, by the rule the installer applies
# to its own target (src/install/target_dir.cpp): nothing there may be
# another user's, nor writable by another user (a sticky directory on the
# way excepted), or it refuses before writing anything. Every file goes to
# a new temporary name in its own directory and is renamed over the old
# one, so that an old file, or a link in its place, is replaced and never
# written through.

usage() {
	cat <<'EOF'
Usage: install.sh [--prefix DIR]
Installs norvane into DIR/bin, DIR/lib/norvane and DIR/share.
  --prefix DIR  where to install: by default /usr/local as root and
                $HOME/.local for anyone else; a relative DIR is taken
                from the directory the installer was started in
  --help, -h    show this help
On the installer's command line these come after --:
  ./norvane-*.run -- --prefix DIR
EOF
}

fail() { # fail STATUS MESSAGE
	printf 'install.sh: %s\n' "$2" >&2
	exit "$1"
}

# The reason at the end of a tool's message, "mkdir: ...: Permission
# denied", as ": Permission denied", or nothing.
reason() {
	set -- "$(printf '%s\n' "$1" | sed -n '$p')"
	case $1 in
	*': '*) printf ': %s' "${1##*: }" ;;
	esac
}

# PATH/NAME, without a doubled slash when PATH is /. Only for what is
# shown: a command substitution drops a name's trailing newlines, so the
# paths the script acts on are joined in place, as ${path%/}/$name.
join() {
	printf '%s/%s' "${1%/}" "$2"
}

prefix=
given=
while [ $# -gt 0 ]; do
	case $1 in
	--help | -h) usage; exit 0 ;;
	--prefix)
		[ $# -ge 2 ] || fail 2 "--prefix needs a directory"
		prefix=$2 given=1
		shift ;;
	--prefix=*) prefix=${1#--prefix=} given=1 ;;
	*) fail 2 "unknown argument: $1 (see --help)" ;;
	esac
	shift
done

me=$(id -u) || fail 1 "cannot tell who is running"
if [ -n "$given" ]; then
	[ -n "$prefix" ] || fail 2 "the prefix is empty: give --prefix DIR"
elif [ "$me" = 0 ]; then
	prefix=/usr/local
else
	case ${HOME-} in
	/*) prefix=$HOME/.local ;;
	*) fail 1 "HOME is unset or not an absolute path: give --prefix DIR" ;;
	esac
fi
case $prefix in
/*) ;;
*)
	start=${NORVANE_START_DIR:-$PWD}
	case $start in
	/*) ;;
	*) fail 1 "cannot tell the directory the installer was started in: give an absolute --prefix" ;;
	esac
	while case $prefix in ./*) true ;; *) false ;; esac; do
		prefix=${prefix#./}
	done
	prefix=${start%/}/$prefix ;;
esac
# Whatever shows or lists paths a line each would split such a name.
nl='
'
case $prefix in
*"$nl"*) fail 2 "the prefix holds a newline: give another --prefix" ;;
esac
while case $prefix in //* | */) [ "$prefix" != / ] ;; *) false ;; esac; do
	case $prefix in
	*/) prefix=${prefix%/} ;;
	*) prefix=${prefix#/} ;;
	esac
done
[ -n "$prefix" ] || prefix=/

# The tree beside this script: its files, and the directories they go in.
[ -f bin/norvane ] || fail 1 "run this from the unpacked package: bin/norvane is missing"
IFS=$nl
set -f
files=$(find bin lib share -type f | LC_ALL=C sort) ||
	fail 1 "cannot list the files of the package"
dirs=$(find bin lib share -type d | LC_ALL=C sort) ||
	fail 1 "cannot list the directories of the package"
filedirs=$(for file in $files; do printf '%s\n' "${file%/*}"; done | LC_ALL=C sort -u)

# --- Who controls a path (for root) ---------------------------------------

# Whether someone other than root and us is in group $1: a member listed in
# /etc/group, a user whose primary group it is, or anyone the files cannot
# show (NIS entries, an unknown member, a group not listed, an unreadable
# file).
group_has_others() {
	[ -r /etc/group ] && [ -r /etc/passwd ] || return 0
	awk -F: -v gid="$1" -v me="$me" '
	function number(field) { return field ~ /^[0-9]+$/ ? field + 0 : -1 }
	function trusted(uid) { uid = number(uid); return uid == 0 || uid == me + 0 }
	FILENAME == ARGV[1] {
		if (/^[+-]/) { others = 1; exit }
		if (NF < 4 || number($3) != gid + 0) next
		found = 1
		n = split($4, names, ",")
		for (i = 1; i <= n; i++) if (names[i] != "") member[names[i]]++
		next
	}
	{
		if (/^[+-]/) { others = 1; exit }
		if (NF < 4) next
		if (member[$1] > 0) { member[$1]--; if (!trusted($3)) others = 1 }
		if (number($4) == gid + 0 && !trusted($3)) others = 1
	}
	END {
		if (others || !found) exit 0
		for (name in member) if (member[name] > 0) exit 0
		exit 1
	}' /etc/group /etc/passwd
}

# Sets type, owner, group and mode (a number) from what $1 itself is, not
# following a link. Fails when it does not exist.
inspect() {
	set -- "$(stat -c '%f %u %g' -- "$1" 2>/dev/null)"
	[ -n "$1" ] || return 1
	IFS=' '
	# shellcheck disable=SC2086
	set -- $1
	IFS=$nl
	mode=$((0x$1)) owner=$2 group=$3
	case $((mode & 0170000)) in
	$((0040000))) type='directory' ;;
	$((0120000))) type='link' ;;
	*) type=other ;;
	esac
}

trusted() { [ "$1" = 0 ] || [ "$1" = "$me" ]; }

# Whether the directory or link last inspected is controlled by another
# user: not ours nor root's, or a directory that others may write (with a
# sticky bit, only when $1 is "strict": a directory files are written into).
controlled() {
	trusted "$owner" || return 0
	[ "$type" = directory ] || return 1
	[ "$1" = strict ] || [ $((mode & 01000)) = 0 ] || return 1
	[ $((mode & 02)) = 0 ] || return 0
	[ $((mode & 020)) != 0 ] && group_has_others "$group"
}

# The text of the link $1.
link_text() {
	set -- "$1" "$(LC_ALL=C QUOTING_STYLE=literal ls -ld -- "$1" 2>/dev/null)"
	case $2 in
	*" $1 -> "*) printf '%s' "${2#*" $1 -> "}" ;;
	*) return 1 ;;
	esac
}

# Walks the absolute path $1 from /, following links, and judges each
# directory and link on the way and the directory reached, as "strict" as
# $2 says. Returns 0 when all is well, or when it meets a name that does
# not exist yet (which the script makes itself); otherwise sets $problem
# to what is wrong and returns 1.
walk() {
	here=/ rest=$1 links=0
	while :; do
		while case $rest in /*) true ;; *) false ;; esac; do rest=${rest#/}; done
		if ! inspect "$here"; then
			problem="cannot install into $1: $here has gone"
			return 1
		fi
		if [ -z "$rest" ]; then
			controlled "$2" || return 0
			problem="refusing to install into $1: $here is controlled by another user"
			return 1
		fi
		if controlled; then
			problem="refusing to install into $1: $here is controlled by another user"
			return 1
		fi
		name=${rest%%/*}
		case $rest in
		*/*) rest=${rest#*/} ;;
		*) rest= ;;
		esac
		case $name in
		.) continue ;;
		..) here=${here%/*}; here=${here:-/}; continue ;;
		esac
		path=${here%/}/$name
		if ! inspect "$path"; then
			if [ -e "$path" ] || [ -L "$path" ]; then
				# There after all: just made, or stat could
				# not look.
				if ! inspect "$path"; then
					problem="cannot install into $1: cannot inspect $path"
					return 1
				fi
			else
				# What is not there yet the script makes, and
				# judges as it makes it; but a .. beyond it
				# could lead anywhere.
				case /$rest/ in
				*/../*)
					problem="cannot install into $1: $path does not exist"
					return 1 ;;
				esac
				return 0
			fi
		fi
		case $type in
		directory) here=$path ;;
		link)
			if ! trusted "$owner"; then
				problem="refusing to install into $1: $path is controlled by another user"
				return 1
			fi
			links=$((links + 1))
			if [ "$links" -gt 40 ] || ! text=$(link_text "$path"); then
				problem="cannot install into $1: cannot follow the link $path"
				return 1
			fi
			case $text in
			/*) here=/ ;;
			esac
			rest=$text/$rest ;;
		*)
			problem="cannot install into $1: $path is not a directory"
			return 1 ;;
		esac
	done
}

# Judges the way to every directory the script writes into; those that
# get files of their own strictly: a sticky bit does not make up for
# others' write access there, where a name could be taken by a link to a
# directory between a check and the rename.
check_all() {
	for dir in $dirs; do
		strictness=
		case $nl$filedirs$nl in
		*"$nl$dir$nl"*) strictness=strict ;;
		esac
		walk "${prefix%/}/$dir" "$strictness" || fail 1 "$problem"
	done
}

# --- Installing -----------------------------------------------------------

temporary=
trap '[ -z "$temporary" ] || rm -f -- "$temporary"' EXIT
trap 'exit 1' HUP INT TERM

# Before anything is written: no file's place is taken by a directory, and
# (for others than root, whom nothing stops) the nearest existing directory
# on the way to each directory can be written.
for file in $files; do
	[ ! -d "${prefix%/}/$file" ] ||
		fail 1 "cannot install $(join "$prefix" "$file"): a directory is in its place"
done
if [ "$me" != 0 ]; then
	for dir in $dirs; do
		at=${prefix%/}/$dir
		while [ ! -e "$at" ] && [ ! -L "$at" ]; do at=${at%/*}; at=${at:-/}; done
		[ -d "$at" ] || fail 1 "cannot install into $(join "$prefix" "$dir"): $at is not a directory"
		[ -w "$at" ] && [ -x "$at" ] ||
			fail 1 "cannot write into $at: permission denied (run as root, or give another --prefix)"
	done
fi
[ "$me" != 0 ] || check_all

# The directories, the prefix's own included, one level at a time from /
# down, each made 0755. For root each is judged again as soon as it is
# there, before anything is made in it: in a directory another user may
# write (a sticky one), they may have put their own in its place since the
# check above.
judged=
for dir in $dirs; do
	at=/
	left=${prefix%/}/$dir
	while [ -n "$left" ]; do
		part=${left%%/*}
		case $left in
		*/*) left=${left#*/} ;;
		*) left= ;;
		esac
		[ -n "$part" ] || continue
		at=${at%/}/$part
		if [ ! -d "$at" ]; then
			error=$(mkdir -m 755 -- "$at" 2>&1) || [ -d "$at" ] ||
				fail 1 "cannot create the directory $at$(reason "$error")"
		fi
		[ "$me" = 0 ] || continue
		case $nl$judged$nl in
		*"$nl$at$nl"*) continue ;;
		esac
		strictness=
		[ -n "$left" ] || case $nl$filedirs$nl in
		*"$nl$dir$nl"*) strictness=strict ;;
		esac
		walk "$at" "$strictness" || fail 1 "$problem"
		judged=$judged$nl$at
	done
done

for file in $files; do
	dest=${prefix%/}/$file
	dir=${dest%/*}
	dir=${dir:-/}
	mode=644
	[ ! -x "$file" ] || mode=755
	temporary=$(mktemp -- "${dir%/}/.norvane.XXXXXX" 2>&1) || {
		error=$temporary temporary=
		fail 1 "cannot write into $dir$(reason "$error")"
	}
	error=$( { cat -- "$file" > "$temporary" && chmod "$mode" -- "$temporary"; } 2>&1) ||
		fail 1 "cannot write $dest$(reason "$error")"
	[ ! -d "$dest" ] || fail 1 "cannot install $dest: a directory is in its place"
	error=$(mv -f -- "$temporary" "$dest" 2>&1) ||
		fail 1 "cannot write $dest$(reason "$error")"
	temporary=
	printf 'installed %s\n' "$dest"
done

# How to take it all away again: one rm naming each file installed, then
# norvane's own directories, which rmdir leaves alone when someone put
# files of their own there. Quoted for the shell where it needs to be.
quote() {
	case $1 in
	*[!A-Za-z0-9_./+:,@%=-]*)
		printf "'%s'" "$(printf '%s\n' "$1" | sed "s/'/'\\\\''/g")" ;;
	*) printf '%s' "$1" ;;
	esac
}
command="rm -f --"
for file in $files; do
	command="$command $(quote "$(join "$prefix" "$file")")"
done
command="$command && rmdir --"
for dir in $dirs; do
	case $dir in
	*/norvane) command="$command $(quote "$(join "$prefix" "$dir")")" ;;
	esac
done
printf 'to uninstall: %s\n' "$command"
if [ "$me" != 0 ]; then
	case :${PATH-}: in
	*:"$(join "$prefix" bin)":* | *:"$(join "$prefix" bin)/":*) ;;
	*) printf 'note: %s is not in your PATH\n' "$(join "$prefix" bin)" ;;
	esac
fi
