// Online service: credentials and platform set-up, the anonymous device sign-in, the status line
// the menu shows, and the pump. Shutting the platform down undoes everything set-up and sign-in
// built, so a later Online_Begin starts from a clean state.
#include "server/online_state.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/com_loop.h"
#include "common/cvar.h"
#include "common/net.h"

// Runs the connection to the online platform from set-up to shutdown, with all stages sharing this
// one state object. Online_Begin sets the platform up and starts a chain of callbacks: device id,
// login, user creation if needed, then Online_LoggedIn, which registers the peer notifications.
// The callbacks run inside the tick that Online_Frame makes, so sign-in advances only while frames
// are pumped. Failures end in a status line, and a later Online_Begin can try again.
// Online_Shutdown leaves the lobby first, then releases the platform and resets the state.
online_state_t online;

namespace {
constexpr const char *kProductName = "Quillmoor";
constexpr const char *kProductVersion = "36";
constexpr const char *kDeviceModel = "Quillmoor Desktop";
constexpr int kDisplayNameSize = 32;

// Both hooks and wait_fd live outside online, so the reset in Online_Shutdown does not clear them.
online_status_hook_t status_hook = nullptr;
online_frame_hook_t frame_hook = nullptr;
// The descriptor now registered with the idle wait, or -1 for none.
int wait_fd = -1;

// Wipes the credentials on every way out of set-up.
struct keys_guard_t {
    online_keys_t keys{};
    // explicit_bzero is used because a plain memset on an object about to die may be optimised
    // away.
    ~keys_guard_t() { explicit_bzero(&keys, sizeof(keys)); }
};

bool signed_in_to_lobby() { return online.signed_in && online.lobby_id[0]; }

void bind_transport() {
    // Static, so the pointer handed over stays valid after this function returns.
    static constexpr net_online_transport_t transport = {signed_in_to_lobby, Online_Receive, Online_Send,
                                                         Online_PlatformExists, Online_Shutdown};
    NET_SetOnlineTransport(&transport);
}

// Keeps the idle wait on the platform's descriptor, which may change or go away.
void watch_platform() {
    // A change from 5 to 7 removes 5 and adds 7; a change from 5 to -1 only removes 5.
    const int fd = OnlineSdk_WaitDescriptor(online.platform);
    if (fd == wait_fd)
        return;
    if (wait_fd >= 0)
        Com_RemoveIdleWaitDescriptor(wait_fd);
    wait_fd = fd;
    if (wait_fd >= 0)
        Com_AddIdleWaitDescriptor(wait_fd);
}

// Every notification set-up and sign-in register, with the call that removes it.
struct notification_t {
    // A pointer to member, so one loop can both read and clear the id inside online.
    uint64_t online_state_t::*id;
    void (*remove)(sdk_platform *, uint64_t);
};
constexpr notification_t kNotifications[] = {
    {&online_state_t::notify_member, OnlineSdk_LobbyRemoveNotifyMemberStatus},
    {&online_state_t::notify_lobby, OnlineSdk_LobbyRemoveNotifyLobbyUpdate},
    {&online_state_t::notify_expired, OnlineSdk_ConnectRemoveNotifyAuthExpiration},
    {&online_state_t::notify_login, OnlineSdk_ConnectRemoveNotifyLoginStatusChanged},
    {&online_state_t::notify_request, OnlineSdk_P2PRemoveNotifyPeerConnectionRequest},
    {&online_state_t::notify_established, OnlineSdk_P2PRemoveNotifyPeerConnectionEstablished},
    {&online_state_t::notify_closed, OnlineSdk_P2PRemoveNotifyPeerConnectionClosed},
};

void remove_notifications() {
    for (const notification_t &n : kNotifications) {
        // An id of 0 was never registered or failed to register, so there is nothing to remove.
        // Zeroing the rest lets the next sign-in register afresh.
        if (online.*n.id)
            n.remove(online.platform, online.*n.id);
        online.*n.id = 0;
    }
}

// Undoes the platform: notifications, search, platform, the SDK itself; the status stays.
void release_platform() {
    // Order matters: notifications and the search belong to the platform and go while it still
    // exists, and the idle wait drops the descriptor before its owner is released.
    if (online.platform) {
        remove_notifications();
        if (online.search) {
            OnlineSdk_SearchRelease(online.search);
            online.search = nullptr;
        }
        if (wait_fd >= 0) {
            Com_RemoveIdleWaitDescriptor(wait_fd);
            wait_fd = -1;
        }
        OnlineSdk_PlatformRelease(online.platform);
        online.platform = nullptr;
    }
    // Tested apart from the platform, because set-up can fail after the SDK was initialised but
    // before a platform was made.
    if (online.sdk_initialized) {
        const int32_t r = OnlineSdk_Shutdown();
        online.sdk_initialized = 0;
        if (r != SDK_SUCCESS)
            Online_StepFailed("shutdown", r);
    }
    online.signing_in = online.signed_in = 0;
    online.local_user = {};
}

void Online_Login();

// Reached after a login, after a user creation and after a renewed login. The notifications
// outlive a renewal, so each is registered only if its id is still 0; otherwise handlers would run
// twice per event.
void Online_LoggedIn(const sdk_user_t &user) {
    online.signing_in = 0;
    online.signed_in = 1;
    online.local_user = user;
    sdk_platform *p = online.platform;
    if (!online.notify_established)
        online.notify_established = OnlineSdk_P2PAddNotifyPeerConnectionEstablished(
            p, &online.local_user, &online.socket, nullptr, Online_ConnectionEstablished);
    if (!online.notify_closed)
        online.notify_closed = OnlineSdk_P2PAddNotifyPeerConnectionClosed(p, &online.local_user, &online.socket,
                                                                          nullptr, Online_ConnectionClosed);
    if (!online.notify_request)
        online.notify_request = OnlineSdk_P2PAddNotifyPeerConnectionRequest(p, &online.local_user, &online.socket,
                                                                            nullptr, Online_Request);
    // Without all three, peers could not be served, so the sign-in is withdrawn. Ids that did
    // register are kept, and a later attempt asks only for the missing ones.
    if (online.notify_established && online.notify_closed && online.notify_request) {
        Online_SetStatus("Connected to Internet games.");
        return;
    }
    online.signed_in = 0;
    Online_SetStatus("EOS connection notification registration failed.");
    fprintf(stderr, "%s\n", online.status);
}

void Online_UserCreated(void *, const sdk_user_created_t *info) {
    if (info->result == SDK_SUCCESS) {
        Online_LoggedIn(info->user);
        return;
    }
    online.signing_in = 0;
    Online_StepFailed("create guest", info->result);
}

// SDK_INVALID_USER is the normal first-run answer: the continuance is passed on to create the
// user. signing_in stays set meanwhile, so Online_Begin does not start a second sign-in.
void Online_LoginComplete(void *, const sdk_login_t *info) {
    if (info->result == SDK_INVALID_USER) {
        OnlineSdk_ConnectCreateUser(online.platform, info->continuance, nullptr, Online_UserCreated);
        return;
    }
    if (info->result == SDK_SUCCESS) {
        Online_LoggedIn(info->user);
        return;
    }
    online.signing_in = 0;
    Online_StepFailed("guest login", info->result);
}

void Online_Login() {
    online.signing_in = 1;
    const char *name = Cvar_String("name", "Player");
    char display[kDisplayNameSize];
    // An empty name also falls back to Player, and names over 31 bytes are cut to fit.
    snprintf(display, sizeof(display), "%s", name && *name ? name : "Player");
    OnlineSdk_ConnectLogin(online.platform, SDK_CREDENTIAL_DEVICE_ID, nullptr, display, nullptr,
                           Online_LoginComplete);
}

// A device id that exists already is as good as a new one, so later runs go straight on to the
// login.
void Online_DeviceCreated(void *, const sdk_device_created_t *info) {
    online.signing_in = 0;
    if (info->result == SDK_SUCCESS || info->result == SDK_DUPLICATE_NOT_ALLOWED) {
        Online_Login();
        return;
    }
    Online_StepFailed("create Device ID", info->result);
}

void start_sign_in() {
    Online_SetStatus("Signing in to Internet games...");
    online.signing_in = 1;
    OnlineSdk_ConnectCreateDeviceId(online.platform, kDeviceModel, nullptr, Online_DeviceCreated);
}

// Renews the login ahead of expiry. signed_in is left alone, so a running game goes on; a login
// already under way is not doubled.
void Online_Expired(void *, const sdk_auth_expiring_t *) {
    if (online.platform && !online.signing_in)
        Online_Login();
}

// Reacts only when our own user stops being logged in. The platform is kept, so the next
// Online_Begin skips set-up and just signs in again.
void Online_LoginStatus(void *, const sdk_login_status_t *info) {
    if (info->current == SDK_LOGIN_LOGGED_IN || strcmp(info->user.id, online.local_user.id) != 0)
        return;
    online.signed_in = 0;
    Online_Leave();
    Online_SetStatus("EOS guest login expired. Reconnect to Internet games.");
}

// Steps 7-9 fail alike: the platform goes, then the step's own status.
bool setup_failed(const char *status) {
    // Release comes first because a failing SDK shutdown writes a status of its own, which the
    // step's status must replace.
    release_platform();
    Online_SetStatus("%s", status);
    return false;
}

// True means that sign-in has started, not that it succeeded; the outcome arrives later through
// the callbacks.
bool Online_Setup() {
    keys_guard_t guard;
    if (!Online_ReadCredentials(&guard.keys))
        return false;

    int32_t r = OnlineSdk_Initialize(kProductName, kProductVersion);
    if (r != SDK_SUCCESS) {
        Online_StepFailed("initialize", r);
        return false;
    }
    // Set before the platform is created, so that release_platform also shuts the SDK down if
    // creation fails.
    online.sdk_initialized = 1;

    const online_keys_t &k = guard.keys;
    // The options point into guard.keys, so the keys may be wiped only after
    // OnlineSdk_PlatformCreate has read them.
    const sdk_platform_options_t options = {k.value[ONLINE_KEY_PRODUCT], k.value[ONLINE_KEY_SANDBOX],
                                            k.value[ONLINE_KEY_DEPLOYMENT], k.value[ONLINE_KEY_CLIENT],
                                            k.value[ONLINE_KEY_SECRET]};
    online.platform = OnlineSdk_PlatformCreate(&options);
    explicit_bzero(&guard.keys, sizeof(guard.keys));
    if (!online.platform) {
        release_platform();
        Online_SetStatus("EOS platform creation failed.");
        fprintf(stderr, "%s\n", online.status);
        return false;
    }
    bind_transport();
    watch_platform();

    r = OnlineSdk_P2PSetRelayControl(online.platform,
                                     Cvar_Integer("online_force_relay", 0) ? SDK_RELAY_FORCED : SDK_RELAY_ALLOWED);
    if (r != SDK_SUCCESS) {
        Online_StepFailed("configure relay policy", r);
        return setup_failed("Internet relay policy could not be configured.");
    }
    // The socket must be filled before sign-in starts, since Online_LoggedIn registers the peer
    // notifications with it.
    online.socket.api_version = 1;
    snprintf(online.socket.name, sizeof(online.socket.name), "%s", ONLINE_SOCKET_NAME);
    r = OnlineSdk_P2PSetPacketQueueSize(online.platform, ONLINE_PACKET_QUEUE, ONLINE_PACKET_QUEUE);
    if (r != SDK_SUCCESS) {
        Online_StepFailed("configure packet queues", r);
        return setup_failed("Internet packet queues could not be configured.");
    }
    online.notify_member = OnlineSdk_LobbyAddNotifyMemberStatus(online.platform, nullptr, Online_MemberChanged);
    online.notify_lobby = OnlineSdk_LobbyAddNotifyLobbyUpdate(online.platform, nullptr, Online_LobbyChanged);
    online.notify_expired = OnlineSdk_ConnectAddNotifyAuthExpiration(online.platform, nullptr, Online_Expired);
    online.notify_login = OnlineSdk_ConnectAddNotifyLoginStatusChanged(online.platform, nullptr, Online_LoginStatus);
    // One failure is enough to give up; release_platform then removes those that did register.
    if (!online.notify_member || !online.notify_lobby || !online.notify_expired || !online.notify_login) {
        fprintf(stderr, "EOS notification registration failed\n");
        return setup_failed("Internet service notifications could not be initialized.");
    }
    // With fs_expansion at 1 this gives "vorthane-36-1". Online_BuildRow drops lobbies whose
    // bucket differs from the one it is given.
    snprintf(online.bucket_id, sizeof(online.bucket_id), "%s-%d-%d", "vorthane", 36,
             Cvar_Integer("fs_expansion", 0));
    start_sign_in();
    return true;
}
}  // namespace

