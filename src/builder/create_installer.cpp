// The installer writer. The output is built in a temporary file beside the
// destination and renamed over it only once complete, so a failure never
// destroys an earlier installer or leaves a partial one behind.
#include "builder/create_installer.h"

#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <tomcrypt.h>
#include <unistd.h>

#include "package/package_format.h"
#include "package/stream_copy.h"

// A bigger stdio buffer for the tar file: the copy still reads COPY_CHUNK
// bytes per call, but the kernel sees fewer, larger transfers.
enum { STREAM_BUFFER = 1 << 20 };

// Refuses an output that is the running stub or the tar file itself, which
// the rename would otherwise destroy.
static int check_not_an_input(const char *installer_name, FILE *stream,
                              const char *input_name) {
  struct stat out, in;

  if (stat(installer_name, &out) != 0) return 0;
  if (fstat(fileno(stream), &in) != 0) return 0;
  if (out.st_dev == in.st_dev && out.st_ino == in.st_ino) {
    fprintf(stderr, "Cannot create %s: it is the same file as %s\n",
            installer_name, input_name);
    return -1;
  }
  return 0;
}

// "dir/.name.XXXXXX" in the directory of |installer_name|, so that the
// final rename never crosses file systems.
static char *make_temp_template(const char *installer_name) {
  const char *slash = strrchr(installer_name, '/');
  size_t dir_length = slash == NULL ? 0 : slash - installer_name + 1;
  const char *base = installer_name + dir_length;
  char *temp = (char *)malloc(strlen(installer_name) + 9);

  if (temp == NULL) return NULL;
  memcpy(temp, installer_name, dir_length);
  sprintf(temp + dir_length, ".%s.XXXXXX", base);
  return temp;
}

struct copy_target {
  FILE *out;
  hash_state *md;  // digests exactly the bytes written, when given
  const char *write_error;
  uint64_t copied;
};

static int write_piece(const unsigned char *piece, size_t length,
                       void *context) {
  copy_target *target = (copy_target *)context;
  if (fwrite(piece, 1, length, target->out) != length) {
    fputs(target->write_error, stderr);
    return -1;
  }
  if (target->md != NULL) md5_process(target->md, piece, length);
  target->copied += length;
  return 0;
}

// Copies |in| from its position to end of file into |out|; |copied| gets
// the number of bytes.
static int copy_stream(FILE *in, FILE *out, hash_state *md,
                       const char *write_error, uint64_t *copied) {
  copy_target target = {out, md, write_error, 0};
  int result = copy_in_pieces(in, write_piece, &target);
  *copied = target.copied;
  return result;
}

static int write_header(FILE *out, uint64_t stub_end,
                        const package_header *header) {
  unsigned char bytes[PACKAGE_HEADER_SIZE];

  encode_package_header(header, bytes);
  if (fseeko(out, (off_t)stub_end, SEEK_SET) != 0 ||
      fwrite(bytes, 1, 8, out) != 8) {
    perror("Archive size write error");
    return -1;
  }
  if (fwrite(bytes + 8, 1, DIGEST_SIZE, out) != DIGEST_SIZE) {
    perror("MD5sum write error");
    return -1;
  }
  return 0;
}

static int write_installer(FILE *stub_stream, FILE *tar, FILE *out,
                           const char *installer_name) {
  static const unsigned char placeholder[PACKAGE_HEADER_SIZE] = {0};
  package_header header;
  hash_state md;
  uint64_t stub_end;

  rewind(stub_stream);
  if (copy_stream(stub_stream, out, NULL, "Write installer file error\n",
                  &stub_end) != 0)
    return -1;
  if (fwrite(placeholder, 1, sizeof placeholder, out) != sizeof placeholder) {
    perror("Archive size write error");
    return -1;
  }
  // The tar file is read once: the header then describes exactly the
  // bytes embedded, even if the file changes meanwhile.
  md5_init(&md);
  if (copy_stream(tar, out, &md, "Write to installer error\n",
                  &header.archive_size) != 0)
    return -1;
  md5_done(&md, header.archive_digest);
  if (write_header(out, stub_end, &header) != 0) return -1;
  if (fchmod(fileno(out), 0755) != 0) {
    fprintf(stderr, "Cannot chmod 0755 %s: %s\n", installer_name,
            strerror(errno));
    return -1;
  }
  return 0;
}

// Creates the temporary output beside |installer_name|. Returns its stream
// with |*temp| naming it, or null after printing why (and |*temp| null).
static FILE *open_temp_output(const char *installer_name, char **temp) {
  FILE *out = NULL;
  int fd = -1;

  *temp = make_temp_template(installer_name);
  if (*temp != NULL) fd = mkstemp(*temp);
  if (fd >= 0) out = fdopen(fd, "w");
  if (out != NULL) return out;
  fprintf(stderr, "Cannot open %s: %s\n", installer_name, strerror(errno));
  if (fd >= 0) {
    close(fd);
    unlink(*temp);
  }
  free(*temp);
  *temp = NULL;
  return NULL;
}

int create_installer(FILE *stub_stream, const char *stub_path,
                     const char *installer_name, const char *tar_name) {
  FILE *tar = NULL;
  FILE *out = NULL;
  char *temp = NULL;
  char *tar_buffer = NULL;
  int result = -1;
  int closed;
  struct sigaction ignore, saved_xfsz;

  // Past a file size limit, write must fail with EFBIG instead of the
  // signal killing us with the temporary file still on disk.
  memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &saved_xfsz);

  tar = fopen(tar_name, "r");
  if (tar == NULL) {
    fprintf(stderr, "Cannot open %s: %s\n", tar_name, strerror(errno));
    goto out;
  }
  if (check_not_an_input(installer_name, stub_stream, stub_path) != 0 ||
      check_not_an_input(installer_name, tar, tar_name) != 0)
    goto out;
  out = open_temp_output(installer_name, &temp);
  if (out == NULL) goto out;
  // glibc ignores the size unless it is given the buffer; without one the
  // stream simply keeps its default buffer.
  tar_buffer = (char *)malloc(STREAM_BUFFER);
  if (tar_buffer != NULL) setvbuf(tar, tar_buffer, _IOFBF, STREAM_BUFFER);
  // The copy writes whole pieces itself; a stream buffer would only add a
  // copy of every byte.
  setvbuf(out, NULL, _IONBF, 0);
  if (write_installer(stub_stream, tar, out, installer_name) != 0) goto out;
  closed = fclose(out);
  out = NULL;
  if (closed != 0) {
    fputs("Write to installer error\n", stderr);
    goto out;
  }
  if (rename(temp, installer_name) != 0) {
    fprintf(stderr, "Cannot create %s: %s\n", installer_name, strerror(errno));
    goto out;
  }
  result = 0;
out:
  if (out != NULL) fclose(out);
  if (result != 0 && temp != NULL) unlink(temp);
  free(temp);
  if (tar != NULL) fclose(tar);
  free(tar_buffer);
  sigaction(SIGXFSZ, &saved_xfsz, NULL);
  return result;
}
