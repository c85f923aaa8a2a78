// The host's mount table, reduced to the local folders a game installation may live on.
// Reads the kernel's table as text so that tests can hand in a table of their own.
#include "platform/sys_mounts.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

constexpr const char *kDefaultMountTable = "/proc/self/mounts";

// File systems with no files of a user on them.
// squashfs holds snap packages and live-system images, never a copied game.
constexpr std::array<std::string_view, 30> kPseudoTypes = {
    "proc",        "sysfs",      "devtmpfs",   "devpts",     "tmpfs",        "ramfs",
    "cgroup",      "cgroup2",    "securityfs", "pstore",     "debugfs",      "tracefs",
    "configfs",    "fusectl",    "mqueue",     "hugetlbfs",  "bpf",          "autofs",
    "binfmt_misc", "efivarfs",   "rpc_pipefs", "nsfs",       "squashfs",     "selinuxfs",
    "fuse.lxcfs",  "fuse.portal", "fuse.gvfsd-fuse", "fuse.snapfuse", "nfsd", "devfs",
};

// File systems that reach other machines: probing them could hang on a dead server.
constexpr std::array<std::string_view, 17> kNetworkTypes = {
    "nfs",  "nfs4",      "cifs",       "smb3",        "smbfs",        "ncpfs",
    "afs",  "ceph",      "glusterfs",  "fuse.sshfs",  "sshfs",        "fuse.rclone",
    "davfs", "fuse.davfs2", "lustre",  "gfs2",        "fuse.glusterfs",
};

// Mount points owned by the system, and below which nothing of a user is mounted.
constexpr std::array<std::string_view, 7> kSystemDirs = {
    "/proc", "/sys", "/dev", "/run", "/boot", "/efi", "/snap",
};

constexpr std::array<std::string_view, 2> kRemovableDirs = {"/media", "/run/media"};

std::string &MountTablePath() {
    static std::string path = kDefaultMountTable;
    return path;
}

bool InList(std::string_view word, auto const &list) {
    for (std::string_view w : list)
        if (w == word) return true;
    return false;
}

bool AtOrBelow(std::string_view dir, std::string_view top) {
    return dir.size() >= top.size() && dir.substr(0, top.size()) == top &&
           (dir.size() == top.size() || dir[top.size()] == '/');
}

// The table writes space, tab, newline and backslash as \ooo.
std::string Unescape(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            auto oct = [](char c) { return c >= '0' && c <= '7'; };
            if (oct(field[i + 1]) && oct(field[i + 2]) && oct(field[i + 3])) {
                out += char(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) |
                            (field[i + 3] - '0'));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

bool SysfsRemovable(std::string_view device) {
    if (device.substr(0, 5) != "/dev/") return false;
    std::string name(device.substr(5));
    if (name.empty() || name.find('/') != std::string::npos) return false;
    for (const char *rel : {"/removable", "/../removable"}) {  // the disk itself, then a partition's disk
        std::ifstream f("/sys/class/block/" + name + rel);
        int v = 0;
        if (f >> v) return v == 1;
    }
    return false;
}

bool IsNetwork(std::string_view type, std::string_view options) {
    if (InList(type, kNetworkTypes)) return true;
    // WSL shows the Windows drives as 9p with the drvfs server: those are local disks.
    if (type == "9p") return options.find("aname=drvfs") == std::string_view::npos;
    return false;
}

}  // namespace

std::vector<sys_mount_t> Sys_ParseMountTable(std::string_view text) {
    std::vector<sys_mount_t> mounts;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string line(text.substr(pos, end - pos));
        pos = end + 1;
        std::istringstream words(line);
        std::string device, dir_raw, type, options;
        if (!(words >> device >> dir_raw >> type)) continue;
        words >> options;
        if (InList(type, kPseudoTypes) || IsNetwork(type, options)) continue;
        std::string dir = Unescape(dir_raw);
        if (dir.empty() || dir[0] != '/') continue;
        bool removable_dir = false;
        for (std::string_view top : kRemovableDirs)
            if (AtOrBelow(dir, top) && dir.size() > top.size()) removable_dir = true;
        bool system = false;
        for (std::string_view top : kSystemDirs)
            if (AtOrBelow(dir, top)) system = true;
        if (system && !removable_dir) continue;

        sys_mount_kind_t kind = SYS_MOUNT_FIXED;
        std::string dev = Unescape(device);
        if (type == "iso9660" || type == "udf" || dev.substr(0, 7) == "/dev/sr" ||
            dev.substr(0, 10) == "/dev/cdrom")
            kind = SYS_MOUNT_DISC;
        else if (removable_dir || SysfsRemovable(dev))
            kind = SYS_MOUNT_REMOVABLE;

        bool seen = false;
        for (const sys_mount_t &m : mounts)
            if (m.dir == dir) seen = true;
        if (!seen) mounts.push_back({dir, kind});
    }
    return mounts;
}

std::vector<sys_mount_t> Sys_LocalMounts() {
    std::ifstream f(MountTablePath(), std::ios::binary);
    if (!f) return {};
    std::ostringstream text;
    text << f.rdbuf();
    return Sys_ParseMountTable(text.str());
}

void Sys_SetMountTable(const char *path) {
    MountTablePath() = (path && *path) ? path : kDefaultMountTable;
}
