// Preloaded into a program under test: counts its calls that move, link, remove or make durable a file (rename,
// link, unlink, rmdir, fsync and their relatives) and SIGKILLs the program at the Nth, before that call runs.
//
//   OVARO_KILL_AT_CALL=N      the call to die at (none: only count)
//   OVARO_KILL_COUNT_FILE=F   where the number of calls made is written when the program exits normally
//
// The preload and its settings are taken out of the environment at load, so that a process the program starts
// neither counts nor dies.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>

static atomic_long calls;
static long kill_at;
static char count_file[4096];

__attribute__((constructor)) static void read_settings(void) {
  const char* at = getenv("OVARO_KILL_AT_CALL");
  kill_at = at ? strtol(at, NULL, 10) : 0;
  const char* file = getenv("OVARO_KILL_COUNT_FILE");
  if (file) snprintf(count_file, sizeof count_file, "%s", file);
  unsetenv("LD_PRELOAD");
  unsetenv("OVARO_KILL_AT_CALL");
  unsetenv("OVARO_KILL_COUNT_FILE");
}

__attribute__((destructor)) static void write_count(void) {
  if (!count_file[0]) return;
  FILE* out = fopen(count_file, "w");
  if (!out) return;
  fprintf(out, "%ld\n", atomic_load(&calls));
  fclose(out);
}

static void counted(void) {
  long n = atomic_fetch_add(&calls, 1) + 1;
  if (kill_at > 0 && n == kill_at) raise(SIGKILL);
}

// Each wrapper counts, then calls the C library's own function of the same name.
#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

int rename(const char* from, const char* to) {
  counted();
  return NEXT(rename)(from, to);
}
int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  counted();
  return NEXT(renameat)(from_dir, from, to_dir, to);
}
int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  counted();
  return NEXT(renameat2)(from_dir, from, to_dir, to, flags);
}
int link(const char* from, const char* to) {
  counted();
  return NEXT(link)(from, to);
}
int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  counted();
  return NEXT(linkat)(from_dir, from, to_dir, to, flags);
}
int unlink(const char* path) {
  counted();
  return NEXT(unlink)(path);
}
int unlinkat(int dir, const char* path, int flags) {
  counted();
  return NEXT(unlinkat)(dir, path, flags);
}
int rmdir(const char* path) {
  counted();
  return NEXT(rmdir)(path);
}
int remove(const char* path) {
  counted();
  return NEXT(remove)(path);
}
int fsync(int fd) {
  counted();
  return NEXT(fsync)(fd);
}
int fdatasync(int fd) {
  counted();
  return NEXT(fdatasync)(fd);
}
