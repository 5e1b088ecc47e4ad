/* Call-level crash injection, loaded with LD_PRELOAD by crash_harness.hpp.
 *
 * Every libc call that changes a file under the watched folder is counted
 * and logged; at the chosen call the process is killed (or stopped) before
 * the call runs, or halfway through it when it is a write. Calls on other
 * paths pass through uncounted. The configuration is read from the
 * environment once, at load:
 *
 *   STRANDEL_CRASH_DIR        watched folder (required; without it the shim only passes calls on)
 *   STRANDEL_CRASH_LOG        log file, one line per counted call: "<n> <call> <path>",
 *                             a line "<n> half" when a write was cut; keep it outside the folder
 *   STRANDEL_CRASH_AT         1-based number of the call to act on; unset: count and log only
 *   STRANDEL_CRASH_AT_PATH    instead of a number: act on the first counted call whose path
 *                             contains this text (and whose name starts with
 *                             STRANDEL_CRASH_AT_CALL when that is set), for programs whose
 *                             threads make the numbering differ from run to run
 *   STRANDEL_CRASH_MID_WRITE  "1": at a write of two or more bytes, write the first half, then act
 *   STRANDEL_CRASH_ACTION     "kill" (SIGKILL, the default), "stop" (SIGSTOP; on SIGCONT the
 *                             call goes on) or "fail" (the call does nothing and fails with
 *                             STRANDEL_CRASH_ERRNO, EIO when unset: a full disk, a read-only
 *                             folder; the process goes on)
 *   STRANDEL_CRASH_CHILDREN   "1" keeps the shim in child processes; by default it removes
 *                             itself from LD_PRELOAD so that programs this one starts run plainly
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

static char watched[PATH_MAX];
static size_t watched_len;
static int log_fd = -1;
static long crash_at = -1;
static char crash_at_path[PATH_MAX];
static char crash_at_call[64];
static atomic_int acted_on_path;
static int mid_write;
static int stop_instead;
static int fail_instead;
static int fail_errno = EIO;
static atomic_long counter;

#define REAL(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

static void raw_write(int fd, const char* text, size_t len) {
  while (len > 0) {
    ssize_t n = syscall(SYS_write, fd, text, len);
    if (n <= 0) return;
    text += n;
    len -= (size_t)n;
  }
}

__attribute__((constructor)) static void crash_shim_init(void) {
  const char* dir = getenv("STRANDEL_CRASH_DIR");
  if (dir && realpath(dir, watched)) watched_len = strlen(watched);
  const char* log = getenv("STRANDEL_CRASH_LOG");
  if (log) log_fd = (int)syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const char* at = getenv("STRANDEL_CRASH_AT");
  if (at && *at) crash_at = strtol(at, NULL, 10);
  const char* at_path = getenv("STRANDEL_CRASH_AT_PATH");
  if (at_path) snprintf(crash_at_path, sizeof crash_at_path, "%s", at_path);
  const char* at_call = getenv("STRANDEL_CRASH_AT_CALL");
  if (at_call) snprintf(crash_at_call, sizeof crash_at_call, "%s", at_call);
  const char* mid = getenv("STRANDEL_CRASH_MID_WRITE");
  mid_write = mid && strcmp(mid, "1") == 0;
  const char* action = getenv("STRANDEL_CRASH_ACTION");
  stop_instead = action && strcmp(action, "stop") == 0;
  fail_instead = action && strcmp(action, "fail") == 0;
  const char* error = getenv("STRANDEL_CRASH_ERRNO");
  if (error && *error) fail_errno = (int)strtol(error, NULL, 10);
  const char* children = getenv("STRANDEL_CRASH_CHILDREN");
  if (!(children && strcmp(children, "1") == 0)) unsetenv("LD_PRELOAD");
}

/* The absolute form of a path given relative to dirfd, without touching the file. */
static int absolute_path(int dirfd, const char* path, char* out) {
  char base[PATH_MAX];
  if (path && path[0] == '/') {
    snprintf(out, PATH_MAX, "%s", path);
  } else {
    if (dirfd == AT_FDCWD) {
      if (!getcwd(base, sizeof base)) return 0;
    } else {
      char link[64];
      snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
      ssize_t n = readlink(link, base, sizeof base - 1);
      if (n < 0) return 0;
      base[n] = 0;
    }
    size_t base_len = strlen(base), path_len = path ? strlen(path) : 0;
    if (base_len + path_len + 2 > PATH_MAX) return 0;
    memcpy(out, base, base_len);
    out[base_len] = 0;
    if (path_len) {
      out[base_len] = '/';
      memcpy(out + base_len + 1, path, path_len + 1);
    }
  }
  /* Doubled slashes would hide a match. */
  char* w = out;
  for (const char* r = out; *r; ++r)
    if (!(r[0] == '/' && r[1] == '/')) *w++ = *r;
  *w = 0;
  return 1;
}