void Online_SetStatus(const char *fmt, ...) {
    char text[ONLINE_STATUS_SIZE];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    // An unchanged text returns early, so the hook runs only on real changes and repeated calls
    // cost no redraw.
    if (strcmp(text, online.status) == 0)
        return;
    memcpy(online.status, text, sizeof(text));
    if (status_hook)
        status_hook(Online_Status());
}

void Online_StepFailed(const char *step, int32_t result) {
    Online_SetStatus("%s: %s", step, OnlineSdk_ResultToString(result));
    fprintf(stderr, "EOS %s\n", online.status);
}

void Online_SetStatusHook(online_status_hook_t hook) { status_hook = hook; }

// Can be called repeatedly: it sets up if there is no platform, does nothing more while signed in
// or signing in, and otherwise only restarts the sign-in.
bool Online_Begin() {
    online.begun = 1;
    online.num_map_checks = 0;
    if (!online.platform)
        return Online_Setup();
    if (online.signed_in || online.signing_in)
        return true;
    start_sign_in();
    return true;
}

const char *Online_Status() { return online.status[0] ? online.status : "Connect to Internet games."; }
bool Online_Ready() { return online.begun && online.signed_in; }
bool Online_PlatformExists() { return online.platform != nullptr; }
bool Online_IsHost() { return online.hosting; }
// A request still in flight counts as being in a lobby, before any lobby id is known.
bool Online_InLobby() { return online.lobby_id[0] || online.request_in_flight; }

