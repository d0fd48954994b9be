// Version of the codec library, for diagnostics.
namespace kf::codec {
const char* CodecLibraryVersion() { return "1.0"; }
}  // namespace kf::codec
