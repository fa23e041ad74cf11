/* Starts two commands alternately, one run of each per round, and prints
   the median wall time of each and their ratio, so that both sides see the
   same moments of a noisy machine.
   Usage: interleaved_runs ROUNDS COMMAND_A... -- COMMAND_B...  */
#define _GNU_SOURCE
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

static double RunOnce(char** argv) {
  struct timespec start, end;
  pid_t pid;
  int status;
  clock_gettime(CLOCK_MONOTONIC, &start);
  if (posix_spawn(&pid, argv[0], NULL, NULL, argv, environ) != 0) {
    fprintf(stderr, "cannot start %s\n", argv[0]);
    exit(1);
  }
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
    fprintf(stderr, "%s did not exit\n", argv[0]);
    exit(1);
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  return (end.tv_sec - start.tv_sec) * 1e6 +
         (end.tv_nsec - start.tv_nsec) / 1e3;
}

static int Compare(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

static double Median(double* times, int count) {
  qsort(times, count, sizeof *times, Compare);
  return times[count / 2];
}

int main(int argc, char** argv) {
  int split = 2;
  while (split < argc && strcmp(argv[split], "--") != 0) ++split;
  int rounds = argc > 1 ? atoi(argv[1]) : 0;
  if (rounds <= 0 || split == 2 || split >= argc - 1) {
    fprintf(stderr, "usage: %s ROUNDS COMMAND_A... -- COMMAND_B...\n", argv[0]);
    return 2;
  }
  argv[split] = NULL;
  char** a = argv + 2;
  char** b = argv + split + 1;
  double* times_a = malloc(rounds * sizeof *times_a);
  double* times_b = malloc(rounds * sizeof *times_b);
  for (int i = 0; i < rounds / 10; ++i) { /* warm the caches */
    RunOnce(a);
    RunOnce(b);
  }
  for (int i = 0; i < rounds; ++i) {
    times_a[i] = RunOnce(a);
    times_b[i] = RunOnce(b);
  }
  double median_a = Median(times_a, rounds), median_b = Median(times_b, rounds);
  printf("%.0f us %.0f us %.2f\n", median_a, median_b, median_a / median_b);
  free(times_a);
  free(times_b);
  return 0;
}
