/* Starts two commands alternately, one run of each per round, and prints
   the median wall time of each and their ratio, so that both sides see the
   same moments of a noisy machine, then the median count of minor page
   faults of each: unlike the times, those hold still on a busy machine.
   Usage: interleaved_runs ROUNDS COMMAND_A... -- COMMAND_B...  */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

/* The runs' own output goes nowhere: a program started as a CGI program
   writes its page to standard output, where the figures go. */
static posix_spawn_file_actions_t quiet;

/* One run's wall time in microseconds; its minor faults in *faults. */
static double RunOnce(char** argv, double* faults) {
  struct timespec start, end;
  struct rusage usage;
  pid_t pid;
  int status;
  clock_gettime(CLOCK_MONOTONIC, &start);
  if (posix_spawn(&pid, argv[0], &quiet, NULL, argv, environ) != 0) {
    fprintf(stderr, "cannot start %s\n", argv[0]);
    exit(1);
  }
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status)) {
    fprintf(stderr, "%s did not exit\n", argv[0]);
    exit(1);
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  *faults = (double)usage.ru_minflt;
  return (end.tv_sec - start.tv_sec) * 1e6 + (end.tv_nsec - start.tv_nsec) / 1e3;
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
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  char** a = argv + 2;
  char** b = argv + split + 1;
  double* times_a = malloc(rounds * sizeof *times_a);
  double* times_b = malloc(rounds * sizeof *times_b);
  double* faults_a = malloc(rounds * sizeof *faults_a);
  double* faults_b = malloc(rounds * sizeof *faults_b);
  for (int i = 0; i < rounds / 10; ++i) { /* warm the caches */
    RunOnce(a, &faults_a[0]);
    RunOnce(b, &faults_b[0]);
  }
  for (int i = 0; i < rounds; ++i) {
    times_a[i] = RunOnce(a, &faults_a[i]);
    times_b[i] = RunOnce(b, &faults_b[i]);
  }
  double median_a = Median(times_a, rounds), median_b = Median(times_b, rounds);
  printf("%.0f us %.0f us %.2f %.0f faults %.0f faults\n", median_a, median_b, median_a / median_b,
         Median(faults_a, rounds), Median(faults_b, rounds));
  free(times_a);
  free(times_b);
  free(faults_a);
  free(faults_b);
  return 0;
}
