/* The floor: the least work a catalogue of a file base can cost. For every line of a list made
 * by make_base.py ("host path<TAB>name<TAB>uploader<TAB>label") it opens the file at its known
 * host path, takes its status, closes it and writes one formatted catalogue line.
 *
 *     floor LIST OUTPUT [THREADS]
 *
 * With THREADS (default 1) above 1, the list is read whole and cut into THREADS shares of
 * consecutive lines; each thread opens, fstat's and closes the files of its share and formats
 * their lines into a buffer of its own, and the buffers are written in order, so the output is
 * the same as with one thread.
 */
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

struct buffer {
  char* data;
  size_t size, room;
};

static void append(struct buffer* b, const char* text, size_t n) {
  if (b->size + n > b->room) {
    b->room = (b->room + n) * 2;
    b->data = realloc(b->data, b->room);
    if (b->data == NULL) abort();
  }
  memcpy(b->data + b->size, text, n);
  b->size += n;
}

/* One line's catalogue line appended to `out`; nothing for a file that cannot be opened.
 * `line` is changed (its fields cut apart). */
static void one_line(char* line, struct buffer* out) {
  char* fields[4] = {line, "", "", ""};
  char* at = line;
  for (int i = 0; i < 4; ++i) {
    fields[i] = at;
    at = strpbrk(at, i < 3 ? "\t" : "\n");
    if (at == NULL) break;
    *at++ = '\0';
  }
  int fd = open(fields[0], O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat info;
  int ok = fstat(fd, &info) == 0;
  close(fd);
  if (!ok) return;
  struct tm local;
  localtime_r(&info.st_mtime, &local);
  char text[512];
  int n = snprintf(text, sizeof text, "%-13s%02d/%02d/%02d  % -7ld %-43s%s\r\n", fields[1],
                   local.tm_mon + 1, local.tm_mday, local.tm_year % 100, (long)info.st_size,
                   fields[2], fields[3]);
  if (n > 0) append(out, text, (size_t)n < sizeof text ? (size_t)n : sizeof text - 1);
}

struct share {
  char** lines;
  size_t count;
  struct buffer out;
};

static void* work(void* arg) {
  struct share* s = arg;
  for (size_t i = 0; i < s->count; ++i) one_line(s->lines[i], &s->out);
  return NULL;
}

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    fprintf(stderr, "usage: floor LIST OUTPUT [THREADS]\n");
    return 2;
  }
  int threads = argc == 4 ? atoi(argv[3]) : 1;
  FILE* list = fopen(argv[1], "r");
  FILE* out = fopen(argv[2], "w");
  if (list == NULL || out == NULL || threads < 1) {
    perror("floor");
    return 1;
  }
  if (threads == 1) {
    char line[4096];
    while (fgets(line, sizeof line, list) != NULL) {
      char* fields[4];
      char* at = line;
      for (int i = 0; i < 4; ++i) {
        fields[i] = at;
        at = strpbrk(at, i < 3 ? "\t" : "\n");
        if (at == NULL) break;
        *at++ = '\0';
      }
      int fd = open(fields[0], O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) continue;
      struct stat info;
      int ok = fstat(fd, &info) == 0;
      close(fd);
      if (!ok) continue;
      struct tm local;
      localtime_r(&info.st_mtime, &local);
      fprintf(out, "%-13s%02d/%02d/%02d  % -7ld %-43s%s\r\n", fields[1], local.tm_mon + 1,
              local.tm_mday, local.tm_year % 100, (long)info.st_size, fields[2], fields[3]);
    }
    fclose(out);
    return 0;
  }
  /* The list whole, cut into lines. */
  struct buffer all = {NULL, 0, 0};
  char chunk[65536];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, list)) > 0) append(&all, chunk, got);
  append(&all, "", 1);
  size_t count = 0, room = 1024;
  char** lines = malloc(room * sizeof *lines);
  for (char* at = all.data; *at != '\0';) {
    if (count == room) lines = realloc(lines, (room *= 2) * sizeof *lines);
    lines[count++] = at;
    char* end = strchr(at, '\n');
    if (end == NULL) break;
    at = end + 1;
  }
  /* Each line keeps its "\n" for one_line, which cuts it there. */
  struct share* shares = calloc((size_t)threads, sizeof *shares);
  pthread_t* ids = calloc((size_t)threads, sizeof *ids);
  for (int t = 0; t < threads; ++t) {
    size_t from = count * (size_t)t / (size_t)threads;
    size_t to = count * (size_t)(t + 1) / (size_t)threads;
    shares[t].lines = lines + from;
    shares[t].count = to - from;
    pthread_create(&ids[t], NULL, work, &shares[t]);
  }
  for (int t = 0; t < threads; ++t) {
    pthread_join(ids[t], NULL);
    fwrite(shares[t].out.data, 1, shares[t].out.size, out);
  }
  fclose(out);
  return 0;
}
