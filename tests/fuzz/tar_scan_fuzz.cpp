// SPDX-License-Identifier: MIT
// Fuzzes the builder's tar scanner differentially: the archive is fed
// whole, then in pieces whose sizes the input's first bytes choose, and the
// two scans must agree on everything they learnt.
#include <stdint.h>
#include <stdlib.h>

#include "builder/tar_scan.h"

enum { CUTS = 4 };

static void scan_in_pieces(const uint8_t *data, size_t size,
                           const uint8_t *cuts, tar_scan *scan) {
  tar_scan_start(scan);
  scan->whole = cuts[0] & 1;
  for (size_t at = 0, i = 0; at < size; i++) {
    // Mostly small pieces, now and then one over a block or two.
    size_t piece = cuts[i % CUTS] < 200 ? cuts[i % CUTS] % 17 + 1
                                        : (size_t)cuts[i % CUTS] * 7;
    if (piece > size - at) piece = size - at;
    tar_scan_feed(scan, data + at, piece);
    at += piece;
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < CUTS) return 0;
  const uint8_t *cuts = data;
  data += CUTS;
  size -= CUTS;

  // The first cut's low bit asks both to follow the archive to its end.
  tar_scan whole, pieces;
  tar_scan_start(&whole);
  whole.whole = cuts[0] & 1;
  tar_scan_feed(&whole, data, size);
  scan_in_pieces(data, size, cuts, &pieces);
  if (tar_scan_lacks_script(&whole) != tar_scan_lacks_script(&pieces) ||
      whole.members != pieces.members || whole.found != pieces.found ||
      whole.unsure != pieces.unsure || whole.done != pieces.done ||
      whole.unpacked != pieces.unpacked)
    abort();
  tar_scan_end(&whole);
  tar_scan_end(&pieces);
  return 0;
}
