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

#include <string>

#include "platform/media_interfaces.h"

namespace kf::host {

struct OutputFormat {
  double frameRate = 0.0;
  int32_t width = 0;
  int32_t height = 0;
};

// Builds the open tree: "OperationMode" 12 and the child "ImagesSettings".
// On failure answers false with a one-line reason in `error`.
bool BuildOpenTree(const std::string& jsonPath, IMediaParams** tree, OutputFormat* format,
                   std::string* error);

// The same from JSON text; relative file names are taken from `baseDir`.
bool BuildOpenTreeFromText(const std::string& jsonText, const std::string& baseDir,
                           IMediaParams** tree, OutputFormat* format, std::string* error);

}  // namespace kf::host
