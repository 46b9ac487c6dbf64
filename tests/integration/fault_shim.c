/* Preloaded into the helper by process tests to make one system call fail, as chosen by
   KESTROVA_SHIM_FAIL: "epoll_create1" fails it on every thread but the main one (the helper
   server's thread, not the page server's); "bind0" fails a bind to an IPv4 port 0 (the page
   listener's). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

static int failing(const char* what) {
  const char* chosen = getenv("KESTROVA_SHIM_FAIL");
  return chosen != NULL && strcmp(chosen, what) == 0;
}

int epoll_create1(int flags) {
  if (failing("epoll_create1") && getpid() != (pid_t)syscall(SYS_gettid)) {
    errno = EMFILE;
    return -1;
  }
  int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "epoll_create1");
  return real(flags);
}

int bind(int fd, const struct sockaddr* addr, socklen_t len) {
  if (failing("bind0") && addr != NULL && addr->sa_family == AF_INET &&
      ((const struct sockaddr_in*)addr)->sin_port == 0) {
    errno = EADDRINUSE;
    return -1;
  }
  int (*real)(int, const struct sockaddr*, socklen_t) =
      (int (*)(int, const struct sockaddr*, socklen_t))dlsym(RTLD_NEXT, "bind");
  return real(fd, addr, len);
}
