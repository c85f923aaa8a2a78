// The stand-in platform: each call becomes a hub request or a local answer; replies and
// notifications wait in the link until OnlineSdk_PlatformTick hands them to their callbacks.
#include "modules/online/online_standin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "modules/online/online_hub.h"
#include "modules/online/online_wire.h"
#include "server/online_sdk.h"

namespace {
// Bounds how long a socket call may block. A reply that comes after it is not lost track of: it is
// stashed like other messages, and the tick drops it because no pending entry has its number.
constexpr int kCallTimeoutMs = 5000;

// Not owned. While it is set, new platforms connect to it and the address in the environment is
// not looked at.
OnlineHub *in_process_hub = nullptr;
int next_in_process_conn = 1;
int leftover_notifications = 0;
bool initialized = false;

// The monotonic clock keeps a change of the system time from stretching or cutting a call's
// deadline. For example, 12 s and 345678901 ns give 12345.
uint64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

// One device per process, as a real device id belongs to one installation.
const std::string &device_key() {
    // Built on first use and then kept, so all platforms of one process show the hub the same
    // device. The clock reading tells apart two processes that were given the same pid at
    // different times.
    static const std::string key = [] {
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        return "pid:" + std::to_string(getpid()) + ":" + std::to_string(ts.tv_sec) + "." + std::to_string(ts.tv_nsec);
    }();
    return key;
}

// The array size is deduced, so a pointer does not compile here. Longer text is cut to N - 1
// characters and the result is always terminated: an array of 8 takes 7 characters.
template <size_t N> void copy_text(char (&to)[N], const std::string &from) {
    snprintf(to, N, "%s", from.c_str());
}

// The way to a hub. Send hands a message over without waiting for an answer, Poll appends what has
// arrived, and Call waits for the reply with the request's own seq. The defaults of Fd and Broken
// suit a link that has no descriptor and cannot be lost.
class link_t {
  public:
    virtual ~link_t() = default;
    virtual bool Send(const hub_msg_t &msg) = 0;
    virtual void Poll(std::vector<hub_msg_t> *out) = 0;
    virtual bool Call(const hub_msg_t &msg, hub_msg_t *reply) = 0;
    virtual int Fd() const { return -1; }
    virtual bool Broken() const { return false; }
};

class in_process_link_t final : public link_t {
  public:
    // Takes the next connection number and keeps it for life. The hub must outlive the link,
    // because the destructor still disconnects from it.
    explicit in_process_link_t(OnlineHub *hub) : hub_(hub), conn_(next_in_process_conn++) { hub_->Connect(conn_); }
    ~in_process_link_t() override { hub_->Disconnect(conn_); }
    bool Send(const hub_msg_t &msg) override {
        hub_->Receive(conn_, msg);
        return true;
    }
    void Poll(std::vector<hub_msg_t> *out) override {
        for (hub_msg_t &m : hub_->TakeDue(conn_))
            out->push_back(std::move(m));
    }
    // Nothing waits here: the reply has to be ready when Receive returns, otherwise the call fails
    // at once.
    bool Call(const hub_msg_t &msg, hub_msg_t *reply) override {
        hub_->Receive(conn_, msg);
        return hub_->TakeReply(conn_, msg.seq, reply);
    }

