// Record interpreters of the metafile stand-in.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/metafile/metafile_player.h"

namespace kfgdi::detail {

// Plays the records of a Windows metafile (header included).
void PlayWindowsMetafile(Player& player, const uint8_t* data, size_t size);
// Plays the records of an enhanced metafile (header record included).
void PlayEnhancedMetafile(Player& player, const uint8_t* data, size_t size);

}  // namespace kfgdi::detail
