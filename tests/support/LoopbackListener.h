#ifndef CORVANE_TESTS_LOOPBACKLISTENER_H
#define CORVANE_TESTS_LOOPBACKLISTENER_H

// A listening TCP socket on 127.0.0.1 at a port the kernel picks, for tests
// that play the peer themselves; its address (with the port) in address.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

inline int ListenOnLoopback(int backlog, struct sockaddr_in& address)
{
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0)
        return -1;
    address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(listener, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, backlog) != 0 ||
        getsockname(listener, reinterpret_cast<struct sockaddr*>(&address), &size) != 0) {
        close(listener);
        return -1;
    }
    return listener;
}

#endif
