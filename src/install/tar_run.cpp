// The installer has no tar reader of its own: the host's tar reads the
// archive on its standard input, which is our own file positioned at the
// archive, so no byte of it passes through this process.
#include "install/tar_run.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cli/installer_options.h"
#include "cli/progress.h"
#include "process/child_process.h"
#include "process/interrupts.h"

struct compressor {
  unsigned char magic[6];
  size_t magic_length;
  const char *commands[3];  // extract, extract as root, list
};

// GNU tar refuses to guess the compression of standard input, so the flag
// is chosen from the archive's first bytes. Root's tar would give the
// files the owners named in the archive; -o makes them root's, as every
// tar we meet understands, without touching anything else in the target.
static const compressor COMPRESSORS[] = {
    {{0x1f, 0x8b}, 2, {"tar -xzf -", "tar -xzof -", "tar -tvzf -"}},
    {{'B', 'Z', 'h'}, 3, {"tar -xjf -", "tar -xjof -", "tar -tvjf -"}},
    {{0xfd, '7', 'z', 'X', 'Z', 0x00},
     6,
     {"tar -xJf -", "tar -xJof -", "tar -tvJf -"}},
    {{0x28, 0xb5, 0x2f, 0xfd},
     4,
     {"tar --zstd -xf -", "tar --zstd -xof -", "tar --zstd -tvf -"}},
    {{}, 0, {"tar -xf -", "tar -xof -", "tar -tvf -"}},
};

enum { MAGIC_MAX = 6 };

const char *tar_command_for(int action, int as_root,
                            const unsigned char *magic, size_t length) {
  int which = action == TAR_EXTRACT ? (as_root ? 1 : 0) : 2;
  for (const compressor &c : COMPRESSORS) {
    if (length >= c.magic_length && memcmp(magic, c.magic, c.magic_length) == 0)
      return c.commands[which];
  }
  return NULL;  // the last row matches everything
}

static const char *detect_command(int fd, int64_t archive_offset, int action) {
  unsigned char magic[MAGIC_MAX];
  ssize_t length = pread(fd, magic, sizeof magic, archive_offset);
  return tar_command_for(action, getuid() == 0, magic,
                         length < 0 ? 0 : length);
}

// The shell execs tar in its own place, so that tar's exit status and the
// signal that may end it are what we see, and a signal we pass on to the
// child reaches tar itself. Returns the pid, or -1 with errno set.
static pid_t spawn_tar(const char *command, int input) {
  char *line = (char *)malloc(strlen(command) + 6);
  pid_t pid = -1;

  if (line != NULL) {
    strcpy(stpcpy(line, "exec "), command);
    pid = spawn_shell(line, input);
    free(line);
  }
  return pid;
}

// The texts keep the words of the pipe that once fed tar; scripts look for
// them.
static int report_tar_end(int status) {
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return 0;
  if (WIFSIGNALED(status))
    fprintf(stderr, "Close tar pipe error: tar was killed by signal %d\n",
            WTERMSIG(status));
  else
    fprintf(stderr, "Close tar pipe error: tar exited with status %d\n",
            WEXITSTATUS(status));
  return -1;
}

// tar reads our own open file, so its read position is how far it got.
struct extraction_progress {
  progress_meter meter;
  int fd;
  int64_t archive_offset;
};

static void show_tar_position(void *context) {
  extraction_progress *p = (extraction_progress *)context;
  off_t position = lseek(p->fd, 0, SEEK_CUR);
  if (position >= p->archive_offset)
    progress_show(&p->meter, position - p->archive_offset);
}

// On a terminal the line stays open for the percentage until tar is done.
static void start_extraction_line(extraction_progress *p,
                                  const char *target_dir) {
  struct stat file;
  int64_t length = 0;

  if (fstat(p->fd, &file) == 0 && file.st_size > p->archive_offset)
    length = file.st_size - p->archive_offset;
  printf("Uncompressing in %s...", target_dir);
  progress_start(&p->meter, stdout, " ", length);
  if (p->meter.out == NULL) putchar('\n');
}

static void end_extraction_line(extraction_progress *p) {
  if (p->meter.out == NULL) return;
  progress_clear(&p->meter);
  putchar('\n');
  fflush(stdout);
}

int run_tar_on_archive(int fd, int64_t archive_offset, int action,
                       const char *tar_command, const char *target_dir) {
  extraction_progress progress = {{}, fd, archive_offset};
  child_watch watch = {show_tar_position, &progress};
  const char *command;
  pid_t pid;
  int status, waited;

  // tar reads from where the file description stands, which it shares.
  if (lseek(fd, archive_offset, SEEK_SET) < 0) {
    perror("Seek to tar error");
    return -1;
  }
  switch (action) {
    case TAR_EXTRACT:
      command = detect_command(fd, archive_offset, action);
      start_extraction_line(&progress, target_dir);
      break;
    case TAR_LIST:
      command = detect_command(fd, archive_offset, action);
      break;
    case TAR_CUSTOM:
      command = tar_command;
      break;
    default:
      fputs("Unknown tar action\n", stderr);
      return -1;
  }
  // Our lines first, so that logs keep them ahead of tar's.
  fflush(stdout);
  fflush(stderr);
  pid = spawn_tar(command, fd);
  if (pid < 0) {
    int error = errno;
    end_extraction_line(&progress);
    errno = error;
    perror("Open tar pipe error");
    return -1;
  }
  waited =
      wait_for_child(pid, &status, progress.meter.out != NULL ? &watch : NULL);
  end_extraction_line(&progress);
  if (waited != 0) return -1;
  // The caller ends an interrupted run; tar's end is no news then.
  if (pending_interrupt()) return -1;
  return report_tar_end(status);
}
