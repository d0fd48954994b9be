// Instance creators of the host classes, as their class factories call them.
#pragma once

#include "platform/com.h"

namespace kf::host {

HRESULT CreateMediaParamsInstance(IUnknown* outer, REFIID riid, void** out);
HRESULT CreateMediaVideoFormatInstance(IUnknown* outer, REFIID riid, void** out);
HRESULT CreateMediaVideoSampleInstance(IUnknown* outer, REFIID riid, void** out);

}  // namespace kf::host
