/* The floor for the quiet run: a plain C program making the system calls
   the installed oblimaru makes when the day is already recorded and output
   is redirected (signal dispositions looked at, SIGPIPE ignored, the banner
   written in one write, the file opened, locked and read, the local date
   taken), with nothing else. bench/installed_quiet_run.sh builds it and
   times it beside the program; it is never installed.
   Usage: quiet_floor ENVIRONMENT-FILE */
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static const int kSignals[] = {SIGTERM, SIGHUP,   SIGINT,  SIGQUIT, SIGTSTP,
                               SIGCONT, SIGWINCH, SIGPIPE, SIGTTIN, SIGTTOU};

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  struct sigaction old;
  for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
    sigaction(kSignals[i], NULL, &old);
  void* heap = malloc(64);
  struct termios mode;
  const int terminal = tcgetattr(0, &mode) == 0 || tcgetattr(1, &mode) == 0;
  struct sigaction ignore;
  memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  ignore.sa_flags = SA_RESTART;
  sigaction(SIGPIPE, &ignore, NULL);
  static const char banner[] =
      "OBLIMARU For MS-DOS Ver.1.95 By HOZU  Support and bug reports: see README.md \r\n";
  write(1, banner, sizeof banner - 1);
  struct stat st;
  if (stat(argv[1], &st) != 0) return 1;
  const int fd = open(argv[1], O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 1;
  fstat(fd, &st);
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return 1;
  stat(argv[1], &st);
  time_t now = time(NULL);
  struct tm local;
  tzset();
  localtime_r(&now, &local);
  char bytes[4096];
  const ssize_t n = read(fd, bytes, sizeof bytes);
  close(fd);
  free(heap);
  return n > 0 && !terminal ? 0 : 1;
}
