// The animation description as a JSON file, turned into the parameter tree
// the host sends with the open command.
//
// The file holds one object: "FrameRate", "Width" and "Height" (the output
// format, handed over as the "AVFormat" object of the profile's one
// "VideoStreamInfo") and "ImagesSettings", the description tree with its
// own key names. Inside it, JSON booleans become boolean entries, integers
// 32-bit entries, other numbers doubles, the colour keys' "#RRGGBB" strings
// colours, other strings strings, objects child trees and arrays of objects
// repeated children. "FileName" values and "Stream" values (a file whose
// bytes are handed over as an in-memory stream, read once however many
// frames name it) are relative to the JSON file. Without "Profile" the host
// adds one (container type 151); without "FramesCount" it counts up to the
// highest "Frame%i" child. Rates the plug-in cannot keep within 0.1%, names
// and strings holding NUL, and frames that are not objects are refused.
#pragma once

#include <cstdint>
#include <string>

#include "platform/media_interfaces.h"

namespace kf::host {

struct OutputFormat {
  double frameRate = 0.0;
  int32_t width = 0;
  int32_t height = 0;
};

// The frames the plug-in will read from a description, so that a host can
// refuse one that renders nothing instead of ending in silence.
struct FrameSummary {
  // "FrameN" children with N below the frame count handed over.
  int64_t counted = 0;
  // When `counted` is 0: why, e.g. "\"FramesCount\" is 0".
  std::string whyNone;
  // Keys of "ImagesSettings" that look like frames (they start with "Frame",
  // in any case) but are not read as frames: the first few, shortened, and
  // how many more there are; empty when there is none.
  std::string lookalikes;
};

// One line: the description has no frame to render (`why`, then the
// look-alike keys).
std::string NoFrameMessage(const FrameSummary& frames, const std::string& why);

// Builds the open tree: "OperationMode" 12 and the child "ImagesSettings".
// On failure answers false with a one-line reason in `error`. `frames`, when
// given, receives what the plug-in will find to render.
bool BuildOpenTree(const std::string& jsonPath, IMediaParams** tree, OutputFormat* format,
                   std::string* error, FrameSummary* frames = nullptr);

// The same from JSON text; relative file names are taken from `baseDir`.
bool BuildOpenTreeFromText(const std::string& jsonText, const std::string& baseDir,
                           IMediaParams** tree, OutputFormat* format, std::string* error,
                           FrameSummary* frames = nullptr);

}  // namespace kf::host
