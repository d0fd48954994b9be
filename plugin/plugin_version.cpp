// Version of the plug-in, for diagnostics.
namespace kf::plugin {
const char* PluginVersion() { return "1.0"; }
}  // namespace kf::plugin
