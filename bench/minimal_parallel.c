/* The least work the structure check can do with THREADS threads: the same
   per-file work as minimal.c (open, size, the header and every chunk
   header, close), each file opened relative to its open folder, in no
   particular order, nothing reported. Two ways of sharing the work:

   folders  threads take folders from a shared stack; each lists its
            folder, pushes the folders in it and checks its files itself.
            One lock round a folder: the floor on fast storage, where
            handing out each file would cost more than checking it.
   files    (the default) every folder and every file is an item any free
            thread takes: the floor on slow storage (a share), where a
            folder's files are checked side by side.

   minimal_parallel THREADS ROOT [folders|files] */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

struct item {
  struct item* next;
  int folder; /* descriptor of the folder it lies in, or AT_FDCWD */
  int is_folder;
  int* folder_refs; /* shared count of items still using `folder` */
  char name[];
};

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t more = PTHREAD_COND_INITIALIZER;
static struct item* queue;
static int pending; /* items queued or being worked on */
static unsigned long damaged;

static uint32_t le32(const unsigned char* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

static void push(int folder, int* refs, const char* name, int is_folder) {
  size_t length = strlen(name) + 1;
  struct item* item = malloc(sizeof *item + length);
  item->folder = folder;
  item->folder_refs = refs;
  item->is_folder = is_folder;
  memcpy(item->name, name, length);
  pthread_mutex_lock(&lock);
  item->next = queue;
  queue = item;
  pending++;
  pthread_cond_signal(&more);
  pthread_mutex_unlock(&lock);
}

static void release_folder(int folder, int* refs) {
  if (!refs) return;
  pthread_mutex_lock(&lock);
  int last = --*refs == 0;
  pthread_mutex_unlock(&lock);
  if (last) {
    close(folder);
    free(refs);
  }
}

static void check(int folder, const char* name) {
  int fd = openat(folder, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  fstat(fd, &st);
  unsigned char h[12];
  int64_t size = st.st_size, pos = 12;
  if (size < 34 || pread(fd, h, 12, 0) != 12 ||
      8 + (int64_t)le32(h + 4) > size) {
    __atomic_add_fetch(&damaged, 1, __ATOMIC_RELAXED);
  } else {
    while (pos + 8 < size) {
      if (pread(fd, h, 8, pos) != 8) break;
      int64_t n = le32(h + 4);
      if (pos + 8 + n > size) {
        __atomic_add_fetch(&damaged, 1, __ATOMIC_RELAXED);
        break;
      }
      pos += 8 + n + (n & 1);
    }
  }
  close(fd);
}

static void list(int parent, const char* name) {
  int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = fdopendir(dup(fd));
  if (!dir) {
    close(fd);
    return;
  }
  int* refs = calloc(1, sizeof *refs);
  *refs = 1; /* this listing's own */
  struct dirent* e;
  while ((e = readdir(dir)) != NULL) {
    if (e->d_name[0] == '.') continue;
    if (e->d_type != DT_DIR && e->d_type != DT_REG) continue;
    pthread_mutex_lock(&lock);
    ++*refs;
    pthread_mutex_unlock(&lock);
    push(fd, refs, e->d_name, e->d_type == DT_DIR);
  }
  closedir(dir);
  release_folder(fd, refs);
}

/* The folders mode: a stack of open folders still to list. */
struct folder {
  struct folder* next;
  int parent;
  char name[];
};
static struct folder* folders;
static int busy; /* threads listing a folder */

static void push_folder(int parent, const char* name) {
  size_t length = strlen(name) + 1;
  struct folder* f = malloc(sizeof *f + length);
  f->parent = parent;
  memcpy(f->name, name, length);
  pthread_mutex_lock(&lock);
  f->next = folders;
  folders = f;
  pthread_cond_signal(&more);
  pthread_mutex_unlock(&lock);
}

/* Lists one folder: its folders pushed for any thread, each with a
   descriptor of its own of this folder to be opened relative to (closed
   once it is), its files checked here. */
static void list_and_check(int parent, const char* name) {
  int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent != AT_FDCWD) close(parent);
  if (fd < 0) return;
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return;
  }
  struct dirent* e;
  while ((e = readdir(dir)) != NULL) {
    if (e->d_name[0] == '.') continue;
    if (e->d_type == DT_DIR)
      push_folder(dup(fd), e->d_name);
    else if (e->d_type == DT_REG)
      check(fd, e->d_name);
  }
  closedir(dir);
}

static void* work_on_folders(void* unused) {
  (void)unused;
  for (;;) {
    pthread_mutex_lock(&lock);
    while (!folders && busy > 0) pthread_cond_wait(&more, &lock);
    if (!folders) {
      pthread_cond_broadcast(&more);
      pthread_mutex_unlock(&lock);
      return NULL;
    }
    struct folder* f = folders;
    folders = f->next;
    busy++;
    pthread_mutex_unlock(&lock);
    list_and_check(f->parent, f->name);
    free(f);
    pthread_mutex_lock(&lock);
    if (--busy == 0 && !folders) pthread_cond_broadcast(&more);
    pthread_mutex_unlock(&lock);
  }
}

static void* work(void* unused) {
  (void)unused;
  for (;;) {
    pthread_mutex_lock(&lock);
    while (!queue && pending > 0) pthread_cond_wait(&more, &lock);
    if (!queue) {
      pthread_cond_broadcast(&more);
      pthread_mutex_unlock(&lock);
      return NULL;
    }
    struct item* item = queue;
    queue = item->next;
    pthread_mutex_unlock(&lock);
    if (item->is_folder)
      list(item->folder, item->name);
    else
      check(item->folder, item->name);
    release_folder(item->folder, item->folder_refs);
    free(item);
    pthread_mutex_lock(&lock);
    if (--pending == 0) pthread_cond_broadcast(&more);
    pthread_mutex_unlock(&lock);
  }
}

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) return 2;
  int threads = atoi(argv[1]);
  if (threads < 1) threads = 1;
  int by_folder = argc == 4 && strcmp(argv[3], "folders") == 0;
  if (argc == 4 && !by_folder && strcmp(argv[3], "files") != 0) return 2;
  if (by_folder)
    push_folder(AT_FDCWD, argv[2]);
  else
    push(AT_FDCWD, NULL, argv[2], 1);
  pthread_t* ids = calloc((size_t)threads, sizeof *ids);
  for (int i = 0; i < threads; ++i)
    pthread_create(&ids[i], NULL, by_folder ? work_on_folders : work, NULL);
  for (int i = 0; i < threads; ++i) pthread_join(ids[i], NULL);
  printf("%lu damaged\n", damaged);
  return 0;
}
