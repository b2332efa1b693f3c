/* The file system's own time to lay down a tree: every directory, then every file with its
 * size, written and closed, by one or more threads. No compression, no checks, no renames:
 * the least any extraction of the same tree can cost.
 *
 *   fs_floor MANIFEST DEST THREADS
 *
 * MANIFEST holds one line a path, relative to DEST: "d PATH" for a directory, "f SIZE PATH"
 * for a file. Directories come before what they hold. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

struct file {
  long long size;
  char* path;
};

static struct file* files;
static size_t nfiles;
static int dest;
static int threads;
static char block[1 << 20];

static void fail(const char* what, const char* path) {
  fprintf(stderr, "fs_floor: %s %s: %s\n", what, path, strerror(errno));
  exit(1);
}

static void* write_share(void* arg) {
  const size_t t = (size_t)arg;
  /* A contiguous share each: the files of one directory mostly stay with one thread. */
  const size_t from = nfiles * t / threads, to = nfiles * (t + 1) / threads;
  for (size_t i = from; i < to; ++i) {
    int fd = openat(dest, files[i].path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
      fail("cannot create", files[i].path);
    for (long long left = files[i].size; left > 0;) {
      const size_t n = left < (long long)sizeof block ? (size_t)left : sizeof block;
      const ssize_t w = write(fd, block, n);
      if (w <= 0)
        fail("cannot write", files[i].path);
      left -= w;
    }
    if (close(fd))
      fail("cannot close", files[i].path);
  }
  return NULL;
}

int main(int argc, char** argv) {
  if (argc != 4 || (threads = atoi(argv[3])) < 1) {
    fprintf(stderr, "usage: fs_floor MANIFEST DEST THREADS\n");
    return 2;
  }
  FILE* manifest = fopen(argv[1], "r");
  if (!manifest)
    fail("cannot open", argv[1]);
  dest = open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dest < 0)
    fail("cannot open", argv[2]);
  size_t room = 0;
  char* line = NULL;
  size_t cap = 0;
  ssize_t len;
  while ((len = getline(&line, &cap, manifest)) > 0) {
    if (line[len - 1] == '\n')
      line[--len] = 0;
    if (line[0] == 'd') {
      if (mkdirat(dest, line + 2, 0755) && errno != EEXIST)
        fail("cannot make", line + 2);
      continue;
    }
    char* end;
    const long long size = strtoll(line + 2, &end, 10);
    if (nfiles == room) {
      room = room ? 2 * room : 4096;
      files = realloc(files, room * sizeof *files);
      if (!files)
        fail("out of memory", "");
    }
    files[nfiles].size = size;
    files[nfiles++].path = strdup(end + 1);
  }
  fclose(manifest);
  pthread_t ids[64];
  if (threads > 64)
    threads = 64;
  for (int t = 1; t < threads; ++t)
    if (pthread_create(&ids[t], NULL, write_share, (void*)(size_t)t))
      fail("cannot start a thread", "");
  write_share((void*)0);
  for (int t = 1; t < threads; ++t)
    pthread_join(ids[t], NULL);
  return 0;
}
