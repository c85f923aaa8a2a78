// The mount table reduced to local folders, with removable media and discs marked.
#include "platform/sys_mounts.h"

#include <gtest/gtest.h>

TEST(SysMounts, KeepsLocalMountsInTableOrder) {
    // Fields are device, folder, type and options, and \040 is the table's octal escape for a
    // space. System, network and snap mounts are to be dropped, as are /boot/efi, the relative
    // folder and the malformed lines. Of the two 9p rows only the one with aname=drvfs is a local
    // drive.
    const char *table =
        "/dev/qlmtest1 / ext4 rw,relatime 0 0\n"
        "proc /proc proc rw 0 0\n"
        "sysfs /sys sysfs rw 0 0\n"
        "tmpfs /run tmpfs rw 0 0\n"
        "/dev/qlmtest1 /boot/efi vfat rw 0 0\n"
        "/dev/loop3 /snap/core/1 squashfs ro 0 0\n"
        "server:/x /srv/nfs nfs4 rw 0 0\n"
        "//host/share /srv/smb cifs rw 0 0\n"
        "user@host: /srv/ssh fuse.sshfs rw 0 0\n"
        "/dev/qlmtest2 /home/a\\040b ext4 rw 0 0\n"
        "/dev/qlmtest3 /media/user/STICK vfat rw 0 0\n"
        "/dev/qlmtest4 /run/media/user/CARD exfat rw 0 0\n"
        "/dev/sr0 /mnt/cd udf ro 0 0\n"
        "/dev/loop7 /mnt/iso iso9660 ro 0 0\n"
        "drvfs /mnt/c 9p rw,aname=drvfs;path=C:\\ 0 0\n"
        "host0 /mnt/shared 9p rw,trans=virtio 0 0\n"
        "/dev/qlmtest1 / ext4 rw 0 0\n"            // a bind mount of the root again
        "overlay /var/lib/game overlay rw 0 0\n"
        "broken-line\n"
        "\n"
        "/dev/qlmtest5 relative ext4 rw 0 0\n";
    // The comparison covers order as well as content. The second "/" row adds nothing, and vfat or
    // exfat counts as removable here by its place under /media or /run/media.
    const std::vector<std::pair<std::string, sys_mount_kind_t>> want = {
        {"/", SYS_MOUNT_FIXED},
        {"/home/a b", SYS_MOUNT_FIXED},
        {"/media/user/STICK", SYS_MOUNT_REMOVABLE},
        {"/run/media/user/CARD", SYS_MOUNT_REMOVABLE},
        {"/mnt/cd", SYS_MOUNT_DISC},
        {"/mnt/iso", SYS_MOUNT_DISC},
        {"/mnt/c", SYS_MOUNT_FIXED},
        {"/var/lib/game", SYS_MOUNT_FIXED},
    };
    std::vector<std::pair<std::string, sys_mount_kind_t>> got;
    for (const sys_mount_t &m : Sys_ParseMountTable(table)) got.emplace_back(m.dir, m.kind);
    EXPECT_EQ(got, want);
}

TEST(SysMounts, UnreadableTableGivesNoMounts) {
    Sys_SetMountTable("/nonexistent/qlm-mounts");
    EXPECT_TRUE(Sys_LocalMounts().empty());
    // The table path outlives the test, so it is reset for those that run later in the same
    // process.
    Sys_SetMountTable(nullptr);
}
