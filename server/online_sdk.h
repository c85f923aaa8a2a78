// The online platform as the online service uses it: one operation per platform call, with the
// inputs, completions and values the service relies on. It is the service's only path to the platform.
//
// One implementation exists here, the stand-in of modules/online (a hub on this machine); a binding
// to a real platform would be another implementation of this header, chosen at build time. Rules
// every implementation keeps: completions and notifications run only inside OnlineSdk_PlatformTick,
// on the calling thread; user ids are 32 lower-case hexadecimal digits (empty: none); a notification
// id of 0 means the registration failed; every handle a Copy or Create call gives out is released by
// its Release call; text inputs are read during the call only and never kept.
#pragma once

#include <cstdint>

// Results.
inline constexpr int32_t SDK_SUCCESS = 0;
inline constexpr int32_t SDK_INVALID_USER = 3;           // login: the device has no user yet
inline constexpr int32_t SDK_NOT_FOUND = 18;             // also: no packet waiting
inline constexpr int32_t SDK_DUPLICATE_NOT_ALLOWED = 24;  // device id: it exists already

inline constexpr int32_t SDK_LOGIN_LOGGED_IN = 2;  // login status
inline constexpr int32_t SDK_MEMBER_JOINED = 0;    // lobby member status
inline constexpr int32_t SDK_MEMBER_CLOSED = 5;
inline constexpr int32_t SDK_PERMISSION_PUBLIC_ADVERTISED = 0;
inline constexpr int32_t SDK_PERMISSION_INVITE_ONLY = 2;
inline constexpr int32_t SDK_RELAY_ALLOWED = 1;
inline constexpr int32_t SDK_RELAY_FORCED = 2;
inline constexpr int32_t SDK_RELIABLE_ORDERED = 2;
inline constexpr int32_t SDK_CREDENTIAL_DEVICE_ID = 10;  // device-id access token
inline constexpr int32_t SDK_NETWORK_DIRECT = 1;
inline constexpr int32_t SDK_NETWORK_RELAYED = 2;
inline constexpr int32_t SDK_CONNECTION_NEW = 0;  // connection established: first or again
inline constexpr int32_t SDK_CONNECTION_RECONNECTION = 1;
inline constexpr int32_t SDK_CLOSED_BY_LOCAL_USER = 1;  // connection closed: our own close
inline constexpr int32_t SDK_CLOSED_BY_PEER = 2;
inline constexpr int32_t SDK_ATTRIBUTE_INT64 = 1;
inline constexpr int32_t SDK_ATTRIBUTE_STRING = 2;
inline constexpr int32_t SDK_COMPARE_EQUAL = 0;
inline constexpr int32_t SDK_COMPARE_AT_LEAST = 1;

inline constexpr int SDK_USER_ID_SIZE = 33;     // 32 digits and the NUL
inline constexpr int SDK_LOBBY_ID_SIZE = 128;
inline constexpr int SDK_SOCKET_NAME_SIZE = 33;
inline constexpr int SDK_ATTRIBUTE_KEY_SIZE = 64;
inline constexpr int SDK_ATTRIBUTE_TEXT_SIZE = 256;
inline constexpr uint32_t SDK_MAX_PACKET = 1170;

struct sdk_platform;
struct sdk_lobby_details;
struct sdk_lobby_search;
struct sdk_lobby_modification;

struct sdk_user_t {
    char id[SDK_USER_ID_SIZE];
};
struct sdk_socket_t {
    int32_t api_version;  // 1
    char name[SDK_SOCKET_NAME_SIZE];
};

struct sdk_platform_options_t {
    const char *product_id, *sandbox_id, *deployment_id, *client_id, *client_secret;
};

// Completions and notifications.
struct sdk_device_created_t {
    int32_t result;
};
struct sdk_login_t {
    int32_t result;
    sdk_user_t user;        // on success
    uint64_t continuance;   // on SDK_INVALID_USER: hands the login on to OnlineSdk_ConnectCreateUser
};
struct sdk_user_created_t {
    int32_t result;
    sdk_user_t user;
};
struct sdk_auth_expiring_t {
    sdk_user_t user;
};
struct sdk_login_status_t {
    sdk_user_t user;
    int32_t previous, current;
};
struct sdk_lobby_done_t {  // create, destroy, join, leave, update
    int32_t result;
    char lobby[SDK_LOBBY_ID_SIZE];
};
struct sdk_search_done_t {
    int32_t result;
};
struct sdk_member_status_t {
    char lobby[SDK_LOBBY_ID_SIZE];
    sdk_user_t member;
    int32_t status;
};
struct sdk_lobby_updated_t {
    char lobby[SDK_LOBBY_ID_SIZE];
};
struct sdk_peer_request_t {
    sdk_user_t local, remote;
    sdk_socket_t socket;
};
struct sdk_peer_established_t {
    sdk_user_t local, remote;
    sdk_socket_t socket;
    int32_t connection;  // SDK_CONNECTION_NEW or SDK_CONNECTION_RECONNECTION
    int32_t network;     // SDK_NETWORK_*, 0 unknown
};
struct sdk_peer_closed_t {
    sdk_user_t local, remote;
    sdk_socket_t socket;
    int32_t reason;
};

