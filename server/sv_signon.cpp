// Signon and the built-in client commands: each step answers with data and a svc_mirror text
// that the client sends back as its next command, within a per-message budget.
//
// Over IPv4 each step's reply goes into the reliable stream, composed within one datagram's
// budget, so a lost packet delays the signon instead of ending it; loopback and online peers
// deliver in order and take the reply in the message, as large as its capacity allows.
#include "server/sv_local.h"

#include "common/msg_delta.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Takes a connecting client from its first command into the game, one command at a time.
// SV_RunClientCommand finds the handler by name. The configstring and baseline handlers fill a
// signon_reply_t until the next item no longer fits, then close it with the command the client is
// to return, including the index to resume at, which SV_SignonStart checks when it comes back.
// Configstrings lead to baselines and baselines to precache; begin then marks the client as
// spawned. The remaining handlers deal with progress, player data, deltas and leaving.
constexpr uint32_t kConfigstringMargin = 32;
// Room asked for before each baseline is written, whatever it really takes, because the encoded
// size of a delta is not known beforehand.
constexpr uint32_t kBaselineRoom = 544;

// A step's reply, composed apart and then handed to the stream it travels in.
class signon_reply_t {
public:
    explicit signon_reply_t(client_t *cl) : cl_(cl) {
        // The buffer is static and so shared by all replies: one reply must be sent before the
        // next is constructed, and two must never be filled side by side.
        static uint8_t buffer[MAX_MSGLEN];
        SZ_Init(&msg_, buffer, sizeof(buffer));
        reliable_ = cl->netchan.remote_address.type == NA_IP;
        const uint32_t budget = SV_SignonBudget(cl);
        // Bytes already waiting count only when the reply joins them in the message. With a budget
        // of 1200 and 200 used, 1000 remain; with more used than allowed the result is 0, where a
        // plain unsigned subtraction would wrap to a huge number.
        const uint32_t used = reliable_ ? 0 : cl->netchan.message.cursize;
        budget_ = budget > used ? budget - used : 0;
    }
    sizebuf_t *msg() { return &msg_; }
    // Nothing is reserved here, so a handler has to ask before each write. The closing mirror is
    // written without asking.
    bool fits(uint32_t bytes) const { return msg_.cursize + bytes <= budget_; }
    void mirror(const char *text) {
        MSG_WriteByte(&msg_, svc_mirror);
        MSG_WriteString(&msg_, text);
    }
    void send() {
        sizebuf_t *to = reliable_ ? Netchan_Reliable(&cl_->netchan) : &cl_->netchan.message;
        MSG_Write(to, msg_.data, msg_.cursize);
        Netchan_Transmit(NS_SERVER, &cl_->netchan);
    }

private:
    client_t *cl_;
    sizebuf_t msg_;
    uint32_t budget_;
    bool reliable_;
};

bool in_game() { return sv.state == ss_game; }

// A player number outside 0 to MAX_CLIENTS - 1 is passed to the module as 0.
int module_player(const client_t *cl) { return cl->player >= MAX_CLIENTS || cl->player < 0 ? 0 : cl->player; }

void assign_edict(client_t *cl) { cl->edict = ge->ClientConnect(module_player(cl)); }

void SV_New_f(client_t *cl, int, char **) {
    if (sv.state == ss_lobby) {
        Netchan_Transmit(NS_SERVER, &cl->netchan);  // the lobby setup comes with the lobby
        return;
    }
    SV_SendLoadingScreen(cl, "configstrings");
}

void SV_Configstrings_f(client_t *cl, int argc, char **argv) {
    if (!in_game() || cl->state != cs_connected)
        return;
    const int start = SV_SignonStart(argc, argv, MAX_CONFIGSTRINGS);
    if (start < 0)
        return;
    // Assigned on the first part only. Later continuations find the edict set, so ClientConnect is
    // not repeated for each reply.
    if (!cl->edict)
        assign_edict(cl);
    signon_reply_t reply(cl);
    int index = start;
    for (; index < MAX_CONFIGSTRINGS; ++index) {
        if (!sv.configstrings[index][0])
            continue;
        // The margin keeps space for the closing mirror command. With 500 bytes written, a string
        // of 100 needs a budget of at least 632.
        if (!reply.fits(SV_ConfigStringWireSize(index) + kConfigstringMargin))
            break;
        SV_WriteConfigString(reply.msg(), index);
    }
    char next[32];
    // The index that did not fit is the one named, so the next reply begins with it and no string
    // is skipped or sent twice.
    if (index < MAX_CONFIGSTRINGS)
        snprintf(next, sizeof(next), "configstrings %d", index);
    else
        snprintf(next, sizeof(next), "baselines");
    reply.mirror(next);
    reply.send();
}

