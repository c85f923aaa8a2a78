// POSIX side of the platform layer; filled as the engine's platform calls land.
namespace qlm_platform {
int sys_posix_placeholder() { return 0; }
}  // namespace qlm_platform
