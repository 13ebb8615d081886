// Preloaded into the upgrade program by the kill tests: counts the database engine's
// page writes to files whose path holds a given text and kills the process with
// SIGKILL right after the Nth one, as a power cut or a killed session would stop it
// between two pages.
//
//   VT_KILL_WRITES_MATCH   text the written file's path must hold (".fdb")
//   VT_KILL_AFTER_WRITES   N; 0 or unset: count only, never kill
//   VT_KILL_WRITES_REPORT  file that holds the count so far, rewritten after each
//                          counted write (so it also tells how far a run got when
//                          it was killed or ended on its own)
//
// The engine writes pages with pwrite64 (its files are opened with O_DSYNC when
// forced writes are on); pwrite is the same call under its other name. Everything
// is passed on to the C library's own function through dlsym(RTLD_NEXT).
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

typedef ssize_t (*pwrite_fn)(int, const void*, size_t, off_t);

static long counted; // under after_write's lock

// The real pwrite64, looked up once (both names lead to the same call).
static pwrite_fn real_pwrite(void) {
    static _Atomic(pwrite_fn) real;
    pwrite_fn fn = atomic_load(&real);
    if (!fn) {
        // POSIX's way from dlsym's object pointer to a function pointer.
        void* symbol = dlsym(RTLD_NEXT, "pwrite64");
        memcpy(&fn, &symbol, sizeof fn);
        atomic_store(&real, fn);
    }
    return fn;
}

static int path_matches(int fd, const char* match) {
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0)
        return 0;
    path[n] = '\0';
    return strstr(path, match) != NULL;
}

// Writes the count in place (fixed width, never truncated: a reader never finds
// the file empty).
static void report(long count) {
    static int fd = -1;
    const char* file = getenv("VT_KILL_WRITES_REPORT");
    if (fd < 0 && file && *file)
        fd = open(file, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    char text[32];
    int len = snprintf(text, sizeof text, "%20ld\n", count);
    if (real_pwrite()(fd, text, (size_t)len, 0) != len)
        fprintf(stderr, "kill_after_writes: cannot write %s\n", file);
}

// After a write that reached the file: counts it when the file is one of those
// watched, and ends the process when it was the Nth. The engine writes from more
// than one thread: counting, reporting and the kill go one thread at a time, so
// that the Nth write is the last one reported.
static void after_write(int fd, ssize_t written) {
    static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    const char* match = getenv("VT_KILL_WRITES_MATCH");
    if (written <= 0 || !match || !*match || !path_matches(fd, match))
        return;
    pthread_mutex_lock(&lock);
    long count = ++counted;
    report(count);
    const char* after = getenv("VT_KILL_AFTER_WRITES");
    if (after && count == atol(after))
        kill(getpid(), SIGKILL);
    pthread_mutex_unlock(&lock);
}

ssize_t pwrite64(int fd, const void* buffer, size_t size, off_t offset) {
    ssize_t written = real_pwrite()(fd, buffer, size, offset);
    after_write(fd, written);
    return written;
}

ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) {
    return pwrite64(fd, buffer, size, offset);
}