  private:
    OnlineHub *hub_;
    int conn_;
};

class socket_link_t final : public link_t {
  public:
    // Takes a dotted IPv4 address and a port, and returns null on any failure. Host names are
    // refused, since inet_pton reads only numbers. After ntohl the first of the four numbers is
    // the top byte, so the shift by 24 lets the whole loopback range through and nothing else.
    static std::unique_ptr<socket_link_t> Open(const char *address) {
        const char *colon = strrchr(address, ':');
        // A dotted address has at most 15 characters, which with the terminator just fills host.
        // This check must come before the memcpy.
        if (!colon || colon == address || colon - address > 15)
            return nullptr;
        char host[16];
        memcpy(host, address, colon - address);
        host[colon - address] = '\0';
        char *end = nullptr;
        // An empty port reads as 0 and an oversized one as the largest long, so the range check
        // refuses both. Text after the digits leaves end short of the terminator and is refused
        // too.
        const long port = strtol(colon + 1, &end, 10);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        // The hub is a local stand-in: it is never looked for beyond this machine.
        if (*end != '\0' || port < 1 || port > 65535 || inet_pton(AF_INET, host, &addr.sin_addr) != 1 ||
            (ntohl(addr.sin_addr.s_addr) >> 24) != 127)
            return nullptr;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        // Close-on-exec keeps a program started from this process from inheriting the socket,
        // which would hold the connection open after we close it.
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return nullptr;
        if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
            close(fd);
            return nullptr;
        }
        // Without this, small messages could be held back to be joined with later ones, and a
        // blocking call would wait longer for its reply. A failure costs only that delay, so the
        // result is not checked.
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        return std::unique_ptr<socket_link_t>(new socket_link_t(fd));
    }
    ~socket_link_t() override { close(fd_); }
    bool Send(const hub_msg_t &msg) override {
        if (broken_)
            return false;
        std::string bytes;
        Hub_Encode(msg, &bytes);
        // The kernel may take only part of the message: of 100 bytes it takes 60, done becomes 60,
        // and the next round offers the other 40. MSG_NOSIGNAL makes a closed connection an error
        // here instead of a signal that ends the process.
        for (size_t done = 0; done < bytes.size();) {
            const ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            // Part of the message may be out already, so a later one could not start at a message
            // boundary. The link therefore stays broken for good.
            if (n <= 0) {
                broken_ = true;
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return true;
    }
    // Does not wait. It also delivers what an earlier Call read and stashed while looking for its
    // own reply, and messages decoded before the stream broke.
    void Poll(std::vector<hub_msg_t> *out) override {
        Read(0);
        for (hub_msg_t &m : stash_)
            out->push_back(std::move(m));
        stash_.clear();
    }
    // Sends, then alternates between searching the stash and reading more. Only the matching reply
    // is taken out; the rest keeps its order for the next Poll, so a blocking call never runs
    // callbacks.
    bool Call(const hub_msg_t &msg, hub_msg_t *reply) override {
        if (!Send(msg))
            return false;
        const uint64_t deadline = now_ms() + kCallTimeoutMs;
        for (;;) {
            for (auto it = stash_.begin(); it != stash_.end(); ++it) {
                if (it->type == HUB_REPLY && it->seq == msg.seq) {
                    *reply = std::move(*it);
                    stash_.erase(it);
                    return true;
                }
            }
            // Tested after the search, so a reply that came with the last bytes before a break is
            // still found. Past the test the remaining time is between 1 and 5000 ms, which fits
            // the int.
            const uint64_t now = now_ms();
            if (broken_ || now >= deadline)
                return false;
            Read(static_cast<int>(deadline - now));
        }
    }
    // A broken stream stays open until release but is no longer waited on: it would read as ready forever.
    int Fd() const override { return broken_ ? -1 : fd_; }
    bool Broken() const override { return broken_; }

  private:
    explicit socket_link_t(int fd) : fd_(fd) {}
    // Takes what the socket holds, waiting up to wait_ms for the first bytes.
    void Read(int wait_ms) {
        if (broken_)
            return;
        // A timeout and an interrupted wait both return with nothing read. Call then works out the
        // time left and tries again, so an interruption does not lengthen its deadline.
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, wait_ms) <= 0)
            return;
        char chunk[16384];
        for (;;) {
            // The loop empties the socket, and MSG_DONTWAIT is what ends it: without the flag,
            // recv would block once the last bytes were taken.
            const ssize_t n = recv(fd_, chunk, sizeof(chunk), MSG_DONTWAIT);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            // Zero means that the hub closed the stream. The loop is left rather than the method,
            // so that complete messages received before the end are still decoded below.
            if (n <= 0) {
                broken_ = true;
                break;
            }
            in_.append(chunk, static_cast<size_t>(n));
        }
        size_t at = 0;
        for (;;) {
            hub_msg_t m;
            size_t used = 0;
            // A negative result means malformed bytes, 0 an incomplete message, and otherwise used
            // tells how far to advance. With 250 bytes holding messages of 100 and 120, at ends at
            // 220 and the last 30 bytes wait in in_ for the next read.
            const int r = Hub_Decode(reinterpret_cast<const uint8_t *>(in_.data()) + at, in_.size() - at, &m, &used);
            // After malformed bytes the start of the next message is unknown, so the stream cannot
            // be picked up again.
            if (r < 0) {
                broken_ = true;
                break;
            }
            if (r == 0)
                break;
            at += used;
            stash_.push_back(std::move(m));
        }
        in_.erase(0, at);
    }

    int fd_;
    bool broken_ = false;
    std::string in_;
    std::vector<hub_msg_t> stash_;
};

enum notify_kind_t { N_AUTH, N_LOGIN_STATUS, N_MEMBER, N_LOBBY, N_P2P_REQUEST, N_P2P_ESTABLISHED, N_P2P_CLOSED };

}  // namespace

// The state behind one platform handle. Requests get their numbers here, asynchronous ones wait in
// pending for a reply with the same number, and peer packets wait in inbox until they are fetched.
// Nothing in it is locked, so one platform must not be used from two threads at once.
struct sdk_platform {
    std::unique_ptr<link_t> link;
    // Shared by blocking, asynchronous and unanswered requests, so that a reply can be matched by
    // its number alone.
    uint32_t next_seq = 1;
    // Starts at 1 because AddNotify returns 0 when it registers nothing. Ids are not reused after
    // a removal.
    uint64_t next_notify = 1;
    std::vector<std::pair<uint32_t, std::function<void(const hub_msg_t &)>>> pending;
    struct notify_t {
        uint64_t id;
        notify_kind_t kind;
        std::function<void(const hub_msg_t &)> fn;
    };
    std::vector<notify_t> notifies;
    std::vector<std::function<void()>> local;  // answers the stand-in gives itself, run at the next tick
    std::string user;                          // signed in as, for the loss of the hub
    std::set<std::string> accepted;            // remote users whose packets we take
    struct inbound_t {
        std::string remote, socket;
        uint8_t channel;
        std::string data;
    };
    std::deque<inbound_t> inbox;  // peer packets in the order they came
    // Counts payload bytes only and must equal the sum of the data sizes in inbox: the tick adds
    // to it and OnlineSdk_P2PReceivePacket subtracts.
    uint64_t inbox_bytes = 0, inbox_limit = 0;  // a full queue drops what comes (0: no limit set)
    // The link stays broken on later ticks, so this keeps the loss from being reported again.
    bool loss_reported = false;

    hub_msg_t Request(uint8_t op) {
        hub_msg_t m;
        m.type = HUB_REQUEST;
        m.op = op;
        m.seq = next_seq++;
        return m;
    }
    // Never runs done itself. If the link refuses the message, a failed answer is queued for the
    // next tick, so callers may rely on done running after their own call has returned.
    void Ask(const hub_msg_t &m, std::function<void(const hub_msg_t &)> done) {
        if (link->Send(m)) {
            pending.emplace_back(m.seq, std::move(done));
            return;
        }
        local.push_back([done = std::move(done)] {
            hub_msg_t failed;
            failed.result = HUB_NO_CONNECTION;
            done(failed);
        });
    }
    // Blocks until the hub answers or the link gives up. It goes around pending, so no callback is
    // involved.
    int32_t Call(uint8_t op, int64_t a, int64_t b) {
        hub_msg_t m = Request(op), reply;
        m.num[0] = a;
        m.num[1] = b;
        return link->Call(m, &reply) ? reply.result : HUB_NO_CONNECTION;
    }
    // Hides the callback's type: make turns the hub's message into an Info, which lives only for
    // the duration of the callback. A receiver must copy what it wants to keep.
    template <typename Info, typename Make> uint64_t AddNotify(notify_kind_t kind, void *ctx,
                                                               sdk_callback_t<Info> fn, Make make) {
        if (!fn)
            return 0;
        const uint64_t id = next_notify++;
        notifies.push_back({id, kind, [ctx, fn, make](const hub_msg_t &m) {
                                const Info info = make(m);
                                fn(ctx, &info);
                            }});
        return id;
    }
    // An unknown id, 0 included, removes nothing.
    void RemoveNotify(uint64_t id) { std::erase_if(notifies, [id](const notify_t &n) { return n.id == id; }); }
};

