// The host's mount table, reduced to the local folders a game installation may live on.
// Pseudo, system and network file systems are dropped; removable media and discs are marked.
#pragma once

#include <string>
#include <string_view>
#include <vector>

enum sys_mount_kind_t {
    SYS_MOUNT_FIXED,      // a local disk
    SYS_MOUNT_REMOVABLE,  // SD card or USB stick
    SYS_MOUNT_DISC,       // CD, DVD or a mounted disc image
};

struct sys_mount_t {
    std::string dir;  // mount point, escapes of the table decoded
    sys_mount_kind_t kind;
};

// Parses mount-table text ("device dir type options ..." per line) into the local mounts,
// in table order, each mount point once.
std::vector<sys_mount_t> Sys_ParseMountTable(std::string_view text);

// Reads the mount table (the process's own unless Sys_SetMountTable named another file);
// an unreadable table gives no mounts.
std::vector<sys_mount_t> Sys_LocalMounts();

// Names the file Sys_LocalMounts reads; null or empty restores the process's own table.
void Sys_SetMountTable(const char *path);
