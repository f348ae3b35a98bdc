#!/bin/sh
# SPDX-License-Identifier: MIT
# The install.sh of norvane's self-installing .run: copies the tree beside
# it (bin, lib, share) under a prefix. Plain POSIX sh, for dash, bash and
# busybox ash alike; besides POSIX utilities it needs only stat -c and
# mktemp, and, as root, getfacl or GNU ls.
#
# Run by root, it judges every directory and link on the way from / to
# each directory it will write into, by the rule the installer applies to
# an existing target (src/install/target_dir.cpp): nothing there may be
# another user's, nor writable by another user by its mode, its group or
# a POSIX ACL (read with getfacl), a sticky directory on the way excepted;
# a directory it makes must be made in one that nobody else can write,
# sticky or not; what it cannot judge it refuses. Only when every path has
# been judged does it make what is missing, one mkdir at a time, judging
# each again as it goes. Every file goes to a new temporary name in its
# own directory and is renamed over the old one, so that an old file, or
# a link in its place, is replaced and never written through.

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

# Sets type, owner, group, mode (a number) and node (device:inode) from
# what $1 itself is, not following a link. Fails when it does not exist.
inspect() {
	set -- "$(stat -c '%f %u %g %d:%i' -- "$1" 2>/dev/null)"
	[ -n "$1" ] || return 1
	IFS=' '
	# shellcheck disable=SC2086
	set -- $1
	IFS=$nl
	mode=$((0x$1)) owner=$2 group=$3 node=$4
	case $((mode & 0170000)) in
	$((0040000))) type='directory' ;;
	$((0120000))) type='link' ;;
	*) type=other ;;
	esac
}

trusted() { [ "$1" = 0 ] || [ "$1" = "$me" ]; }

# How an ACL is read: with getfacl; where it is missing, GNU ls still
# shows whether there is one (a "+" after the mode), and a directory
# without one needs no reading. Anything else cannot tell.
acl_reader=
if command -v getfacl > /dev/null 2>&1; then
	acl_reader=getfacl
else
	case $(ls --version 2> /dev/null) in
	*'GNU coreutils'*) acl_reader='ls' ;;
	esac
fi

# Whether a POSIX ACL on the directory $1, access or default (which every
# directory made in it inherits), lets someone other than root and us
# write: returns 0 when it does, 1 when it does not, 2 after setting $why
# when it cannot tell. The mask limits named entries and the owning
# group; the mode's bits for others are judged by the caller.
acl_grants() {
	case $acl_reader in
	getfacl) ;;
	ls)
		set -- "$1" "$(LC_ALL=C ls -ld -- "$1" 2> /dev/null)"
		case $2 in
		??????????+*)
			why="it has an ACL, and getfacl is not installed to read it"
			return 2 ;;
		??????????[!+]*) return 1 ;;
		esac
		why="ls cannot show it"
		return 2 ;;
	*)
		why="getfacl is not installed to tell whether an ACL lets others write it"
		return 2 ;;
	esac
	if ! acl=$(getfacl -n -p -E -- "$1" 2>&1); then
		why=$(reason "$acl")
		why=${why#: }
		why=${why:-getfacl cannot read its ACL}
		return 2
	fi
	# Each entry that gives write, as "u UID", "g GID" or "o -"; "?"
	# for one that cannot be read.
	writers=$(printf '%s\n' "$acl" | awk -F: '
	/^# group: / { owning = substr($0, 10); next }
	/^#/ || /^[ \t]*$/ { next }
	{
		d = $1 == "default"
		tag = $(1 + d); id = $(2 + d); perms = $(3 + d)
		if (NF != 3 + d || perms !~ /^[r-][w-][x-]$/) { print "? -"; next }
		if (tag == "mask") { mask[d] = perms; next }
		if (perms !~ /w/) next
		if (tag == "user") { if (id != "") entry[++n] = d " u " id }
		else if (tag == "group") entry[++n] = d " g " (id == "" ? owning : id)
		else if (tag == "other") { if (d) entry[++n] = d " o -" }
		else print "? -"
	}
	END {
		for (i = 1; i <= n; i++) {
			split(entry[i], f, " ")
			if (f[2] == "o" || !(f[1] in mask) || mask[f[1]] ~ /w/)
				print f[2], f[3]
		}
	}')
	for writer in $writers; do
		case $writer in
		"u "*) trusted "${writer#u }" || return 0 ;;
		"g "[0-9]*) group_has_others "${writer#g }" && return 0 ;;
		"o -") return 0 ;;
		*)
			why="getfacl shows an ACL entry that cannot be read"
			return 2 ;;
		esac
	done
	return 1
}

