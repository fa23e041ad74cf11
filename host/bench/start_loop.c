/* The ceiling of any server that starts a process per request: threads that
   do nothing but start a program and wait for it, no HTTP, no files. It
   prints the starts per second over the whole run and the CPU time per start
   that the process and its children took.
   Usage: start_loop THREADS SECONDS PROGRAM  */
#define _GNU_SOURCE
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static const char* program;
static posix_spawn_file_actions_t output_nowhere;
static atomic_long starts;
static atomic_int stop;

static void* StartAndWait(void* unused) {
  (void)unused;
  char* argv[] = {(char*)program, NULL};
  while (!atomic_load_explicit(&stop, memory_order_relaxed)) {
    pid_t pid;
    int status;
    if (posix_spawn(&pid, program, &output_nowhere, NULL, argv, environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      fprintf(stderr, "start_loop: %s did not run\n", program);
      exit(1);
    }
    atomic_fetch_add_explicit(&starts, 1, memory_order_relaxed);
  }
  return NULL;
}

static double Seconds(const struct timespec* t) { return t->tv_sec + t->tv_nsec / 1e9; }

static double CpuSeconds(int who) {
  struct rusage usage;
  getrusage(who, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
         usage.ru_stime.tv_usec / 1e6;
}

int main(int argc, char** argv) {
  if (argc != 4 || atoi(argv[1]) < 1 || atof(argv[2]) <= 0) {
    fprintf(stderr, "usage: start_loop THREADS SECONDS PROGRAM\n");
    return 2;
  }
  const int threads = atoi(argv[1]);
  const double seconds = atof(argv[2]);
  program = argv[3];
  posix_spawn_file_actions_init(&output_nowhere);
  posix_spawn_file_actions_addopen(&output_nowhere, 1, "/dev/null", O_WRONLY, 0);
  pthread_t* workers = calloc((size_t)threads, sizeof *workers);
  struct timespec begin, end;
  clock_gettime(CLOCK_MONOTONIC, &begin);
  for (int i = 0; i < threads; i++) pthread_create(&workers[i], NULL, StartAndWait, NULL);
  const struct timespec pause = {(time_t)seconds, (long)((seconds - (time_t)seconds) * 1e9)};
  nanosleep(&pause, NULL);
  atomic_store(&stop, 1);
  for (int i = 0; i < threads; i++) pthread_join(workers[i], NULL);
  clock_gettime(CLOCK_MONOTONIC, &end);
  const long count = atomic_load(&starts);
  const double cpu = CpuSeconds(RUSAGE_SELF) + CpuSeconds(RUSAGE_CHILDREN);
  printf("%.0f %.0f\n", count / (Seconds(&end) - Seconds(&begin)), cpu * 1e6 / count);
  free(workers);
  return 0;
}
