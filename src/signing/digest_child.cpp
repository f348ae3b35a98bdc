// SPDX-License-Identifier: MIT
// The child is forked, not executed: it shares our code and needs no
// program on the host. It drops every descriptor but its two pipes, so
// that it holds no end of a pipe whose reader waits for the end of file.
#include "signing/digest_child.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <tomcrypt.h>
#include <unistd.h>

#include "package/package_format.h"
#include "process/child_process.h"
#include "process/interrupts.h"
#include "text/report.h"

// The signals we catch stay blocked here: the builder stops the child
// itself when one comes, after it has tidied up.
[[noreturn]] static void digest_input(void) {
  signal(SIGPIPE, SIG_DFL);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (syscall(SYS_close_range, 3, ~0U, 0) != 0)
    for (int fd = 3; fd < 1024; fd++) close(fd);
  unsigned char *buffer = (unsigned char *)malloc(COPY_BLOCK);
  unsigned char digest[SHA512_SIZE];
  hash_state md;
  ssize_t n;

  if (buffer == NULL) _exit(1);
  sha512_init(&md);
  while ((n = read(0, buffer, COPY_BLOCK)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) _exit(1);
    sha512_process(&md, buffer, n);
  }
  sha512_done(&md, digest);
  _exit(write(1, digest, sizeof digest) == (ssize_t)sizeof digest ? 0 : 1);
}

int start_digest_child(digest_child *child) {
  int in[2], out[2];
  sigset_t saved;

  child->pid = -1;
  child->in = child->result = -1;
  if (pipe2(in, O_CLOEXEC) != 0) goto failed;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    goto failed;
  }
  fcntl(in[1], F_SETPIPE_SZ, 1 << 20);
  block_interrupts(&saved);
  child->pid = fork_child();
  if (child->pid == 0) {
    if (dup2(in[0], 0) < 0 || dup2(out[1], 1) < 0) _exit(1);
    digest_input();
  }
  sigprocmask(SIG_SETMASK, &saved, NULL);
  close(in[0]);
  close(out[1]);
  if (child->pid > 0) {
    child->in = in[1];
    child->result = out[0];
    return 0;
  }
  close(in[1]);
  close(out[0]);
failed:
  report_errno("Cannot start the SHA-512 digest");
  child->pid = -1;
  return -1;
}

int digest_child_feed(digest_child *child, const unsigned char *bytes,
                      size_t length) {
  while (length > 0) {
    ssize_t n = write(child->in, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      report("The SHA-512 digest stopped");
      return -1;
    }
    bytes += n;
    length -= n;
  }
  return 0;
}

int digest_child_finish(digest_child *child,
                        unsigned char digest[SHA512_SIZE]) {
  size_t have = 0;
  int status = -1;

  close(child->in);
  child->in = -1;
  while (have < SHA512_SIZE) {
    ssize_t n = read(child->result, digest + have, SHA512_SIZE - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += n;
  }
  close(child->result);
  child->result = -1;
  while (waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
  }
  child->pid = -1;
  if (have == SHA512_SIZE && status == 0) return 0;
  report("The SHA-512 digest stopped");
  return -1;
}

void digest_child_stop(digest_child *child) {
  if (child->in >= 0) close(child->in);
  if (child->result >= 0) close(child->result);
  child->in = child->result = -1;
  if (child->pid <= 0) return;
  kill(child->pid, SIGKILL);
  while (waitpid(child->pid, NULL, 0) < 0 && errno == EINTR) {
  }
  child->pid = -1;
}