// Null goes back to the address in the environment. Platforms already created keep their link.
// Numbering restarts at 1, so no platform should still be connected to the same hub when this is
// called.
void OnlineStandIn_UseHub(OnlineHub *hub) {
    in_process_hub = hub;
    next_in_process_conn = 1;
}
// The number of registrations the most recently released platform still had, which shows whether
// its user removed them all.
int OnlineStandIn_LeftoverNotifications() { return leftover_notifications; }
bool OnlineStandIn_Initialized() { return initialized; }

int32_t OnlineSdk_Initialize(const char *product_name, const char *product_version) {
    if (initialized)
        return HUB_ALREADY_CONFIGURED;
    if (!product_name || !*product_name || !product_version || !*product_version)
        return HUB_INVALID_PARAMETERS;
    initialized = true;
    return SDK_SUCCESS;
}

// Only clears the flag, which stops new platforms from being created. Open ones are not released
// and must be released by their owner.
int32_t OnlineSdk_Shutdown() {
    if (!initialized)
        return HUB_NOT_CONFIGURED;
    initialized = false;
    return SDK_SUCCESS;
}

const char *OnlineSdk_ResultToString(int32_t result) {
    if (result == SDK_NOT_FOUND)
        return "not found";
    // Four buffers per thread are used in turn, so one log line can hold up to four results; the
    // fifth call overwrites the first text. The longest text, for the lowest int32_t, has 18
    // characters and fits in 24.
    static thread_local char texts[4][24];
    static thread_local int next;
    char *text = texts[next++ & 3];
    snprintf(text, sizeof(texts[0]), "result %d", result);
    return text;
}

// Returns null on any failure, and the link is then closed by its unique_ptr. On success the
// caller owns the platform and gives it back through OnlineSdk_PlatformRelease.
sdk_platform *OnlineSdk_PlatformCreate(const sdk_platform_options_t *o) {
    if (!initialized || !o)
        return nullptr;
    // All five are required although none is used further on, so a configuration that lacks one
    // fails here too.
    for (const char *v : {o->product_id, o->sandbox_id, o->deployment_id, o->client_id, o->client_secret}) {
        if (!v || !*v)
            return nullptr;
    }
    // The credentials stay here: the hub never sees them.
    std::unique_ptr<link_t> link;
    if (in_process_hub) {
        link = std::make_unique<in_process_link_t>(in_process_hub);
    } else {
        const char *address = getenv("QLM_ONLINE_HUB");
        if (address && *address)
            link = socket_link_t::Open(address);
    }
    if (!link)
        return nullptr;
    auto platform = std::make_unique<sdk_platform>();
    platform->link = std::move(link);
    // The hello comes first and is waited for. It is the only message that carries the device key;
    // the later login sends just a display name.
    hub_msg_t hello = platform->Request(HUB_HELLO), reply;
    hello.text[0] = device_key();
    if (!platform->link->Call(hello, &reply) || reply.result != SDK_SUCCESS)
        return nullptr;
    return platform.release();
}

void OnlineSdk_PlatformRelease(sdk_platform *platform) {
    if (!platform)
        return;
    // Counted before the delete, while the registrations still exist. Requests still pending are
    // dropped without their callbacks being run.
    leftover_notifications = static_cast<int>(platform->notifies.size());
    delete platform;
}

static void report_lost_hub(sdk_platform *p);

