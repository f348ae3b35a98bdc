// The copy loop shared by the builder and the tar pipe. Gathering the
// chunks lets the writer make one system call per piece instead of one per
// chunk, and lets it skip its own stream buffer.
#include "package/stream_copy.h"

#include "package/package_format.h"

int copy_in_pieces(FILE *in, piece_sink sink, void *context) {
  unsigned char buffer[GATHER_SIZE];
  size_t used = 0;

  while (!feof(in)) {
    size_t n = fread(buffer + used, 1, COPY_CHUNK, in);
    if (n < COPY_CHUNK && ferror(in)) {
      fputs("Read tar error\n", stderr);
      return -1;
    }
    used += n;
    if (used + COPY_CHUNK > sizeof buffer || (feof(in) && used > 0)) {
      if (sink(buffer, used, context) != 0) return -1;
      used = 0;
    }
  }
  return 0;
}
