// Client: the parts start-up reaches until the client lands.
namespace qlm_client {
int cl_placeholder() { return 0; }
}  // namespace qlm_client
