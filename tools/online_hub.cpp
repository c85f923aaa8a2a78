// online_hub: the stand-in online platform's hub as a process, for Internet games on this machine.
// Usage: online_hub --port N (0: any free port). Listens on 127.0.0.1 only, in one thread; prints
// "hub: port <n>", then a line per answered call; standard input takes the hub's control lines
// (see modules/online/online_hub.h) and its end stops the hub.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "modules/online/online_hub.h"
#include "modules/online/online_wire.h"

namespace {

// Carries bytes between TCP clients and an OnlineHub, which sees connection numbers and decoded
// messages but no sockets. Each pass of the loop in main sets the hub's clock, encodes the
// messages that are due into each client's out, flushes what the sockets take, then sleeps in
// poll. After waking it sets the clock again and handles control lines, new clients and client
// input, in that order. Bytes wait in client_t between passes: in holds a message still
// incomplete, out what the socket has not yet taken.
struct client_t {
    int fd;
    std::string in, out;
};

// The monotonic clock keeps hub time from jumping when the system's time is set. 2 s and 500000000
// ns give 2500.
uint64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

int listen_on(uint16_t port, uint16_t *bound) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    const int one = 1;
    // Lets a restarted hub bind the same port while connections of the last run are still in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    socklen_t length = sizeof(addr);
    // getsockname overwrites addr with the real address, so for port 0 *bound gets the port the
    // kernel chose.
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &length) != 0) {
        close(fd);
        return -1;
    }
    *bound = ntohs(addr.sin_port);
    return fd;
}

// Writes what the socket takes now; false when the client is gone.
bool flush_client(client_t &c) {
    while (!c.out.empty()) {
        const ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        // A full socket buffer is no failure: the rest stays in out, and main polls for POLLOUT
        // while out is not empty.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        if (n <= 0)
            return false;
        c.out.erase(0, static_cast<size_t>(n));
    }
    return true;
}

