// SPDX-License-Identifier: MIT
// Who other than root and the running user can change a file or a
// directory: by owning it, through its mode, as a member of its group, or
// through its ACLs. The builder asks it of the stubs it picks up and the
// installer of every directory on the way to its target.
#include "access/ownership.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "access/acl_rule.h"
#include "text/decimal.h"

enum { LINE_MAX_READ = 4096, FIELDS = 4 };

int trusted_owner(uid_t owner) { return owner == geteuid() || owner == 0; }

// The fields of the lines of /etc/group and /etc/passwd, read here: the C
// library's own readers would make every stub several kilobytes larger.

// Calls |take| with the first FIELDS colon-separated fields of |line|, or
// with null for an entry of NIS and its like ("+", "-"), which stands for
// users that cannot be seen from here.
static int take_line(char *line, int (*take)(void *, char **), void *context) {
  char *fields[FIELDS] = {line, NULL, NULL, NULL};
  char *at = line;

  if (line[0] == '+' || line[0] == '-') return take(context, NULL);
  for (int f = 1; f < FIELDS && (at = strchr(at, ':')) != NULL; f++) {
    *at++ = '\0';
    fields[f] = at;
  }
  if (fields[FIELDS - 1] == NULL) return 0;
  char *end = strchr(fields[FIELDS - 1], ':');
  if (end != NULL) *end = '\0';
  return take(context, fields);
}

// Calls take_line for each line of |file|. Returns what the last call
// returned (non-zero stops the reading), 0 at the end, or -1 when the file
// cannot be read (errno says why). A line too long to read counts as a
// call that returned 1: it may name anyone.
static int each_line(const char *file, int (*take)(void *, char **),
                     void *context) {
  char block[LINE_MAX_READ], line[LINE_MAX_READ];
  size_t length = 0;
  int result = 0, ended = 0;

  int fd = open(file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  while (result == 0 && !ended) {
    ssize_t n = read(fd, block, sizeof block);
    if (n < 0) result = -1;
    if (n <= 0) {
      // The end of the file ends a last line without a newline.
      ended = 1;
      if (n < 0 || length == 0) break;
      block[n++] = '\n';
    }
    for (ssize_t i = 0; i < n && result == 0; i++) {
      if (block[i] != '\n') {
        if (length == sizeof line - 1) result = 1;
        line[length++] = block[i];
      } else {
        line[length] = '\0';
        length = 0;
        result = take_line(line, take, context);
      }
    }
  }
  int error = errno;
  close(fd);
  errno = error;
  return result;
}

struct group_search {
  gid_t gid;
  char members[LINE_MAX_READ];  // comma-separated; each found is blanked
  int found;
  int others;
};

// A decimal id, or -1. Ids are 32 bits: a larger number is no id, and
// read as one it would come out cut to 32 bits, 4294967296 as root's.
static int64_t field_number(const char *field) {
  int64_t value = read_decimal(&field, NULL, UINT32_MAX);
  return *field == '\0' ? value : -1;
}

// Every line of the group counts: a gid may stand on more than one.
static int take_group(void *context, char **fields) {
  group_search *search = (group_search *)context;
  if (fields == NULL) search->others = 1;
  if (fields == NULL || field_number(fields[2]) != (int64_t)search->gid)
    return search->others;
  size_t used = strlen(search->members);
  // Members past what can be kept may be anyone.
  if (used + strlen(fields[3]) + 2 > sizeof search->members)
    return search->others = 1;
  snprintf(search->members + used, sizeof search->members - used, "%s%s",
           used > 0 ? "," : "", fields[3]);
  search->found = 1;
  return 0;
}

// Blanks |name| in the member list; whether it was there.
static int cross_off(char *members, const char *name) {
  size_t length = strlen(name);
  for (char *at = members; *at != '\0';) {
    size_t field = strcspn(at, ",");
    if (field == length && memcmp(at, name, length) == 0) {
      memset(at, ',', length);
      return 1;
    }
    at += field + (at[field] == ',');
  }
  return 0;
}

static int take_user(void *context, char **fields) {
  group_search *search = (group_search *)context;
  if (fields == NULL) return search->others = 1;
  int64_t uid = field_number(fields[2]);
  int trusted = uid >= 0 && trusted_owner((uid_t)uid);
  if (cross_off(search->members, fields[0]) && !trusted) search->others = 1;
  if (field_number(fields[3]) == (int64_t)search->gid && !trusted)
    search->others = 1;
  return search->others;
}

int group_has_others(gid_t gid, const char *group_file,
                     const char *passwd_file) {
  group_search search;

  memset(&search, 0, sizeof search);
  search.gid = gid;
  int read = each_line(group_file, take_group, &search);
  if (read < 0) return -1;
  if (read != 0 || !search.found) return 1;
  if (each_line(passwd_file, take_user, &search) < 0) return -1;
  return search.others || strspn(search.members, ",") != strlen(search.members);
}

// Users other than root and us can write there: anyone, or a group that
// has someone else in it. Returns 1 or 0, or -1 when the files that tell
// cannot be read.
static int writable_by_others(const struct stat *st) {
  if (st->st_mode & S_IWOTH) return 1;
  if (!(st->st_mode & S_IWGRP)) return 0;
  return group_has_others(st->st_gid, "/etc/group", "/etc/passwd");
}

static int others_in_group(gid_t gid) {
  return group_has_others(gid, "/etc/group", "/etc/passwd");
}

int others_control(int fd, const struct stat *st, int inside) {
  int sticky_dir = S_ISDIR(st->st_mode) && (st->st_mode & S_ISVTX);
  if (!trusted_owner(st->st_uid)) return 1;
  if (sticky_dir && !inside) return 0;
  int writable = writable_by_others(st);
  if (writable != 0) return writable;
  // Where an ACL names anyone, the group bits are its mask: without write
  // there, its entries grant none.
  int result = 0;
  if (st->st_mode & S_IWGRP)
    result = acl_of_lets_others_write(fd, ACL_ACCESS, st->st_gid,
                                      others_in_group);
  // What is made in the directory belongs to our group, or to its own
  // when it is set-group-ID.
  if (result == 0 && inside && S_ISDIR(st->st_mode))
    result = acl_of_lets_others_write(
        fd, ACL_DEFAULT, (st->st_mode & S_ISGID) ? st->st_gid : getegid(),
        others_in_group);
  return result;
}