template <typename Info> using sdk_callback_t = void (*)(void *context, const Info *info);

// Lobby records, copied out by value.
struct sdk_lobby_create_t {
    sdk_user_t local;
    uint32_t max_members;
    int32_t permission;
    const char *bucket;
    bool host_migration;
};
struct sdk_lobby_info_t {
    char lobby[SDK_LOBBY_ID_SIZE];
    sdk_user_t owner;
    int32_t permission;
    uint32_t available_slots;
    uint32_t max_members;
    char bucket[SDK_ATTRIBUTE_TEXT_SIZE];
};
struct sdk_attribute_t {
    char key[SDK_ATTRIBUTE_KEY_SIZE];
    int32_t type;  // SDK_ATTRIBUTE_INT64 or SDK_ATTRIBUTE_STRING
    int64_t number;
    char text[SDK_ATTRIBUTE_TEXT_SIZE];
};
struct sdk_packet_t {
    sdk_user_t local, remote;
    sdk_socket_t socket;
    uint8_t channel;
    const void *data;
    uint32_t length;  // at most SDK_MAX_PACKET
    bool allow_delayed;
    int32_t reliability;
    bool disable_auto_accept;
};
struct sdk_received_t {
    sdk_user_t remote;
    sdk_socket_t socket;
    uint8_t channel;
    uint32_t length;
};

// Process and platform.
int32_t OnlineSdk_Initialize(const char *product_name, const char *product_version);
int32_t OnlineSdk_Shutdown();
const char *OnlineSdk_ResultToString(int32_t result);
sdk_platform *OnlineSdk_PlatformCreate(const sdk_platform_options_t *options);  // null: failed
void OnlineSdk_PlatformRelease(sdk_platform *platform);
void OnlineSdk_PlatformTick(sdk_platform *platform);
// A descriptor that becomes readable when the next tick has work, or -1 when the binding has none
// (the caller then ticks on its own schedule).
int OnlineSdk_WaitDescriptor(sdk_platform *platform);

// Connect: anonymous device sign-in.
void OnlineSdk_ConnectCreateDeviceId(sdk_platform *platform, const char *device_model, void *context,
                                     sdk_callback_t<sdk_device_created_t> done);
void OnlineSdk_ConnectLogin(sdk_platform *platform, int32_t credential_type, const char *token,
                            const char *display_name, void *context, sdk_callback_t<sdk_login_t> done);
void OnlineSdk_ConnectCreateUser(sdk_platform *platform, uint64_t continuance, void *context,
                                 sdk_callback_t<sdk_user_created_t> done);
uint64_t OnlineSdk_ConnectAddNotifyAuthExpiration(sdk_platform *platform, void *context,
                                                  sdk_callback_t<sdk_auth_expiring_t> fn);
void OnlineSdk_ConnectRemoveNotifyAuthExpiration(sdk_platform *platform, uint64_t id);
uint64_t OnlineSdk_ConnectAddNotifyLoginStatusChanged(sdk_platform *platform, void *context,
                                                      sdk_callback_t<sdk_login_status_t> fn);
void OnlineSdk_ConnectRemoveNotifyLoginStatusChanged(sdk_platform *platform, uint64_t id);

// Peer-to-peer packets.
int32_t OnlineSdk_P2PSetRelayControl(sdk_platform *platform, int32_t relay);
int32_t OnlineSdk_P2PSetPacketQueueSize(sdk_platform *platform, uint64_t incoming, uint64_t outgoing);
uint64_t OnlineSdk_P2PAddNotifyPeerConnectionRequest(sdk_platform *platform, const sdk_user_t *local,
                                                     const sdk_socket_t *socket, void *context,
                                                     sdk_callback_t<sdk_peer_request_t> fn);
void OnlineSdk_P2PRemoveNotifyPeerConnectionRequest(sdk_platform *platform, uint64_t id);
uint64_t OnlineSdk_P2PAddNotifyPeerConnectionEstablished(sdk_platform *platform, const sdk_user_t *local,
                                                         const sdk_socket_t *socket, void *context,
                                                         sdk_callback_t<sdk_peer_established_t> fn);
void OnlineSdk_P2PRemoveNotifyPeerConnectionEstablished(sdk_platform *platform, uint64_t id);
uint64_t OnlineSdk_P2PAddNotifyPeerConnectionClosed(sdk_platform *platform, const sdk_user_t *local,
                                                    const sdk_socket_t *socket, void *context,
                                                    sdk_callback_t<sdk_peer_closed_t> fn);
