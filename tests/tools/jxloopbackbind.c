// SPDX-License-Identifier: MIT
/* Preloaded into a server a test starts: every socket it binds to all
   IPv4 addresses is bound to loopback instead, and none to all IPv6 ones. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

int bind(int fd, const struct sockaddr *address, socklen_t length)
{
    static int (*real)(int, const struct sockaddr *, socklen_t);
    if (!real)
        real = (int (*)(int, const struct sockaddr *, socklen_t))dlsym(RTLD_NEXT, "bind");
    if (address && address->sa_family == AF_INET && length >= sizeof(struct sockaddr_in)) {
        struct sockaddr_in loopback;
        memcpy(&loopback, address, sizeof loopback);
        if (loopback.sin_addr.s_addr == htonl(INADDR_ANY))
            loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return real(fd, (const struct sockaddr *)&loopback, sizeof loopback);
    }
    /* Refused, so that a dual-stack server falls back to IPv4 alone. */
    if (address && address->sa_family == AF_INET6 && length >= sizeof(struct sockaddr_in6)
        && memcmp(&((const struct sockaddr_in6 *)address)->sin6_addr, &in6addr_any, sizeof in6addr_any) == 0) {
        errno = EADDRNOTAVAIL;
        return -1;
    }
    return real(fd, address, length);
}