static int fd_path(int fd, char* out) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, out, PATH_MAX - 1);
  if (n < 0) return 0;
  out[n] = 0;
  return 1;
}

static int watched_path(const char* path) {
  return watched_len > 0 && strncmp(path, watched, watched_len) == 0 &&
         (path[watched_len] == '/' || path[watched_len] == 0);
}

static void act(void) {
  /* A stop sent to the process may be taken by another thread while this one
   * goes on; sent to this thread, it stops here (and stops every thread). */
  if (stop_instead) syscall(SYS_tgkill, getpid(), syscall(SYS_gettid), SIGSTOP);
  else kill(getpid(), SIGKILL);
}

/* Counts a call on a watched path; acts when it is the chosen one, unless
 * the caller cuts a write in half first (returns 1 then) or the call is to
 * fail (returns -1: the caller returns failing() instead of calling). */
static int counted(const char* call, const char* path, int can_halve) {
  if (!watched_path(path)) return 0;
  long n = atomic_fetch_add(&counter, 1) + 1;
  if (log_fd >= 0) {
    char line[PATH_MAX + 64];
    int len = snprintf(line, sizeof line, "%ld %s %s\n", n, call, path);
    raw_write(log_fd, line, (size_t)len);
  }
  if (crash_at_path[0]) {
    if (!strstr(path, crash_at_path) || strncmp(call, crash_at_call, strlen(crash_at_call)) != 0) return 0;
    if (atomic_exchange(&acted_on_path, 1)) return 0;
  } else if (n != crash_at) {
    return 0;
  }
  if (mid_write && can_halve) return 1;
  if (fail_instead) return -1;
  act();
  return 0;
}

static int failing(void) {
  errno = fail_errno;
  return -1;
}

static int check_at(const char* call, int dirfd, const char* path) {
  char abs[PATH_MAX];
  return watched_len && absolute_path(dirfd, path, abs) ? counted(call, abs, 0) : 0;
}

static int check_fd(const char* call, int fd) {
  char p[PATH_MAX];
  return watched_len && fd_path(fd, p) ? counted(call, p, 0) : 0;
}

static int changes_file(int flags) {
  return (flags & (O_CREAT | O_TRUNC)) || (flags & O_ACCMODE) != O_RDONLY;
}

static int needs_mode(int flags) { return (flags & O_CREAT) || (flags & __O_TMPFILE) == __O_TMPFILE; }

/* The optional third argument of the open calls. */
#define READ_MODE(mode, flags)        \
  mode_t mode = 0;                    \
  if (needs_mode(flags)) {            \
    va_list ap;                       \
    va_start(ap, flags);              \
    mode = va_arg(ap, mode_t);        \
    va_end(ap);                       \
  }

