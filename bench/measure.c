/* measure REPORT PROGRAM [ARGUMENTS...]: runs the program with this process's
 * standard input and output and writes to REPORT its user and system CPU time
 * (microseconds), peak resident memory (KiB) and voluntary and involuntary
 * context switches, as the kernel accounts them for that process alone. posix_spawn shares this small process's memory
 * until the exec, so nothing of the caller's image is counted. */
#include <spawn.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: measure REPORT PROGRAM [ARGUMENTS...]\n");
    return 2;
  }
  pid_t child;
  if (posix_spawn(&child, argv[2], NULL, NULL, argv + 2, environ) != 0) {
    perror("measure: posix_spawn");
    return 2;
  }
  int status = 0;
  struct rusage usage;
  if (wait4(child, &status, 0, &usage) < 0) {
    perror("measure: wait4");
    return 2;
  }
  FILE* report = fopen(argv[1], "w");
  if (report == NULL) {
    perror("measure: report");
    return 2;
  }
  const long long user_us = (long long)usage.ru_utime.tv_sec * 1000000 + usage.ru_utime.tv_usec;
  const long long system_us = (long long)usage.ru_stime.tv_sec * 1000000 + usage.ru_stime.tv_usec;
  fprintf(report, "%lld %lld %ld %ld %ld\n", user_us, system_us, usage.ru_maxrss, usage.ru_nvcsw, usage.ru_nivcsw);
  fclose(report);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