// Runs the queued local answers, then the hub's messages in the order they came, then reports a
// lost hub. Callbacks run on the calling thread and must not release the platform, since the loops
// go on using it.
void OnlineSdk_PlatformTick(sdk_platform *p) {
    if (!p)
        return;
    std::vector<std::function<void()>> local;
    // A callback may queue another local answer. The swap leaves that one for the next tick and
    // keeps the vector being walked unchanged.
    local.swap(p->local);
    for (auto &fn : local)
        fn();
    // Messages are moved to a vector of this call's own, so a callback may make a blocking call in
    // between. Whatever that call stashes is delivered at the next tick.
    std::vector<hub_msg_t> in;
    p->link->Poll(&in);
    for (const hub_msg_t &m : in) {
        if (m.type == HUB_REPLY) {
            for (auto it = p->pending.begin(); it != p->pending.end(); ++it) {
                if (it->first == m.seq) {
                    // The entry is removed before the callback runs: done may ask something new,
                    // which grows pending and would make the iterator invalid.
                    auto done = std::move(it->second);
                    p->pending.erase(it);
                    done(m);
                    break;
                }
            }
            // Remembered so that report_lost_hub can name the user whose session ended.
            if ((m.op == HUB_LOGIN || m.op == HUB_CREATE_USER) && m.result == SDK_SUCCESS)
                p->user = m.text[0];
        } else if (m.type == HUB_NOTIFY) {
            notify_kind_t kind;
            if (m.op == HUB_P2P_PACKET) {
                // A packet that exactly fills the queue is still taken. With a limit of 100 and 80
                // bytes waiting, one of 20 goes in and one of 30 is dropped.
                if (p->inbox_limit && p->inbox_bytes + m.data.size() > p->inbox_limit)
                    continue;  // the incoming queue is full, as the platform's would be
                p->inbox_bytes += m.data.size();
                p->inbox.push_back({m.text[0], m.text[1], static_cast<uint8_t>(m.num[0]), m.data});
                continue;
            }
            // Done before the callbacks, because one of them may accept the peer again at once.
            // With the old entry in place, that accept would succeed without reaching the hub.
            if (m.op == HUB_P2P_CLOSED)
                p->accepted.erase(m.text[0]);
            switch (m.op) {
            case HUB_P2P_REQUEST: kind = N_P2P_REQUEST; break;
            case HUB_P2P_ESTABLISHED: kind = N_P2P_ESTABLISHED; break;
            case HUB_P2P_CLOSED: kind = N_P2P_CLOSED; break;
            case HUB_AUTH_EXPIRATION: kind = N_AUTH; break;
            case HUB_LOGIN_STATUS: kind = N_LOGIN_STATUS; break;
            case HUB_MEMBER_STATUS: kind = N_MEMBER; break;
            case HUB_LOBBY_UPDATE: kind = N_LOBBY; break;
            // This continues the loop over the messages, so an operation not listed is skipped and
            // kind is set whenever the code below is reached.
            default: continue;
            }
            // A callback may remove registrations: run copies.
            std::vector<std::function<void(const hub_msg_t &)>> fns;
            // With copies, a registration removed by an earlier callback still gets this message,
            // so its context must last until the tick ends. One added meanwhile starts with the
            // next message.
            for (const auto &n : p->notifies) {
                if (n.kind == kind)
                    fns.push_back(n.fn);
            }
            for (auto &fn : fns)
                fn(m);
        }
    }
    // Comes last, so that everything received before the break reaches its callbacks before the
    // failure does.
    if (p->link->Broken() && !p->loss_reported)
        report_lost_hub(p);
}

// A hub that went away fails every open call and ends the session, as a lost service would.
static void report_lost_hub(sdk_platform *p) {
    p->loss_reported = true;
    std::vector<std::pair<uint32_t, std::function<void(const hub_msg_t &)>>> pending;
    // The failing callbacks may ask again. The link is broken, so those requests go to the local
    // answers of the next tick, and the list walked here stays as it is.
    pending.swap(p->pending);
    hub_msg_t failed;
    failed.result = HUB_NO_CONNECTION;
    for (auto &entry : pending)
        entry.second(failed);
    // Empty when no login has succeeded: there is no session to end, and the failed calls are all
    // there is to tell.
    if (p->user.empty())
        return;
    // Made to look like the hub's own notification, with the user in text[0] and the previous and
    // current status in num[0] and num[1], because the registered functions read those places.
    hub_msg_t status;
    status.type = HUB_NOTIFY;
    status.op = HUB_LOGIN_STATUS;
    status.text[0] = p->user;
    status.num[0] = SDK_LOGIN_LOGGED_IN;
    status.num[1] = 0;
    p->user.clear();
    for (auto &n : std::vector<sdk_platform::notify_t>(p->notifies)) {
        if (n.kind == N_LOGIN_STATUS)
            n.fn(status);
    }
}

// The result is -1 for an in-process hub and after a break. Even with a descriptor, ticks must
// also come by time: queued local answers and stashed messages do not make it readable.
int OnlineSdk_WaitDescriptor(sdk_platform *platform) { return platform ? platform->link->Fd() : -1; }

void OnlineSdk_ConnectCreateDeviceId(sdk_platform *p, const char *device_model, void *ctx,
                                     sdk_callback_t<sdk_device_created_t> done) {
    hub_msg_t m = p->Request(HUB_DEVICE_ID);
    m.text[0] = device_model ? device_model : "";
    p->Ask(m, [ctx, done](const hub_msg_t &r) {
        const sdk_device_created_t info{r.result};
        done(ctx, &info);
    });
}

void OnlineSdk_ConnectLogin(sdk_platform *p, int32_t credential_type, const char *, const char *display_name,
                            void *ctx, sdk_callback_t<sdk_login_t> done) {
    if (credential_type != SDK_CREDENTIAL_DEVICE_ID) {
        // The refusal is queued rather than given at once, so done runs from the tick as it does
        // for every other login.
        p->local.push_back([ctx, done] {
            const sdk_login_t info{HUB_INVALID_PARAMETERS, {}, 0};
            done(ctx, &info);
        });
        return;
    }
    hub_msg_t m = p->Request(HUB_LOGIN);
    m.text[0] = display_name ? display_name : "";
    p->Ask(m, [ctx, done](const hub_msg_t &r) {
        // The number is passed on as the continuance that OnlineSdk_ConnectCreateUser sends back.
        // The casts there and here keep all 64 bits.
        sdk_login_t info{r.result, {}, static_cast<uint64_t>(r.num[0])};
        copy_text(info.user.id, r.text[0]);
        done(ctx, &info);
    });
}

void OnlineSdk_ConnectCreateUser(sdk_platform *p, uint64_t continuance, void *ctx,
                                 sdk_callback_t<sdk_user_created_t> done) {
    hub_msg_t m = p->Request(HUB_CREATE_USER);
    m.num[0] = static_cast<int64_t>(continuance);
    p->Ask(m, [ctx, done](const hub_msg_t &r) {
        sdk_user_created_t info{r.result, {}};
        copy_text(info.user.id, r.text[0]);
        done(ctx, &info);
    });
}

uint64_t OnlineSdk_ConnectAddNotifyAuthExpiration(sdk_platform *p, void *ctx, sdk_callback_t<sdk_auth_expiring_t> fn) {
    return p->AddNotify<sdk_auth_expiring_t>(N_AUTH, ctx, fn, [](const hub_msg_t &m) {
        sdk_auth_expiring_t info{};
        copy_text(info.user.id, m.text[0]);
        return info;
    });
}
void OnlineSdk_ConnectRemoveNotifyAuthExpiration(sdk_platform *p, uint64_t id) { p->RemoveNotify(id); }

