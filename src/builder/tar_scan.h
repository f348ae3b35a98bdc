// SPDX-License-Identifier: MIT
// Following the member headers of a plain tar archive as its bytes go by,
// to tell whether it holds install.sh at its top.
#ifndef NORVANE_BUILDER_TAR_SCAN_H
#define NORVANE_BUILDER_TAR_SCAN_H

#include <stddef.h>
#include <stdint.h>

enum { TAR_BLOCK = 512 };

struct tar_scan {
  int done;       // nothing more to learn
  int whole;      // set by the caller: follow the archive to its end
  int members;    // member headers seen
  int found;      // install.sh seen at the top
  int unsure;     // a name could not be read: no verdict
  int ustar;      // the first header carried the ustar magic
  int first;      // the first block: 1 a header or a zero block, -1 neither
  uint64_t skip;  // data bytes of the current member still to pass
  size_t have;    // bytes of the current header kept
  char keeping;   // 'L', 'K' or 'x' while the data of such a header is kept
  size_t kept;    // bytes of that data kept
  size_t wanted;  // bytes of that data to keep
  int truncated;  // that data was longer than what is kept
  unsigned char header[TAR_BLOCK];
  char *extension;    // heap: the data kept
  char *next_name;    // heap: the name it gives the next member, or null
  char *next_link;    // heap: the link target it gives the next member
  int next_unsure;    // the next member's name could not be read
  int64_t next_size;  // the next member's size from a pax header, or -1
  uint64_t unpacked;  // the members' sizes added up
  char *open_dir;     // heap: the first directory that the archive makes
                      // writable by other users, or null
  int open_unknown;   // a member may open a directory: its mode or name
                      // could not be read
  int next_acl;       // a pax header gives the next member ACLs
  int next_acl_unsure;  // one that may, in the part not kept
  // The last install.sh at the top, which tar leaves: neither a file nor a
  // link (odd), or a link and the hash of what it names (0: outside).
  int script_odd;
  int script_link;
  uint64_t script_target;
  uint64_t *regular;  // heap: the hashes of the regular members' names
  size_t regulars, regular_room;
  int regular_lost;  // one could not be kept
};

// Starts a scan.
void tar_scan_start(tar_scan *scan);

// Follows the next |length| bytes of the archive.
void tar_scan_feed(tar_scan *scan, const unsigned char *bytes, size_t length);

// Whether the archive seen so far is a tar with members, none of them
// install.sh at its top. Compressed or unknown data and an archive without
// members say no.
int tar_scan_lacks_script(const tar_scan *scan);

// Whether the archive seen whole holds install.sh at its top as something
// no shell can read: a directory, a device or a FIFO, or a symbolic link
// to what is not a regular member of the archive (nothing, a directory,
// another link, or a place outside the archive).
int tar_scan_odd_script(const tar_scan *scan);

// Whether the archive seen whole holds nothing: no byte at all, or a zero
// block first, which ends a tar archive.
int tar_scan_empty(const tar_scan *scan);

// Whether the bytes seen so far cannot be a tar archive: a first block
// that is neither a header nor a zero block, or less than one block.
int tar_scan_not_tar(const tar_scan *scan);

// The first directory member that the archive makes writable by group or
// others, sticky or not, or any member that carries ACLs, as the archive
// names it, or null.
const char *tar_scan_open_directory(const tar_scan *scan);

// Whether, with no such member found, one may still open a directory: a
// mode, a name or a pax header could not be read.
int tar_scan_open_unknown(const tar_scan *scan);

// Releases what the scan holds.
void tar_scan_end(tar_scan *scan);

#endif