// Takes what the socket holds and hands whole messages to the hub; false when the client is gone
// or sent bytes that are no message.
bool read_client(OnlineHub &hub, int conn, client_t &c) {
    char chunk[16384];
    for (;;) {
        const ssize_t n = recv(c.fd, chunk, sizeof(chunk), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (n <= 0)
            return false;
        c.in.append(chunk, static_cast<size_t>(n));
    }
    // One read can hold several messages and part of another. With 50 bytes holding two messages
    // of 20, at ends at 40, and the last 10 bytes stay in c.in for the next read.
    size_t at = 0;
    for (;;) {
        hub_msg_t msg;
        size_t used = 0;
        const int r = Hub_Decode(reinterpret_cast<const uint8_t *>(c.in.data()) + at, c.in.size() - at, &msg, &used);
        if (r < 0) {
            fprintf(stderr, "hub: connection %d sent a malformed message\n", conn);
            return false;
        }
        if (r == 0)
            break;
        at += used;
        hub.Receive(conn, msg);
    }
    c.in.erase(0, at);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    // -1 stands for a missing or unreadable port: "80x" leaves end at the x and is refused below
    // like an absent option.
    long port = -1;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
            char *end = nullptr;
            port = strtol(argv[++i], &end, 10);
            if (*end != '\0')
                port = -1;
        }
    }
    if (port < 0 || port > 65535) {
        fprintf(stderr, "usage: online_hub --port N   (0: any free port; listens on 127.0.0.1)\n");
        return 1;
    }
    // send already passes MSG_NOSIGNAL; this also covers writes to standard output once its reader
    // has gone.
    signal(SIGPIPE, SIG_IGN);
    uint16_t bound = 0;
    const int listener = listen_on(static_cast<uint16_t>(port), &bound);
    if (listener < 0) {
        fprintf(stderr, "hub: cannot listen on 127.0.0.1:%ld: %s\n", port, strerror(errno));
        return 1;
    }
    printf("hub: port %u\n", bound);
    // Piped output is buffered in blocks, so without the flush a script waiting for the port would
    // not see it.
    fflush(stdout);

    OnlineHub hub([](const std::string &line) {
        printf("%s\n", line.c_str());
        fflush(stdout);
    });
    std::map<int, client_t> clients;
    int next_conn = 1;
    std::string control;
    bool input_open = true;
    const uint64_t start = now_ms();

    while (input_open) {
        hub.SetClock(now_ms() - start);
        for (int conn : hub.DueConnections()) {
            for (const hub_msg_t &msg : hub.TakeDue(conn)) {
                // A message for a connection that is no longer in the map is dropped.
                auto it = clients.find(conn);
                if (it != clients.end())
                    Hub_Encode(msg, &it->second.out);
            }
        }
        for (auto it = clients.begin(); it != clients.end();) {
            if (!flush_client(it->second)) {
                close(it->second.fd);
                hub.Disconnect(it->first);
                it = clients.erase(it);
            } else {
                ++it;
            }
        }

        // Entries 0 and 1 are fixed; the client in conns[i] has its entry at fds[i + 2].
        std::vector<pollfd> fds = {{STDIN_FILENO, POLLIN, 0}, {listener, POLLIN, 0}};
        std::vector<int> conns;
        for (auto &[conn, c] : clients) {
            fds.push_back({c.fd, static_cast<short>(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0});
            conns.push_back(conn);
        }
        const int64_t wait = hub.MillisecondsToNext();
        // A negative wait means sleeping until a descriptor is ready. The cap of 60000 ms keeps
        // the value within int, and waking early only costs one more pass.
        if (poll(fds.data(), fds.size(), wait < 0 ? -1 : static_cast<int>(std::min<int64_t>(wait, 60000))) < 0 &&
            errno != EINTR)
            break;
        hub.SetClock(now_ms() - start);

        // Tests any event, not just POLLIN, since a closed pipe may report POLLHUP alone and only
        // the read shows the end.
        if (fds[0].revents) {
            char chunk[4096];
            const ssize_t n = read(STDIN_FILENO, chunk, sizeof(chunk));
            if (n <= 0 && !(n < 0 && errno == EINTR)) {
                input_open = false;
            } else if (n > 0) {
                control.append(chunk, static_cast<size_t>(n));
                // Runs each complete line and cuts it off with its line feed: "a\nb\nc" runs a and
                // b and keeps c until more input arrives.
                for (size_t nl; (nl = control.find('\n')) != std::string::npos; control.erase(0, nl + 1)) {
                    std::string why;
                    if (!hub.Control(std::string_view(control).substr(0, nl), &why))
                        fprintf(stderr, "hub: %s\n", why.c_str());
                }
                if (control.size() > 4096)
                    control.clear();  // no control line is that long
            }
        }
        if (fds[1].revents & POLLIN) {
            // Empties the queue of waiting clients; the loop can end because the listener is
            // non-blocking.
            for (;;) {
                const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0)
                    break;
                const int one = 1;
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
                // Numbers count up instead of reusing the descriptor, which the kernel hands out
                // again after close, so a late message cannot reach a newer client.
                const int conn = next_conn++;
                clients[conn] = client_t{fd, {}, {}};
                hub.Connect(conn);
            }
        }
        // Covers only the clients that were polled; those accepted just above get their turn in
        // the next pass.
        for (size_t i = 0; i < conns.size(); ++i) {
            if (!fds[i + 2].revents)
                continue;
            auto it = clients.find(conns[i]);
            if (it == clients.end())
                continue;
            // POLLOUT alone needs nothing here, as the next pass flushes first. Hang-ups and
            // errors go through read_client so that recv reports them.
            if ((fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR)) && !read_client(hub, conns[i], it->second)) {
                close(it->second.fd);
                hub.Disconnect(conns[i]);
                clients.erase(it);
            }
        }
    }
    for (auto &[conn, c] : clients)
        close(c.fd);
    close(listener);
    return 0;
}
