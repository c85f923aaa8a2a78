// Protocol 36: the message kinds that server and client exchange inside their channels.
// Each message starts with its kind byte; the payloads are the readers' and writers' business.
#pragma once

inline constexpr int QLM_PROTOCOL_VERSION = 36;

enum svc_ops_t : int {
    svc_end = 0,
    svc_temp_entity = 1,
    svc_layout = 2,
    svc_playerinfo = 3,
    svc_cursor = 4,
    svc_cursor_splat = 5,
    svc_sound = 6,
    svc_music = 7,
    svc_minimap_ping = 8,
    svc_configstring = 9,
    svc_spawnbaseline = 10,
    svc_packetentities = 11,
    svc_frame = 12,
    svc_mirror = 13,
    svc_lobby_setup = 14,
    svc_fog = 15,
    svc_unit_ui = 16,
    svc_window = 17,
    svc_menu_window = 18,
    svc_disconnect = 19,
    svc_lobby_chat = 20,
    svc_set_selection = 21,
    svc_print = 22,
    svc_nop = 23,
    svc_loading_screen = 24,
    svc_ui_entity_stats = 25,
    svc_rejoin = 26,
};

enum clc_ops_t : int {
    clc_camera = 1,
    clc_stringcmd = 2,
    clc_unit_ui = 3,
    clc_input = 4,
};
