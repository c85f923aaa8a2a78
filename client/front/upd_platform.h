// Platform facts of the updater: which rule a release's top-level files follow and what the
// program file is called, shared by the install, the stage check and the relaunch.
#pragma once

// Windows releases carry "quillmoor.exe" and DLLs at the top; POSIX ones the program and
// shared objects found through $ORIGIN.
enum class upd_platform_t { windows, posix };

inline constexpr upd_platform_t UPD_PLATFORM = upd_platform_t::posix;
inline constexpr const char UPD_PROGRAM_FILE[] = "quillmoor";
