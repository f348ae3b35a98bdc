// The installer has no tar reader of its own: the host's tar reads the
// archive on its standard input.
#include "install/tar_pipe.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/installer_options.h"
#include "package/package_format.h"
#include "package/stream_copy.h"

struct compressor {
  unsigned char magic[6];
  size_t magic_length;
  const char *extract;
  const char *list;
};

// GNU tar refuses to guess the compression of standard input, so the flag
// is chosen from the archive's first bytes.
static const compressor COMPRESSORS[] = {
    {{0x1f, 0x8b}, 2, "tar -xzf -", "tar -tvzf -"},
    {{'B', 'Z', 'h'}, 3, "tar -xjf -", "tar -tvjf -"},
    {{0xfd, '7', 'z', 'X', 'Z', 0x00}, 6, "tar -xJf -", "tar -tvJf -"},
    {{0x28, 0xb5, 0x2f, 0xfd}, 4, "tar --zstd -xf -", "tar --zstd -tvf -"},
};

enum { MAGIC_MAX = 6 };

const char *tar_command_for(int action, const unsigned char *magic,
                            size_t length) {
  for (const compressor &c : COMPRESSORS) {
    if (length >= c.magic_length && memcmp(magic, c.magic, c.magic_length) == 0)
      return action == TAR_EXTRACT ? c.extract : c.list;
  }
  return action == TAR_EXTRACT ? "tar -xf -" : "tar -tvf -";
}

// Peeks at the archive's first bytes; the copy seeks back afterwards.
static const char *detect_command(FILE *stream, int64_t archive_offset,
                                  int action) {
  unsigned char magic[MAGIC_MAX];
  size_t length = 0;

  if (fseeko(stream, archive_offset, SEEK_SET) == 0)
    length = fread(magic, 1, sizeof magic, stream);
  clearerr(stream);
  return tar_command_for(action, magic, length);
}

static int enter_target(const char *target_dir, int *created) {
  int made = mkdir(target_dir, 0755) == 0;

  if (!made && errno != EEXIST) {
    fprintf(stderr, "Cannot mkdir %s: %s\n", target_dir, strerror(errno));
    return -1;
  }
  if (created != NULL) *created = made;
  if (chdir(target_dir) != 0) {
    fprintf(stderr, "Cannot chdir to %s: %s\n", target_dir, strerror(errno));
    return -1;
  }
  return 0;
}

static FILE *open_tar(FILE *stream, int64_t archive_offset, int action,
                      const char *tar_command, const char *target_dir,
                      int *created) {
  FILE *pipe;

  switch (action) {
    case TAR_EXTRACT:
      if (enter_target(target_dir, created) != 0) return NULL;
      // Earlier output first, so that logs keep it ahead of tar's.
      fflush(stdout);
      pipe = popen(detect_command(stream, archive_offset, action), "w");
      printf("Uncompressing in %s...\n", target_dir);
      fflush(stdout);
      break;
    case TAR_LIST:
      fflush(stdout);
      pipe = popen(detect_command(stream, archive_offset, action), "w");
      break;
    case TAR_CUSTOM:
      fflush(stdout);
      pipe = popen(tar_command, "w");
      break;
    default:
      fputs("Unknown tar action\n", stderr);
      return NULL;
  }
  if (pipe == NULL) perror("Open tar pipe error");
  return pipe;
}

static int write_to_pipe(const unsigned char *piece, size_t length,
                         void *pipe) {
  if (fwrite(piece, 1, length, (FILE *)pipe) != length) {
    fputs("Write to tar pipe error\n", stderr);
    return -1;
  }
  return 0;
}

static int copy_to_pipe(FILE *stream, int64_t archive_offset, FILE *pipe) {
  if (fseeko(stream, archive_offset, SEEK_SET) != 0) {
    perror("Seek to tar error");
    return -1;
  }
  return copy_in_pieces(stream, write_to_pipe, pipe);
}

// Streams the archive into |pipe| and closes it. Returns 0 when everything
// was written and tar exited with 0.
static int feed_and_close(FILE *stream, int64_t archive_offset, FILE *pipe) {
  struct sigaction ignore, saved;
  int copied, closed;

  // Unbuffered: the copy hands over whole pieces itself, and a failed write
  // shows at the fwrite that met it.
  setvbuf(pipe, NULL, _IONBF, 0);
  // A tar that stops reading early must show as a failed write, not kill
  // us: SIGPIPE is ignored only while we write, tar having been started
  // with the default disposition.
  memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &saved);
  copied = copy_to_pipe(stream, archive_offset, pipe);
  sigaction(SIGPIPE, &saved, NULL);
  closed = pclose(pipe);
  if (copied != 0) return -1;
  if (closed != 0) {
    perror("Close tar pipe error");
    return -1;
  }
  return 0;
}

int pipe_archive_to_tar(FILE *stream, int64_t archive_offset, int action,
                        const char *tar_command, const char *target_dir,
                        int *created) {
  FILE *pipe = open_tar(stream, archive_offset, action, tar_command, target_dir,
                        created);
  if (pipe == NULL) return -1;
  if (feed_and_close(stream, archive_offset, pipe) != 0) return -1;
  if (action == TAR_EXTRACT && getuid() == 0 && system("chown -R 0:0 .") != 0) {
    fputs("chown error\n", stderr);
    return -1;
  }
  return 0;
}
