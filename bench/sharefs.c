/* A network share, simulated: a read-only pass-through file system that
   waits a fixed time before serving every lookup, getattr, readdir, open and
   read, as an SMB or NFS client waits on its server. The kernel's entry,
   attribute and page caches are off, so every call pays. It runs
   multi-threaded with parallel directory operations, as those clients allow,
   and counts the calls it serves.

     sharefs SOURCE MOUNTPOINT -o delay_us=N,stats=FILE [-f] [fuse options]

   The counts are written to FILE when the file system is unmounted, one
   "name count" a line, and "concurrent N": the most calls it was serving at
   once, as a NAS serves many clients' calls side by side. A lookup reaches this high-level file system as a
   getattr, so "getattr" counts both. */
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <limits.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum { GETATTR, OPENDIR, READDIR, OPEN, READ, RELEASE, RELEASEDIR, OPS };
static const char* const op_names[OPS] = {
    "getattr", "opendir", "readdir", "open", "read", "release", "releasedir"};
/* Only these wait: the calls a share's server answers. */
static const int op_delayed[OPS] = {1, 1, 1, 1, 1, 0, 0};

static struct {
  char* source;
  unsigned delay_us;
  char* stats;
} options;
static atomic_ulong counts[OPS];
static atomic_ulong serving, most_serving;

static void serve(int op) {
  atomic_fetch_add(&counts[op], 1);
  if (op_delayed[op] && options.delay_us > 0) {
    unsigned long now = atomic_fetch_add(&serving, 1) + 1;
    unsigned long most = atomic_load(&most_serving);
    while (now > most &&
           !atomic_compare_exchange_weak(&most_serving, &most, now)) {
    }
    struct timespec wait = {options.delay_us / 1000000,
                            (long)(options.delay_us % 1000000) * 1000};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
    atomic_fetch_sub(&serving, 1);
  }
}

static int real_path(const char* path, char* out) {
  int n = snprintf(out, PATH_MAX, "%s%s", options.source, path);
  return n < 0 || n >= PATH_MAX ? -ENAMETOOLONG : 0;
}

static void* share_init(struct fuse_conn_info* conn, struct fuse_config* cfg) {
  cfg->entry_timeout = 0;
  cfg->attr_timeout = 0;
  cfg->negative_timeout = 0;
  cfg->use_ino = 1;
  cfg->direct_io = 1;
  cfg->kernel_cache = 0;
  if (conn->capable & FUSE_CAP_PARALLEL_DIROPS)
    conn->want |= FUSE_CAP_PARALLEL_DIROPS;
  conn->want &= ~FUSE_CAP_READDIRPLUS;
  return NULL;
}

static void share_destroy(void* private_data) {
  (void)private_data;
  if (!options.stats) return;
  FILE* out = fopen(options.stats, "w");
  if (!out) return;
  for (int op = 0; op < OPS; ++op)
    fprintf(out, "%s %lu\n", op_names[op], atomic_load(&counts[op]));
  fprintf(out, "concurrent %lu\n", atomic_load(&most_serving));
  fclose(out);
}

static int share_getattr(const char* path, struct stat* st,
                         struct fuse_file_info* fi) {
  serve(GETATTR);
  int result = fi ? fstat((int)fi->fh, st) : 0;
  if (!fi) {
    char real[PATH_MAX];
    if ((result = real_path(path, real)) != 0) return result;
    result = lstat(real, st);
  }
  if (result != 0) return -errno;
  st->st_mode &= ~(mode_t)0222;
  return 0;
}

static int share_opendir(const char* path, struct fuse_file_info* fi) {
  serve(OPENDIR);
  char real[PATH_MAX];
  int result = real_path(path, real);
  if (result != 0) return result;
  DIR* dir = opendir(real);
  if (!dir) return -errno;
  fi->fh = (uint64_t)(uintptr_t)dir;
  return 0;
}

static int share_readdir(const char* path, void* buf, fuse_fill_dir_t fill,
                         off_t offset, struct fuse_file_info* fi,
                         enum fuse_readdir_flags flags) {
  (void)path;
  (void)offset;
  (void)flags;
  serve(READDIR);
  DIR* dir = (DIR*)(uintptr_t)fi->fh;
  rewinddir(dir);
  for (struct dirent* entry; (entry = readdir(dir)) != NULL;) {
    struct stat st = {0};
    st.st_ino = entry->d_ino;
    st.st_mode = (mode_t)DTTOIF(entry->d_type);
    if (fill(buf, entry->d_name, &st, 0, 0)) break;
  }
  return 0;
}

static int share_releasedir(const char* path, struct fuse_file_info* fi) {
  (void)path;
  serve(RELEASEDIR);
  closedir((DIR*)(uintptr_t)fi->fh);
  return 0;
}

static int share_open(const char* path, struct fuse_file_info* fi) {
  serve(OPEN);
  if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  char real[PATH_MAX];
  int result = real_path(path, real);
  if (result != 0) return result;
  int fd = open(real, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -errno;
  fi->fh = (uint64_t)fd;
  fi->direct_io = 1;
  return 0;
}

static int share_read(const char* path, char* buf, size_t size, off_t offset,
                      struct fuse_file_info* fi) {
  (void)path;
  serve(READ);
  ssize_t got = pread((int)fi->fh, buf, size, offset);
  return got < 0 ? -errno : (int)got;
}

static int share_release(const char* path, struct fuse_file_info* fi) {
  (void)path;
  serve(RELEASE);
  close((int)fi->fh);
  return 0;
}

static const struct fuse_operations operations = {
    .init = share_init,
    .destroy = share_destroy,
    .getattr = share_getattr,
    .opendir = share_opendir,
    .readdir = share_readdir,
    .releasedir = share_releasedir,
    .open = share_open,
    .read = share_read,
    .release = share_release,
};

#define OPTION(text, field) \
  { text, offsetof(__typeof__(options), field), 1 }
static const struct fuse_opt option_spec[] = {
    OPTION("delay_us=%u", delay_us), OPTION("stats=%s", stats), FUSE_OPT_END};

/* The first argument that is not an option is the source folder. */
static int take_source(void* data, const char* arg, int key,
                       struct fuse_args* outargs) {
  (void)data;
  (void)outargs;
  if (key == FUSE_OPT_KEY_NONOPT && !options.source) {
    options.source = realpath(arg, NULL);
    return options.source ? 0 : -1;
  }
  return 1;
}

int main(int argc, char* argv[]) {
  struct fuse_args args = FUSE_ARGS_INIT(argc, argv);
  if (fuse_opt_parse(&args, &options, option_spec, take_source) != 0 ||
      !options.source) {
    fprintf(stderr,
            "usage: sharefs SOURCE MOUNTPOINT -o delay_us=N,stats=FILE "
            "[-f]\n");
    return 2;
  }
  int status = fuse_main(args.argc, args.argv, &operations, NULL);
  fuse_opt_free_args(&args);
  free(options.source);
  return status;
}