#define OPEN_WRAPPER(name)                                                          \
  int name(const char* path, int flags, ...) {                                      \
    READ_MODE(mode, flags)                                                          \
    if (changes_file(flags) && check_at(#name, AT_FDCWD, path) < 0) return failing(); \
    return REAL(name)(path, flags, mode);                                           \
  }
#define OPENAT_WRAPPER(name)                                                        \
  int name(int dirfd, const char* path, int flags, ...) {                           \
    READ_MODE(mode, flags)                                                          \
    if (changes_file(flags) && check_at(#name, dirfd, path) < 0) return failing();  \
    return REAL(name)(dirfd, path, flags, mode);                                    \
  }

OPEN_WRAPPER(open)
OPEN_WRAPPER(open64)
OPENAT_WRAPPER(openat)
OPENAT_WRAPPER(openat64)

int __open_2(const char* path, int flags) {
  if (changes_file(flags) && check_at("open", AT_FDCWD, path) < 0) return failing();
  return REAL(__open_2)(path, flags);
}
int __open64_2(const char* path, int flags) {
  if (changes_file(flags) && check_at("open64", AT_FDCWD, path) < 0) return failing();
  return REAL(__open64_2)(path, flags);
}
int __openat_2(int dirfd, const char* path, int flags) {
  if (changes_file(flags) && check_at("openat", dirfd, path) < 0) return failing();
  return REAL(__openat_2)(dirfd, path, flags);
}
int creat(const char* path, mode_t mode) {
  if (check_at("creat", AT_FDCWD, path) < 0) return failing();
  return REAL(creat)(path, mode);
}
int creat64(const char* path, mode_t mode) {
  if (check_at("creat64", AT_FDCWD, path) < 0) return failing();
  return REAL(creat64)(path, mode);
}

/* Writes may be cut: the first half goes to the file, then the action. */
static ssize_t cut_write(const char* call, int fd, const void* buf, size_t count, off_t offset, int positioned,
                         int* handled) {
  char p[PATH_MAX];
  *handled = 0;
  if (!watched_len || !fd_path(fd, p)) return 0;
  const int action = counted(call, p, count >= 2);
  if (action < 0) {
    *handled = 1;
    return failing();
  }
  if (action == 0) return 0;
  size_t half = count / 2;
  ssize_t done = positioned ? REAL(pwrite)(fd, buf, half, offset) : REAL(write)(fd, buf, half);
  (void)done;
  if (log_fd >= 0) {
    char line[64];
    int len = snprintf(line, sizeof line, "%ld half\n", (long)atomic_load(&counter));
    raw_write(log_fd, line, (size_t)len);
  }
  act();
  *handled = 1;
  return done;
}

ssize_t write(int fd, const void* buf, size_t count) {
  int handled;
  ssize_t r = cut_write("write", fd, buf, count, 0, 0, &handled);
  if (handled) return r;
  return REAL(write)(fd, buf, count);
}
ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) {
  int handled;
  ssize_t r = cut_write("pwrite", fd, buf, count, offset, 1, &handled);
  if (handled) return r;
  return REAL(pwrite)(fd, buf, count, offset);
}
ssize_t pwrite64(int fd, const void* buf, size_t count, off_t offset) {
  int handled;
  ssize_t r = cut_write("pwrite64", fd, buf, count, offset, 1, &handled);
  if (handled) return r;
  return REAL(pwrite64)(fd, buf, count, offset);
}
int fsync(int fd) {
  if (check_fd("fsync", fd) < 0) return failing();
  return REAL(fsync)(fd);
}
int fdatasync(int fd) {
  if (check_fd("fdatasync", fd) < 0) return failing();
  return REAL(fdatasync)(fd);
}
ssize_t copy_file_range(int in, off_t* in_off, int out, off_t* out_off, size_t len, unsigned flags) {
  if (check_fd("copy_file_range", out) < 0) return failing();
  return REAL(copy_file_range)(in, in_off, out, out_off, len, flags);
}

/* Calls on two paths count once, under the first watched one. */
static int check_pair(const char* call, int fd1, const char* p1, int fd2, const char* p2) {
  char a[PATH_MAX], b[PATH_MAX];
  if (!watched_len) return 0;
  if (absolute_path(fd1, p1, a) && watched_path(a)) return counted(call, a, 0);
  if (absolute_path(fd2, p2, b)) return counted(call, b, 0);
  return 0;
}

int rename(const char* from, const char* to) {
  if (check_pair("rename", AT_FDCWD, from, AT_FDCWD, to) < 0) return failing();
  return REAL(rename)(from, to);
}
int renameat(int fd1, const char* from, int fd2, const char* to) {
  if (check_pair("renameat", fd1, from, fd2, to) < 0) return failing();
  return REAL(renameat)(fd1, from, fd2, to);
}
int renameat2(int fd1, const char* from, int fd2, const char* to, unsigned flags) {
  if (check_pair("renameat2", fd1, from, fd2, to) < 0) return failing();
  return REAL(renameat2)(fd1, from, fd2, to, flags);
}
int link(const char* from, const char* to) {
  if (check_at("link", AT_FDCWD, to) < 0) return failing();
  return REAL(link)(from, to);
}
int linkat(int fd1, const char* from, int fd2, const char* to, int flags) {
  if (check_at("linkat", fd2, to) < 0) return failing();
  return REAL(linkat)(fd1, from, fd2, to, flags);
}
int unlink(const char* path) {
  if (check_at("unlink", AT_FDCWD, path) < 0) return failing();
  return REAL(unlink)(path);
}
int unlinkat(int dirfd, const char* path, int flags) {
  if (check_at("unlinkat", dirfd, path) < 0) return failing();
  return REAL(unlinkat)(dirfd, path, flags);
}
int remove(const char* path) {
  if (check_at("remove", AT_FDCWD, path) < 0) return failing();
  return REAL(remove)(path);
}
int rmdir(const char* path) {
  if (check_at("rmdir", AT_FDCWD, path) < 0) return failing();
  return REAL(rmdir)(path);
}
int mkdir(const char* path, mode_t mode) {
  if (check_at("mkdir", AT_FDCWD, path) < 0) return failing();
  return REAL(mkdir)(path, mode);
}
int mkdirat(int dirfd, const char* path, mode_t mode) {
  if (check_at("mkdirat", dirfd, path) < 0) return failing();
  return REAL(mkdirat)(dirfd, path, mode);
}