void SV_Baselines_f(client_t *cl, int argc, char **argv) {
    if (!in_game() || cl->state != cs_connected)
        return;
    if (!sv.baselines) {
        fprintf(stderr, "SV_Baselines_f: missing map baselines\n");
        SV_DropClient(cl);
        return;
    }
    const int start = SV_SignonStart(argc, argv, ge->num_edicts);
    if (start < 0)
        return;
    signon_reply_t reply(cl);
    // Each baseline is encoded against an all-zero state, so the client needs no earlier entity
    // data to decode it.
    const entity_state_t zero{};
    int index = start;
    for (; index < ge->num_edicts; ++index) {
        // Hidden edicts take no space in the reply, but they still count in the index, which
        // remains an edict number across continuations.
        if (SV_EdictNum(index)->svflags & SVF_HIDDEN)
            continue;
        if (!reply.fits(kBaselineRoom))
            break;
        MSG_WriteByte(reply.msg(), svc_spawnbaseline);
        MSG_WriteDeltaEntity(reply.msg(), &zero, &sv.baselines[index], true);
    }
    char next[32];
    if (index < ge->num_edicts)
        snprintf(next, sizeof(next), "baselines %d", index);
    else
        snprintf(next, sizeof(next), "precache");
    reply.mirror(next);
    reply.send();
}

void SV_Begin_f(client_t *cl, int, char **) {
    if (!in_game())
        return;
    // ClientBegin needs the edict that ClientConnect returns, so a client that arrives here
    // without one is connected first.
    if (!cl->edict) {
        assign_edict(cl);
        fprintf(stderr, "SV_Begin_f: assigned missing edict for client=%ld player=%u\n",
                static_cast<long>(SV_ClientIndex(cl)), static_cast<unsigned>(module_player(cl)));
    }
    cl->state = cs_spawned;
    cl->delta_frame = -1;
    cl->loading_percent = 100;
    if (cl->edict)
        ge->ClientBegin(cl->edict);
    SV_RejoinBegin(cl);
    SV_PublishLoadingProgress();
}

void SV_PlayerInfo_f(client_t *cl, int, char **) {
    // Calls ClientConnect even when an edict is already set, and stores the edict it returns.
    if (in_game())
        assign_edict(cl);
}

void SV_NoDelta_f(client_t *cl, int, char **) {
    // With no frame to build on and the acknowledged state wiped, nothing sent earlier serves as a
    // base for the next delta.
    cl->delta_frame = -1;
    memset(cl->acked, 0, sizeof(cl->acked));
}

void SV_Disconnect_f(client_t *cl, int, char **) { SV_DropClient(cl); }

void SV_Loading_f(client_t *cl, int argc, char **argv) {
    if (cl->state != cs_connected)
        return;
    int percent = 0;
    if (argc >= 2) {
        char *end = nullptr;
        const long value = strtol(argv[1], &end, 10);
        // Text such as 50x, an empty argument and values outside 0 to 100 are ignored, and the
        // earlier percentage stands. A command without an argument counts as 0.
        if (end == argv[1] || *end || value < 0 || value > 100)
            return;
        percent = static_cast<int>(value);
    }
    // A repeated value stops here, so progress is published only when it changes.
    if (percent == cl->loading_percent)
        return;
    cl->loading_percent = percent;
    SV_PublishLoadingProgress();
}

struct ucmd_t {
    const char *name;
    void (*handler)(client_t *cl, int argc, char **argv);
};

constexpr ucmd_t ucmds[] = {
    {"new", SV_New_f},
    {"configstrings", SV_Configstrings_f},
    {"baselines", SV_Baselines_f},
    {"playerinfo", SV_PlayerInfo_f},
    {"begin", SV_Begin_f},
    {"nodelta", SV_NoDelta_f},
    {"disconnect", SV_Disconnect_f},
    {"lobby_say", SV_LobbySayClient_f},
    {"mapready", SV_MapReady_f},
    {"mapprogress", SV_MapProgress_f},
    {"loading", SV_Loading_f},
};

}  // namespace

// Returns the index to resume at, 0 when no argument was given, or -1 when the step must be
// ignored. The limit itself is accepted: the handler's loop then has nothing to write and the
// reply moves on to the next step.
int SV_SignonStart(int argc, char **argv, int limit) {
    if (argc <= 1)
        return 0;
    const char *text = argv[1];
    bool digits = argc == 2 && *text;
    long value = 0;
    // The value is compared with the limit before each further digit, so it stops growing long
    // before a long could overflow. With a limit of 2048, 99999 is refused at its fifth digit,
    // when the value is 9999.
    for (const char *p = text; digits && *p; ++p) {
        if (*p < '0' || *p > '9' || value > limit)
            digits = false;
        else
            value = value * 10 + (*p - '0');
    }
    if (!digits || value > limit) {
        fprintf(stderr, "SV_SignonStart: invalid %s continuation\n", argv[0]);
        return -1;
    }
    return static_cast<int>(value);
}

// Needs argv[0] to be present. True means that the name was found, even if the handler ignored the
// command in the client's present state; false leaves an unknown command to the caller.
bool SV_RunClientCommand(client_t *cl, int argc, char **argv) {
    for (const ucmd_t &u : ucmds) {
        if (strcmp(u.name, argv[0]) == 0) {
            u.handler(cl, argc, argv);
            return true;
        }
    }
    return false;
}