uint64_t OnlineSdk_ConnectAddNotifyLoginStatusChanged(sdk_platform *p, void *ctx,
                                                      sdk_callback_t<sdk_login_status_t> fn) {
    return p->AddNotify<sdk_login_status_t>(N_LOGIN_STATUS, ctx, fn, [](const hub_msg_t &m) {
        sdk_login_status_t info{};
        copy_text(info.user.id, m.text[0]);
        info.previous = static_cast<int32_t>(m.num[0]);
        info.current = static_cast<int32_t>(m.num[1]);
        return info;
    });
}
void OnlineSdk_ConnectRemoveNotifyLoginStatusChanged(sdk_platform *p, uint64_t id) { p->RemoveNotify(id); }

// Values outside the range are refused without asking the hub; others block until it has answered.
int32_t OnlineSdk_P2PSetRelayControl(sdk_platform *p, int32_t relay) {
    if (relay < 0 || relay > SDK_RELAY_FORCED)
        return HUB_INVALID_PARAMETERS;
    return p->Call(HUB_RELAY, relay, 0);
}

int32_t OnlineSdk_P2PSetPacketQueueSize(sdk_platform *p, uint64_t incoming, uint64_t outgoing) {
    const int32_t r = p->Call(HUB_QUEUES, static_cast<int64_t>(incoming), static_cast<int64_t>(outgoing));
    // Applied only once the hub has agreed. A lower limit does not remove packets already waiting;
    // it only keeps new ones out until enough have been fetched.
    if (r == SDK_SUCCESS)
        p->inbox_limit = incoming;
    return r;
}

// Peer packets go through the hub; accepting, closing and sending are not waited for.
namespace {
// Fits the three peer notifications, whose structs share these field names. The hub puts the
// remote user in text[0], the socket name in text[1] and the local user in text[2].
template <typename Info> Info peer_info(const hub_msg_t &m) {
    Info info{};
    copy_text(info.remote.id, m.text[0]);
    info.socket.api_version = 1;
    copy_text(info.socket.name, m.text[1]);
    copy_text(info.local.id, m.text[2]);
    return info;
}
// Success only means that the message was handed to the link. A reply that does come finds no
// pending entry and is dropped by the tick.
int32_t peer_call(sdk_platform *p, uint8_t op, const std::string &remote) {
    hub_msg_t m = p->Request(op);
    m.text[0] = remote;
    return p->link->Send(m) ? SDK_SUCCESS : HUB_NO_CONNECTION;
}
}  // namespace

// The local user and the socket are not used as filters: the callback hears of requests on any
// socket and has to check the name itself.
uint64_t OnlineSdk_P2PAddNotifyPeerConnectionRequest(sdk_platform *p, const sdk_user_t *, const sdk_socket_t *,
                                                     void *ctx, sdk_callback_t<sdk_peer_request_t> fn) {
    return p->AddNotify<sdk_peer_request_t>(N_P2P_REQUEST, ctx, fn, peer_info<sdk_peer_request_t>);
}
void OnlineSdk_P2PRemoveNotifyPeerConnectionRequest(sdk_platform *p, uint64_t id) { p->RemoveNotify(id); }
uint64_t OnlineSdk_P2PAddNotifyPeerConnectionEstablished(sdk_platform *p, const sdk_user_t *, const sdk_socket_t *,
                                                         void *ctx, sdk_callback_t<sdk_peer_established_t> fn) {
    return p->AddNotify<sdk_peer_established_t>(N_P2P_ESTABLISHED, ctx, fn, [](const hub_msg_t &m) {
        sdk_peer_established_t info = peer_info<sdk_peer_established_t>(m);
        info.connection = static_cast<int32_t>(m.num[0]);
        info.network = static_cast<int32_t>(m.num[1]);
        return info;
    });
}
void OnlineSdk_P2PRemoveNotifyPeerConnectionEstablished(sdk_platform *p, uint64_t id) { p->RemoveNotify(id); }
uint64_t OnlineSdk_P2PAddNotifyPeerConnectionClosed(sdk_platform *p, const sdk_user_t *, const sdk_socket_t *,
                                                    void *ctx, sdk_callback_t<sdk_peer_closed_t> fn) {
    return p->AddNotify<sdk_peer_closed_t>(N_P2P_CLOSED, ctx, fn, [](const hub_msg_t &m) {
        sdk_peer_closed_t info = peer_info<sdk_peer_closed_t>(m);
        info.reason = static_cast<int32_t>(m.num[0]);
        return info;
    });
}
void OnlineSdk_P2PRemoveNotifyPeerConnectionClosed(sdk_platform *p, uint64_t id) { p->RemoveNotify(id); }

