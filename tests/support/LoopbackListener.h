#ifndef CORVANE_TESTS_LOOPBACKLISTENER_H
#define CORVANE_TESTS_LOOPBACKLISTENER_H

// A listening TCP socket on 127.0.0.1 at a port the kernel picks, for tests
// that play the peer themselves; its address (with the port) in address.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// A socket bound on 127.0.0.1 at a port the kernel picks (in address) that
// does not listen yet: until it does, the port refuses connections, and
// nobody else takes it while the socket is held.
inline int BindOnLoopback(struct sockaddr_in& address)
{
    int socketFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socketFd < 0)
        return -1;
    address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(socketFd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(socketFd, reinterpret_cast<struct sockaddr*>(&address), &size) != 0) {
        close(socketFd);
        return -1;
    }
    return socketFd;
}

inline int ListenOnLoopback(int backlog, struct sockaddr_in& address)
{
    int listener = BindOnLoopback(address);
    if (listener >= 0 && listen(listener, backlog) != 0) {
        close(listener);
        return -1;
    }
    return listener;
}

#endif
