/* One run of a command for bench/scale.sh: its wall time (monotonic clock,
 * from the fork to the wait) and its peak RSS, with a cap on its address
 * space and on its time. Prints "microseconds rss_kb status", the status
 * 124 for a run past the time cap (as timeout(1) says), 128+N for signal N.
 * Usage: scale_measure CAP_SECONDS CAP_KB COMMAND [ARG...] */
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long long now_us(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

static void on_alarm_signal(int signal) { (void)signal; }

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const unsigned cap_seconds = (unsigned)atoi(argv[1]);
  const rlim_t cap_bytes = (rlim_t)atoll(argv[2]) * 1024;
  const long long start = now_us();
  const pid_t child = fork();
  if (child < 0) return 2;
  if (child == 0) {
    struct rlimit as = {cap_bytes, cap_bytes};
    setrlimit(RLIMIT_AS, &as);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execvp(argv[3], argv + 3);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  /* The cap: an alarm interrupts the wait, and the child is killed. */
  struct sigaction on_alarm = {0};
  on_alarm.sa_handler = on_alarm_signal;
  sigaction(SIGALRM, &on_alarm, NULL);
  alarm(cap_seconds);
  int timed_out = 0;
  while (wait4(child, &status, 0, &usage) != child) {
    kill(child, SIGKILL);
    timed_out = 1;
  }
  const long long elapsed = now_us() - start;
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (timed_out) code = 124;
  printf("%lld %ld %d\n", elapsed, usage.ru_maxrss, code);
  return 0;
}