int32_t OnlineSdk_P2PAcceptConnection(sdk_platform *p, const sdk_user_t *, const sdk_user_t *remote,
                                      const sdk_socket_t *socket) {
    if (!p || !remote || !remote->id[0] || !socket || !socket->name[0])
        return HUB_INVALID_PARAMETERS;
    // Accepting twice is answered here without a message. The entry goes away when either side
    // closes, and the next accept is then sent again.
    if (p->accepted.count(remote->id))
        return SDK_SUCCESS;
    const int32_t r = peer_call(p, HUB_P2P_ACCEPT, remote->id);
    // Entered only after a successful send, so an accept that failed can be repeated.
    if (r == SDK_SUCCESS)
        p->accepted.insert(remote->id);
    return r;
}
int32_t OnlineSdk_P2PCloseConnection(sdk_platform *p, const sdk_user_t *, const sdk_user_t *remote,
                                     const sdk_socket_t *) {
    if (!p || !remote || !remote->id[0])
        return HUB_INVALID_PARAMETERS;
    // Forgotten whether or not the send succeeds, so a later accept always goes to the hub.
    p->accepted.erase(remote->id);
    return peer_call(p, HUB_P2P_CLOSE, remote->id);
}
int32_t OnlineSdk_P2PCloseConnections(sdk_platform *p, const sdk_user_t *, const sdk_socket_t *) {
    if (!p)
        return HUB_INVALID_PARAMETERS;
    p->accepted.clear();
    // An empty remote name asks for all peers to be closed, which is why the single close refuses
    // an empty id.
    return peer_call(p, HUB_P2P_CLOSE, "");
}
int32_t OnlineSdk_P2PSendPacket(sdk_platform *p, const sdk_packet_t *packet) {
    if (!p || !packet || !packet->data || packet->length < 1 || packet->length > SDK_MAX_PACKET ||
        !packet->remote.id[0] || !packet->socket.name[0])
        return HUB_INVALID_PARAMETERS;
    hub_msg_t m = p->Request(HUB_P2P_SEND);
    m.text[0] = packet->remote.id;
    m.text[1] = packet->socket.name;
    m.num[0] = packet->channel;
    // Copied by length, so the data may contain zero bytes and the caller's buffer is free again
    // on return.
    m.data.assign(static_cast<const char *>(packet->data), packet->length);
    return p->link->Send(m) ? SDK_SUCCESS : HUB_NO_CONNECTION;
}
// Takes the oldest packet on the channel, or on any channel if it is negative. With packets on
// channels 0, 1 and 0, asking for 1 takes the second and leaves the others in order.
int32_t OnlineSdk_P2PReceivePacket(sdk_platform *p, const sdk_user_t *, uint32_t max_bytes, int channel,
                                   sdk_received_t *out, void *data) {
    if (!p || !out || !data)
        return HUB_INVALID_PARAMETERS;
    for (auto it = p->inbox.begin(); it != p->inbox.end(); ++it) {
        if (channel >= 0 && it->channel != channel)
            continue;
        // The packet stays in the queue, so the caller can come back with a larger buffer. Until
        // then it blocks later packets on its channel.
        if (it->data.size() > max_bytes)
            return HUB_INVALID_PARAMETERS;
        *out = {};
        copy_text(out->remote.id, it->remote);
        out->socket.api_version = 1;
        copy_text(out->socket.name, it->socket);
        out->channel = it->channel;
        out->length = static_cast<uint32_t>(it->data.size());
        memcpy(data, it->data.data(), it->data.size());
        // Must come before the erase, which makes the iterator invalid.
        p->inbox_bytes -= it->data.size();
        p->inbox.erase(it);
        return SDK_SUCCESS;
    }
    return SDK_NOT_FOUND;
}

// Lobbies: the hub keeps them; details and search results are copies taken when asked.
struct sdk_lobby_details {
    hub_lobby_t lobby;
};
struct sdk_lobby_modification {
    hub_lobby_t change;  // permission -1 and max members 0: unchanged
};
struct sdk_lobby_search {
    // Not owned. It must still exist whenever a search is started.
    sdk_platform *platform;
    uint32_t max_results;
    std::string bucket;
    // Stays at -1 until it is set. OnlineSdk_SearchSetParameter refuses negative numbers, so this
    // cannot be mistaken for a requested minimum.
    int64_t least_free = -1;
    // Shared with the reply's callback, which may run after the search has been deleted.
    std::shared_ptr<std::vector<hub_lobby_t>> results = std::make_shared<std::vector<hub_lobby_t>>();
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);  // a late reply finds it released
};

namespace {
// The common path of destroy, join, leave and update. A reply without a lobby id is reported under
// the id that was asked for, so the receiver can tell which lobby failed. A null done is allowed.
void lobby_done(sdk_platform *p, uint8_t op, const char *lobby, void *ctx, sdk_callback_t<sdk_lobby_done_t> done,
                const std::string &data = {}) {
    hub_msg_t m = p->Request(op);
    m.text[0] = lobby ? lobby : "";
    m.data = data;
    p->Ask(m, [ctx, done, asked = m.text[0]](const hub_msg_t &r) {
        if (!done)
            return;
        sdk_lobby_done_t info{};
        info.result = r.result;
        copy_text(info.lobby, r.text[0].empty() ? asked : r.text[0]);
        done(ctx, &info);
    });
}
}  // namespace

