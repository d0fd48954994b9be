// Version of the platform layer, for diagnostics.
namespace kf::platform {
const char* PlatformLayerVersion() { return "1.0"; }
}  // namespace kf::platform
