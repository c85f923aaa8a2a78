// The cvars the engine core registers first, in registration order.
// Three take their default from the folders found at start-up rather than from the table.
#pragma once

#include <array>
#include <cstdint>

// Describes 71 cvars as constant data: a name, a default, flags and a help text per row. The
// source column picks where a default comes from: text means the row's own value, while the other
// three stand for paths known only at run time, which a constant table cannot hold. Nothing here
// changes after compilation, so reading the table takes no lock; live values belong to the cvar
// store. The flags column separates settings that writeconfig saves from those that last for one
// run. The count constant and the rows have to change together.
enum class cvar_source_t : uint8_t { text, config_path, share_dir, home_dir };

// Rows fill these members by position. Name, value and help share one type, so two of them swapped
// would still compile, and a new member belongs at the end unless every row is edited. Pointers
// and plain integers keep the struct usable in a constexpr array; a member that allocates would
// break that.
struct cvar_default_t {
    // The key for every lookup by name, so each one occurs once in the table. Renaming a row that
    // is archived leaves the "seta" line in existing configuration files pointing at the old name,
    // and the saved setting no longer reaches this cvar.
    const char *name;
    // Text even for numbers, because the store keeps the string and derives its readings from it.
    // "100" for r_render_scale reads as 100.0 and 100, while "menu" has no leading number and
    // reads as 0. An empty string also reads as 0, so numeric rows spell out "0" to show what they
    // hold. Rows with a path source leave this empty but not null.
    const char *value;
    // The bits of CVAR_ARCHIVE (1) and CVAR_UI (2), written as numbers because this header does
    // not include cvar.h; renumbering them there means editing the rows here. Examples: r_vsync
    // has 3, so it is saved and widgets may bind it; vid_mode has 1, saved only; sv_cheats has 0,
    // so writeconfig leaves it out and a change does not outlive the run.
    uint32_t flags;
    // The store keeps this pointer without copying, so it must outlive the cvar; string literals
    // do, a temporary buffer would not. A row has no minimum or maximum, so a range such as
    // 0.0..1.0 for s_volume is stated in this text alone and must be kept in step with the code
    // that reads the cvar.
    const char *help;
    // Anything but text means that value is a placeholder and the real default is a path. The rows
    // that use this carry flags 0, so a folder found in one run is not written to the
    // configuration file and cannot override what a later run finds.
    cvar_source_t source;
};

// Must equal the number of rows. With too many rows the array fails to compile, but with too few
// it still does: the rest are zeroed, with a null name and value, and a loop up to this count
// would reach them. Adding one cvar therefore means 72 here.
inline constexpr int CVAR_INIT_COUNT = 71;