void OnlineSdk_LobbyCreate(sdk_platform *p, const sdk_lobby_create_t *o, void *ctx, sdk_callback_t<sdk_lobby_done_t> done) {
    hub_msg_t m = p->Request(HUB_CREATE_LOBBY);
    // Null options are still sent, as 0 members and permission -1, so the outcome comes through
    // done like any other.
    m.num[0] = o ? o->max_members : 0;
    m.num[1] = o ? o->permission : -1;
    m.num[2] = o && o->host_migration;
    m.text[0] = o && o->bucket ? o->bucket : "";
    p->Ask(m, [ctx, done](const hub_msg_t &r) {
        sdk_lobby_done_t info{};
        info.result = r.result;
        copy_text(info.lobby, r.text[0]);
        done(ctx, &info);
    });
}
void OnlineSdk_LobbyDestroy(sdk_platform *p, const sdk_user_t *, const char *lobby, void *ctx,
                            sdk_callback_t<sdk_lobby_done_t> done) {
    lobby_done(p, HUB_DESTROY_LOBBY, lobby, ctx, done);
}
void OnlineSdk_LobbyJoin(sdk_platform *p, sdk_lobby_details *details, const sdk_user_t *, void *ctx,
                         sdk_callback_t<sdk_lobby_done_t> done) {
    // Only the id is used, and it is copied into the message, so the details may be released right
    // after this call.
    lobby_done(p, HUB_JOIN_LOBBY, details ? details->lobby.id.c_str() : "", ctx, done);
}
void OnlineSdk_LobbyLeave(sdk_platform *p, const sdk_user_t *, const char *lobby, void *ctx,
                          sdk_callback_t<sdk_lobby_done_t> done) {
    lobby_done(p, HUB_LEAVE_LOBBY, lobby, ctx, done);
}
// Nothing is sent yet: the setters fill the change, and OnlineSdk_LobbyUpdate sends it as a whole.
// On failure out is null, otherwise the caller must release the modification.
int32_t OnlineSdk_LobbyUpdateModification(sdk_platform *p, const sdk_user_t *local, const char *lobby,
                                          sdk_lobby_modification **out) {
    if (!out)
        return HUB_INVALID_PARAMETERS;
    *out = nullptr;
    if (!p || !local || !local->id[0] || !lobby || !*lobby)
        return HUB_INVALID_PARAMETERS;
    *out = new sdk_lobby_modification;
    (*out)->change.id = lobby;
    (*out)->change.permission = -1;
    return SDK_SUCCESS;
}
int32_t OnlineSdk_ModificationSetPermission(sdk_lobby_modification *mod, int32_t permission) {
    if (!mod || permission < SDK_PERMISSION_PUBLIC_ADVERTISED || permission > SDK_PERMISSION_INVITE_ONLY)
        return HUB_INVALID_PARAMETERS;
    mod->change.permission = permission;
    return SDK_SUCCESS;
}
int32_t OnlineSdk_ModificationSetMaxMembers(sdk_lobby_modification *mod, uint32_t max_members) {
    if (!mod || max_members < 1 || max_members > HUB_MAX_MEMBERS)
        return HUB_INVALID_PARAMETERS;
    mod->change.max_members = max_members;
    return SDK_SUCCESS;
}
int32_t OnlineSdk_ModificationAddAttribute(sdk_lobby_modification *mod, const sdk_attribute_t *a) {
    if (!mod || !a || !a->key[0] || strlen(a->key) > HUB_MAX_KEY ||
        (a->type != SDK_ATTRIBUTE_INT64 && a->type != SDK_ATTRIBUTE_STRING) ||
        mod->change.attributes.size() >= HUB_MAX_ATTRIBUTES)
        return HUB_INVALID_PARAMETERS;
    // Appended without looking for the same key, so adding a key twice sends both entries in that
    // order and counts twice towards the limit.
    hub_attribute_t have;
    have.key = a->key;
    have.type = a->type;
    if (a->type == SDK_ATTRIBUTE_INT64)
        have.number = a->number;
    else
        have.text.assign(a->text, strnlen(a->text, sizeof(a->text)));
    mod->change.attributes.push_back(std::move(have));
    return SDK_SUCCESS;
}
void OnlineSdk_ModificationRelease(sdk_lobby_modification *mod) { delete mod; }
void OnlineSdk_LobbyUpdate(sdk_platform *p, sdk_lobby_modification *mod, void *ctx, sdk_callback_t<sdk_lobby_done_t> done) {
    if (!mod) {
        p->local.push_back([ctx, done] {
            sdk_lobby_done_t info{};
            info.result = HUB_INVALID_PARAMETERS;
            done(ctx, &info);
        });
        return;
    }
    // The change is encoded now, so the modification may be released or altered as soon as this
    // returns.
    std::string data;
    Hub_EncodeLobbies({mod->change}, &data);
    lobby_done(p, HUB_UPDATE_LOBBY, mod->change.id.c_str(), ctx, done, data);
}
// Blocks for a fresh copy, which does not follow later changes of the lobby. The caller releases
// it with OnlineSdk_DetailsRelease.
int32_t OnlineSdk_LobbyCopyDetails(sdk_platform *p, const sdk_user_t *, const char *lobby, sdk_lobby_details **out) {
    if (!out)
        return HUB_INVALID_PARAMETERS;
    *out = nullptr;
    if (!p || !lobby || !*lobby)
        return HUB_INVALID_PARAMETERS;
    hub_msg_t m = p->Request(HUB_LOBBY_DETAILS), reply;
    m.text[0] = lobby;
    if (!p->link->Call(m, &reply))
        return HUB_NO_CONNECTION;
    if (reply.result != SDK_SUCCESS)
        return reply.result;
    std::vector<hub_lobby_t> lobbies;
    if (!Hub_DecodeLobbies(reply.data, &lobbies) || lobbies.size() != 1)
        return HUB_NO_CONNECTION;  // the hub sent nonsense: as good as no answer
    *out = new sdk_lobby_details{std::move(lobbies[0])};
    return SDK_SUCCESS;
}
uint64_t OnlineSdk_LobbyAddNotifyMemberStatus(sdk_platform *p, void *ctx, sdk_callback_t<sdk_member_status_t> fn) {
    return p->AddNotify<sdk_member_status_t>(N_MEMBER, ctx, fn, [](const hub_msg_t &m) {
        sdk_member_status_t info{};
        copy_text(info.lobby, m.text[0]);
        copy_text(info.member.id, m.text[1]);
        info.status = static_cast<int32_t>(m.num[0]);
        return info;
    });
}
void OnlineSdk_LobbyRemoveNotifyMemberStatus(sdk_platform *p, uint64_t id) { p->RemoveNotify(id); }
uint64_t OnlineSdk_LobbyAddNotifyLobbyUpdate(sdk_platform *p, void *ctx, sdk_callback_t<sdk_lobby_updated_t> fn) {
    return p->AddNotify<sdk_lobby_updated_t>(N_LOBBY, ctx, fn, [](const hub_msg_t &m) {
        sdk_lobby_updated_t info{};
        copy_text(info.lobby, m.text[0]);
        return info;
    });
}
void OnlineSdk_LobbyRemoveNotifyLobbyUpdate(sdk_platform *p, uint64_t id) { p->RemoveNotify(id); }