void Online_Frame(int msec) {
    if (!online.platform)
        return;
    // Refilled rather than added to, so budget left over from one frame does not build up.
    for (int32_t &budget : online.packet_budget)
        budget = ONLINE_PACKET_BUDGET;
    OnlineSdk_PlatformTick(online.platform);
    // Follows the tick, which may have changed the descriptor.
    watch_platform();
    Online_AgePackets(msec);
    // Stops at zero instead of wrapping: a delay of 50 less 16 ms leaves 34, while 60 ms leaves 0.
    if (msec > 0)
        online.retry_delay = static_cast<uint32_t>(msec) >= online.retry_delay ? 0 : online.retry_delay - msec;
    // Lobby steps wait until earlier leaves have completed.
    if (online.signed_in && online.begun && !online.pending_leaves)
        Online_LobbySteps();
    if (frame_hook)
        frame_hook();
}

void Online_SetFrameHook(online_frame_hook_t hook) { frame_hook = hook; }

void Online_Shutdown() {
    if (online.platform) {
        // Leaving needs a live platform, so it comes before the release.
        Online_Leave();
        release_platform();
    } else if (online.sdk_initialized) {
        release_platform();
    }
    const online_status_hook_t hook = status_hook;
    // Slots are cleared one by one first, because the assignment below overwrites them without
    // calling Online_ClearAssembly.
    for (online_peer_t &peer : online.peers) {
        for (online_assembly_t &slot : peer.slot)
            Online_ClearAssembly(&slot);
    }
    online = online_state_t{};
    status_hook = hook;
}
