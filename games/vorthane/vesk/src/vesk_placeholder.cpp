// Placeholder until the VM sources land.
namespace vesk_internal {
int vesk_placeholder() { return 0; }
}  // namespace vesk_internal