int32_t OnlineSdk_LobbyCreateSearch(sdk_platform *p, uint32_t max_results, sdk_lobby_search **out) {
    if (!out)
        return HUB_INVALID_PARAMETERS;
    *out = nullptr;
    if (!p || max_results < 1 || max_results > HUB_MAX_LOBBIES)
        return HUB_INVALID_PARAMETERS;
    *out = new sdk_lobby_search;
    (*out)->platform = p;
    (*out)->max_results = max_results;
    return SDK_SUCCESS;
}
// The hub searches by exactly these two parameters; any other is refused rather than ignored.
int32_t OnlineSdk_SearchSetParameter(sdk_lobby_search *search, const sdk_attribute_t *a, int32_t comparison) {
    if (!search || !a)
        return HUB_INVALID_PARAMETERS;
    // Key, type and comparison must all match. Setting a parameter again replaces its earlier
    // value.
    if (strcmp(a->key, "bucket") == 0 && a->type == SDK_ATTRIBUTE_STRING && comparison == SDK_COMPARE_EQUAL) {
        search->bucket.assign(a->text, strnlen(a->text, sizeof(a->text)));
        return SDK_SUCCESS;
    }
    if (strcmp(a->key, "minslotsavailable") == 0 && a->type == SDK_ATTRIBUTE_INT64 &&
        comparison == SDK_COMPARE_AT_LEAST && a->number >= 0) {
        search->least_free = a->number;
        return SDK_SUCCESS;
    }
    return HUB_INVALID_PARAMETERS;
}
void OnlineSdk_SearchFind(sdk_lobby_search *search, const sdk_user_t *, void *ctx, sdk_callback_t<sdk_search_done_t> done) {
    if (!search)
        return;
    sdk_platform *p = search->platform;
    hub_msg_t m = p->Request(HUB_SEARCH);
    m.text[0] = search->bucket;
    m.num[0] = search->least_free;
    m.num[1] = search->max_results;
    // Captures the two shared objects and not the search itself, so a reply after the release
    // touches no freed memory.
    p->Ask(m, [ctx, done, results = search->results, alive = search->alive](const hub_msg_t &r) {
        sdk_search_done_t info{r.result};
        // Cleared even when the request failed, so an earlier search's lobbies are not taken for
        // this one's. After a release the decoding is skipped, but done still runs.
        results->clear();
        if (*alive && r.result == SDK_SUCCESS && !Hub_DecodeLobbies(r.data, results.get()))
            info.result = HUB_NO_CONNECTION;
        if (done)
            done(ctx, &info);
    });
}
uint32_t OnlineSdk_SearchResultCount(sdk_lobby_search *search) {
    return search ? static_cast<uint32_t>(search->results->size()) : 0;
}
// The result is a copy, so it outlives the search and must be released by itself.
int32_t OnlineSdk_SearchCopyResult(sdk_lobby_search *search, uint32_t index, sdk_lobby_details **out) {
    if (!out)
        return HUB_INVALID_PARAMETERS;
    *out = nullptr;
    if (!search || index >= search->results->size())
        return SDK_NOT_FOUND;
    *out = new sdk_lobby_details{(*search->results)[index]};
    return SDK_SUCCESS;
}
void OnlineSdk_SearchRelease(sdk_lobby_search *search) {
    if (!search)
        return;
    *search->alive = false;
    delete search;
}
int32_t OnlineSdk_DetailsCopyInfo(sdk_lobby_details *d, sdk_lobby_info_t *out) {
    if (!d || !out)
        return HUB_INVALID_PARAMETERS;
    *out = {};
    const hub_lobby_t &l = d->lobby;
    copy_text(out->lobby, l.id);
    copy_text(out->owner.id, l.owner);
    copy_text(out->bucket, l.bucket);
    out->permission = l.permission;
    out->max_members = l.max_members;
    // The numbers are unsigned, so a plain subtraction would wrap when members exceed the maximum.
    // With a maximum of 4, 3 members leave 1 slot and 5 leave 0.
    out->available_slots = l.members.size() < l.max_members ? l.max_members - static_cast<uint32_t>(l.members.size()) : 0;
    return SDK_SUCCESS;
}
// Returns the first attribute with the key. Number and text are both copied, and type tells which
// of them counts. If nothing matches, out is left zeroed.
int32_t OnlineSdk_DetailsCopyAttribute(sdk_lobby_details *d, const char *key, sdk_attribute_t *out) {
    if (!d || !key || !out)
        return HUB_INVALID_PARAMETERS;
    *out = {};
    for (const hub_attribute_t &a : d->lobby.attributes) {
        if (a.key != key)
            continue;
        copy_text(out->key, a.key);
        out->type = a.type;
        out->number = a.number;
        copy_text(out->text, a.text);
        return SDK_SUCCESS;
    }
    return SDK_NOT_FOUND;
}
uint32_t OnlineSdk_DetailsMemberCount(sdk_lobby_details *d) {
    return d ? static_cast<uint32_t>(d->lobby.members.size()) : 0;
}
int32_t OnlineSdk_DetailsMember(sdk_lobby_details *d, uint32_t index, sdk_user_t *out) {
    if (!d || !out)
        return HUB_INVALID_PARAMETERS;
    *out = {};
    if (index >= d->lobby.members.size())
        return SDK_NOT_FOUND;
    copy_text(out->id, d->lobby.members[index]);
    return SDK_SUCCESS;
}
void OnlineSdk_DetailsRelease(sdk_lobby_details *d) { delete d; }

// Makes details without asking a hub. The caller owns them and releases them with
// OnlineSdk_DetailsRelease.
sdk_lobby_details *OnlineStandIn_MakeDetails(const hub_lobby_t &lobby) { return new sdk_lobby_details{lobby}; }
