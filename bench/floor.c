/* The floor: the least work a catalogue of a file base can cost. For every line of a list made
 * by make_base.py ("host path<TAB>name<TAB>uploader<TAB>label") it opens the file at its known
 * host path, takes its status, closes it and writes one formatted catalogue line.
 *
 *     floor LIST OUTPUT
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: floor LIST OUTPUT\n");
    return 2;
  }
  FILE* list = fopen(argv[1], "r");
  FILE* out = fopen(argv[2], "w");
  if (list == NULL || out == NULL) {
    perror("floor");
    return 1;
  }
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