# Whether the directory or link $1, just inspected, is controlled by
# another user: not ours nor root's, or a directory that others may write
# by its mode, its group or an ACL (with a sticky bit, only when $2 is
# "strict": a directory files are written into or directories made in,
# where the names the script is about to use could be taken). Returns 0
# when it is, 1 when it is not, 2 after setting $why when it cannot tell.
controlled() {
	trusted "$owner" || return 0
	[ "$type" = directory ] || return 1
	[ "$2" = strict ] || [ $((mode & 01000)) = 0 ] || return 1
	[ $((mode & 02)) = 0 ] || return 0
	[ $((mode & 020)) != 0 ] && group_has_others "$group" && return 0
	acl_grants "$1"
}

# Judges the directory $2 ($1 the prefix's directory it is on the way to)
# as "strict" as $3 says; sets $problem and returns 1 when it may not be
# used. $4, when given, is what the script would make in it.
judge() {
	if ! inspect "$2"; then
		problem="cannot install into $1: $2 has gone"
		return 1
	fi
	if [ -n "$entered" ] && [ "$node" != "$entered" ]; then
		problem="cannot install into $1: $2 changed while it was judged"
		return 1
	fi
	controlled "$2" "$3"
	case $?,$4 in
	0,) problem="refusing to install into $1: $2 is controlled by another user" ;;
	0,*) problem="refusing to install into $1: other users can write $2, where $4 would be made" ;;
	2,*) problem="refusing to install into $1: cannot inspect $2: $why" ;;
	*) return 0 ;;
	esac
	return 1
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
# $2 says; sets $problem and returns 1 when something is wrong. A name not
# there yet may only be made in a directory nobody else can write, sticky
# or not: another user could take it there, or keep their link in its
# place and take it away just while it is looked at. With $3 "make", the
# walk makes it there (mkdir fails when the name exists) and goes on into
# it, judged again by its device and inode; otherwise it stops there,
# having judged the rest as far as it can.
walk() {
	here=/ rest=$1 links=0 entered=
	while :; do
		while case $rest in /*) true ;; *) false ;; esac; do rest=${rest#/}; done
		if [ -z "$rest" ]; then
			judge "$1" "$here" "$2"
			return
		fi
		judge "$1" "$here" || return 1
		name=${rest%%/*}
		case $rest in
		*/*) rest=${rest#*/} ;;
		*) rest= ;;
		esac
		case $name in
		.) continue ;;
		..) here=${here%/*}; here=${here:-/} entered=; continue ;;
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
				# A .. beyond a name the script makes could
				# lead anywhere.
				case /$rest/ in
				*/../*)
					problem="cannot install into $1: $path does not exist"
					return 1 ;;
				esac
				judge "$1" "$here" strict "$path" || return 1
				[ "$3" = make ] || return 0
				error=$(mkdir -m 755 -- "$path" 2>&1) || {
					problem="cannot create the directory $path$(reason "$error")"
					return 1
				}
				if ! inspect "$path" || [ "$type" != directory ] ||
					[ "$owner" != "$me" ]; then
					problem="cannot install into $1: $path is not the directory just made"
					return 1
				fi
			fi
		fi
		case $type in
		directory) here=$path entered=$node ;;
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
			entered=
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

# Walks the way to every directory the script writes into, judging those
# that get files of their own strictly: a sticky bit does not make up for
# others' write access there, where a name could be taken by a link to a
# directory between a check and the rename. With $1 "make", makes what is
# missing on the way.
walk_all() {
	for dir in $dirs; do
		strictness=
		case $nl$filedirs$nl in
		*"$nl$dir$nl"*) strictness=strict ;;
		esac
		walk "${prefix%/}/$dir" "$strictness" "$1" || fail 1 "$problem"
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
# For root, every path is judged before anything is made, and then again
# as it is walked and what is missing made, each directory judged by its
# device and inode before anything is made in it. Others get the
# directories, the prefix's own included, made 0755 one level at a time.
if [ "$me" = 0 ]; then
	walk_all
	walk_all make
else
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
			[ ! -d "$at" ] || continue
			error=$(mkdir -m 755 -- "$at" 2>&1) || [ -d "$at" ] ||
				fail 1 "cannot create the directory $at$(reason "$error")"
		done
	done
fi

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