// Order matters: cvar_vars puts the newest registration first, so registering from the top leaves
// cl_subtitles ahead of the other rows and "config" behind them. The outer braces belong to
// std::array and the inner ones to the array it wraps. Being inline, it is one object shared by
// all sources that include the header.
inline constexpr std::array<cvar_default_t, CVAR_INIT_COUNT> cvar_init_table{{
    {"config", "", 0, "writable config file; loaded/saved on startup", cvar_source_t::config_path},
    {"fs_basepath", "", 0, "read-only engine/share data directory", cvar_source_t::share_dir},
    {"fs_homepath", "", 0, "writable per-user directory (empty if unavailable)", cvar_source_t::home_dir},
    {"data", "", 1, "override game data directory path", cvar_source_t::text},
    {"fs_expansion", "0", 0, "0=Ovd data/skin, 1=Slm data/skin (expose expansion archives)", cvar_source_t::text},
    {"fs_expansion_archive_prefix", "", 0, "optional archive basename prefix hidden while fs_expansion is 0", cvar_source_t::text},
    {"map", "", 0, "map file to load at startup (Maps/Campaign/Human01.vrm)", cvar_source_t::text},
    {"connect", "", 0, "server address to connect to at startup", cvar_source_t::text},
    {"online_force_relay", "0", 0, "force EOS relay transport; set before entering Internet games for the first time", cvar_source_t::text},
    {"cl_debug_entities", "0", 0, "log client-side entity sync events", cvar_source_t::text},
    {"sv_debug_entities", "0", 0, "log server-side entity sync events", cvar_source_t::text},
    {"r_debug_entities", "0", 0, "log renderer entity lifecycle events", cvar_source_t::text},
    {"menu_module", "menu", 1, "UI shared library name", cvar_source_t::text},
    {"g_module", "game", 1, "game logic shared library name", cvar_source_t::text},
    {"ui_game_setup_map", "", 0, "map pre-selected in game setup UI", cvar_source_t::text},
    {"vth_load_units_from_map_data", "0", 0, "load preplaced units/items from vornmapUnits.doo instead of generated map-script creation", cvar_source_t::text},
    {"vth_cheat_starting_resources", "0", 0, "cheat: add 5000 gold and 5000 lumber to each human player's map-authored starting resources", cvar_source_t::text},
    {"camera_trace", "0", 0, "emit opt-in camera trace samples for game camera setup applications", cvar_source_t::text},
    {"game_port", "27910", 1, "UDP port the game server listens on", cvar_source_t::text},
    {"name", "Player", 1, "player display name shown in lobbies", cvar_source_t::text},
    {"sv_hostname", "Quillmoor", 1, "server name shown in lobby browser", cvar_source_t::text},
    {"sv_cheats", "0", 0, "enable cheat commands on this server", cvar_source_t::text},
    {"sv_rate", "0", 0, "UDP client link in bytes/second; snapshots due while it drains are skipped; 0=unlimited", cvar_source_t::text},
    {"sv_rejoin_minutes", "10", 1, "minutes a LAN game holds a lost slot for a rejoin; 0=leave at once", cvar_source_t::text},
    {"dedicated", "0", 0, "dedicated server mode (no client)", cvar_source_t::text},
    {"com_frame_limit", "0", 0, "exit after N main-loop iterations; 0=disabled", cvar_source_t::text},
    {"sv_lobby_waiting", "0", 0, "LAN lobby players still without the map (the host's Start stays disabled)", cvar_source_t::text},
    {"com_cmdfile", "", 0, "run this file's lines as console commands once, then delete it (scripted control)", cvar_source_t::text},
    {"com_profile", "0", 0, "log one-second client/server stage timings and gameplay FPS samples", cvar_source_t::text},
    {"com_server_worker", "1", 1, "run the local server on its own thread while the client draws; 0=one thread", cvar_source_t::text},
    {"com_maxfps", "64", 3, "maximum client frame rate; 0=unlimited", cvar_source_t::text},
    {"com_fast_forward", "0", 0, "run one fixed server tick per main-loop frame", cvar_source_t::text},
    {"scr_showfps", "1", 1, "show FPS counter on screen", cvar_source_t::text},
    {"skip_cutscene", "0", 0, "skip intro cutscene on startup", cvar_source_t::text},
    {"vid_mode", "0", 1, "resolution index: 0=640x480, 1=800x600, 2=1024x768, ...", cvar_source_t::text},
    {"vid_native", "0", 1, "use the current desktop resolution instead of vid_mode", cvar_source_t::text},
    {"vid_fullscreen", "0", 1, "window mode: 0=windowed, 1=fullscreen", cvar_source_t::text},
    {"vid_modes", "0", 0, "log SDL display modes during video initialization", cvar_source_t::text},
    {"vid_hidden", "0", 0, "create the window hidden (scripted captures)", cvar_source_t::text},
    {"r_particles", "2", 3, "particle emitters: 0=low (a quarter of the emissions), 1=medium (half), 2=high (all)", cvar_source_t::text},
    {"r_ground_cull", "1", 1, "skip off-screen Vorthane ground segments", cvar_source_t::text},
    {"r_unit_shadows", "1", 3, "shadows: 0=off, 1=classic (shadow textures and baked terrain shadows), 2=real-time shadow map", cvar_source_t::text},
    {"r_lighting", "0", 3, "lighting: 0=classic (per-vertex, clipped, linear fog), 1=enhanced (per-pixel HDR, filmic tone curve, aerial fog)", cvar_source_t::text},
    {"r_water", "0", 3, "water: 0=classic (textured, depth-tinted), 1=enhanced (sky reflection, sparkle, depth shading, shore foam)", cvar_source_t::text},
    {"r_anisotropy", "1", 3, "anisotropic texture filtering: 1=off, 2, 4, 8 or 16 (up to the driver's maximum)", cvar_source_t::text},
    {"r_vsync", "0", 3, "vertical sync: 0=off (use for perf testing), 1=on", cvar_source_t::text},
    {"r_cursor", "0", 1, "cursor: 0=native SDL, 1=game-authored", cvar_source_t::text},
    {"r_stats", "0", 0, "print per-frame draw/world stats to console each second", cvar_source_t::text},
    {"r_profile", "0", 0, "frame timings: 0=off, 1=CPU/particles, 2=CPU and async GPU queries", cvar_source_t::text},
    {"r_program_cache", "1", 0, "skip unchanged GL program bindings; 0 enables uncached profiling", cvar_source_t::text},
    {"r_mdx_local_pose_cache", "1", 0, "reuse exact MDX local poses between instances within a render view", cvar_source_t::text},
    {"r_mdx_instancing", "1", 0, "draw units of one model as instanced batches (0: one draw per unit and layer)", cvar_source_t::text},
    {"r_norefresh", "0", 0, "skip all screen rendering while client/server processing continues", cvar_source_t::text},
    {"r_entities", "1", 0, "render game entities (units, buildings, etc.)", cvar_source_t::text},
    {"r_fogofwar", "1", 0, "render fog-of-war overlay", cvar_source_t::text},
    {"r_render_scale", "100", 3, "3D render scale percentage; UI remains at native resolution", cvar_source_t::text},
    {"r_upscale", "0", 3, "how a reduced r_render_scale reaches the screen: 0=bilinear, 1=AMD FSR 1 (EASU)", cvar_source_t::text},
    {"r_sharpen", "0", 3, "3D view sharpening (AMD FSR 1 RCAS): 0=off .. 100=strongest", cvar_source_t::text},
    {"r_fxaa", "0", 3, "FXAA on the 3D view: 0=off, 1=on", cvar_source_t::text},
    {"r_gamma", "1", 3, "display gamma over the whole frame: 1=unchanged, above 1 brighter, below darker", cvar_source_t::text},
    {"s_volume", "1", 3, "game sound effects volume: 0.0..1.0", cvar_source_t::text},
    {"s_responses", "1", 3, "play unit responses (spoken replies)", cvar_source_t::text},
    {"s_mastervolume", "1", 3, "volume of everything heard: 0.0..1.0", cvar_source_t::text},
    {"s_voicevolume", "1", 3, "speech volume (dialogue, unit responses): 0.0..1.0", cvar_source_t::text},
    {"s_ambientvolume", "1", 3, "ambience volume (day/night loops, doodads): 0.0..1.0", cvar_source_t::text},
    {"s_uivolume", "1", 3, "interface sound volume (clicks, alerts): 0.0..1.0", cvar_source_t::text},
    {"s_dynamics", "0", 3, "audio mode: 0=wide, 1=normal, 2=night (quiet listening)", cvar_source_t::text},
    {"s_mono", "0", 3, "1=both ears hear the same mono mix", cvar_source_t::text},
    {"s_background", "1", 3, "0=silence while the window is not focused", cvar_source_t::text},
    {"s_device", "", 1, "output device name; empty is the system's default", cvar_source_t::text},
    {"cl_subtitles", "1", 3, "show cinematic dialogue text", cvar_source_t::text},
}};
