// Server: the parts start-up reaches until the server lands.
namespace qlm_server {
int sv_placeholder() { return 0; }
}  // namespace qlm_server