void OnlineSdk_P2PRemoveNotifyPeerConnectionClosed(sdk_platform *platform, uint64_t id);
int32_t OnlineSdk_P2PAcceptConnection(sdk_platform *platform, const sdk_user_t *local, const sdk_user_t *remote,
                                      const sdk_socket_t *socket);
int32_t OnlineSdk_P2PCloseConnection(sdk_platform *platform, const sdk_user_t *local, const sdk_user_t *remote,
                                     const sdk_socket_t *socket);
int32_t OnlineSdk_P2PCloseConnections(sdk_platform *platform, const sdk_user_t *local, const sdk_socket_t *socket);
int32_t OnlineSdk_P2PSendPacket(sdk_platform *platform, const sdk_packet_t *packet);
// One waiting packet on the channel (or any channel when channel is negative) into data (capacity
// max_bytes); SDK_NOT_FOUND when none waits.
int32_t OnlineSdk_P2PReceivePacket(sdk_platform *platform, const sdk_user_t *local, uint32_t max_bytes,
                                   int channel, sdk_received_t *out, void *data);

// Lobbies.
void OnlineSdk_LobbyCreate(sdk_platform *platform, const sdk_lobby_create_t *options, void *context,
                           sdk_callback_t<sdk_lobby_done_t> done);
void OnlineSdk_LobbyDestroy(sdk_platform *platform, const sdk_user_t *local, const char *lobby, void *context,
                            sdk_callback_t<sdk_lobby_done_t> done);
void OnlineSdk_LobbyJoin(sdk_platform *platform, sdk_lobby_details *details, const sdk_user_t *local,
                         void *context, sdk_callback_t<sdk_lobby_done_t> done);
void OnlineSdk_LobbyLeave(sdk_platform *platform, const sdk_user_t *local, const char *lobby, void *context,
                          sdk_callback_t<sdk_lobby_done_t> done);
int32_t OnlineSdk_LobbyUpdateModification(sdk_platform *platform, const sdk_user_t *local, const char *lobby,
                                          sdk_lobby_modification **out);
int32_t OnlineSdk_ModificationSetPermission(sdk_lobby_modification *mod, int32_t permission);
int32_t OnlineSdk_ModificationSetMaxMembers(sdk_lobby_modification *mod, uint32_t max_members);
int32_t OnlineSdk_ModificationAddAttribute(sdk_lobby_modification *mod, const sdk_attribute_t *attribute);
void OnlineSdk_ModificationRelease(sdk_lobby_modification *mod);
void OnlineSdk_LobbyUpdate(sdk_platform *platform, sdk_lobby_modification *mod, void *context,
                           sdk_callback_t<sdk_lobby_done_t> done);
int32_t OnlineSdk_LobbyCopyDetails(sdk_platform *platform, const sdk_user_t *local, const char *lobby,
                                   sdk_lobby_details **out);
uint64_t OnlineSdk_LobbyAddNotifyMemberStatus(sdk_platform *platform, void *context,
                                              sdk_callback_t<sdk_member_status_t> fn);
void OnlineSdk_LobbyRemoveNotifyMemberStatus(sdk_platform *platform, uint64_t id);
uint64_t OnlineSdk_LobbyAddNotifyLobbyUpdate(sdk_platform *platform, void *context,
                                             sdk_callback_t<sdk_lobby_updated_t> fn);
void OnlineSdk_LobbyRemoveNotifyLobbyUpdate(sdk_platform *platform, uint64_t id);

int32_t OnlineSdk_LobbyCreateSearch(sdk_platform *platform, uint32_t max_results, sdk_lobby_search **out);
int32_t OnlineSdk_SearchSetParameter(sdk_lobby_search *search, const sdk_attribute_t *parameter,
                                     int32_t comparison);
void OnlineSdk_SearchFind(sdk_lobby_search *search, const sdk_user_t *local, void *context,
                          sdk_callback_t<sdk_search_done_t> done);
uint32_t OnlineSdk_SearchResultCount(sdk_lobby_search *search);
int32_t OnlineSdk_SearchCopyResult(sdk_lobby_search *search, uint32_t index, sdk_lobby_details **out);
void OnlineSdk_SearchRelease(sdk_lobby_search *search);

int32_t OnlineSdk_DetailsCopyInfo(sdk_lobby_details *details, sdk_lobby_info_t *out);
int32_t OnlineSdk_DetailsCopyAttribute(sdk_lobby_details *details, const char *key, sdk_attribute_t *out);
uint32_t OnlineSdk_DetailsMemberCount(sdk_lobby_details *details);
int32_t OnlineSdk_DetailsMember(sdk_lobby_details *details, uint32_t index, sdk_user_t *out);
void OnlineSdk_DetailsRelease(sdk_lobby_details *details);
