/* Preloaded into the helper by process tests to make one system call fail, as chosen by
   KESTROVA_SHIM_FAIL: "epoll_create1" fails it (the event loop cannot be made); "bind0" fails a
   bind to an IPv4 port 0 (the page listener's); "listenHelper" fails listen on the socket bound
   to the port KESTROVA_HELPER_PORT names (the helper server's). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

static int failing(const char* what) {
  const char* chosen = getenv("KESTROVA_SHIM_FAIL");
  return chosen != NULL && strcmp(chosen, what) == 0;
}

int epoll_create1(int flags) {
  if (failing("epoll_create1")) {
    errno = EMFILE;
    return -1;
  }
  int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "epoll_create1");
  return real(flags);
}

int listen(int fd, int backlog) {
  const char* helper = getenv("KESTROVA_HELPER_PORT");
  struct sockaddr_in at;
  socklen_t len = sizeof at;
  if (failing("listenHelper") && helper != NULL &&
      getsockname(fd, (struct sockaddr*)&at, &len) == 0 && at.sin_family == AF_INET &&
      ntohs(at.sin_port) == atoi(helper)) {
    errno = EADDRINUSE;
    return -1;
  }
  int (*real)(int, int) = (int (*)(int, int))dlsym(RTLD_NEXT, "listen");
  return real(fd, backlog);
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
