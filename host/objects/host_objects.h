// The host's media objects: parameter tree, video format and video sample,
// served in process under CLSID_MediaParams, CLSID_MediaVideoFormat and
// CLSID_MediaVideoSample (platform/media_interfaces.h).
#pragma once

#include "platform/media_interfaces.h"

namespace kf::host {

// Registers the three classes in the process's class table; a second call
// does nothing. Answers the first failure of the registration.
HRESULT RegisterHostClasses();
// Removes them again (objects already created live on).
void RevokeHostClasses();

// Sign of the stride that video samples report from GetStride (and the row
// GetBuffer answers accordingly) for buffers allocated from now on; the
// pixels lie bottom row first in memory either way. Positive by default.
void SetSampleStrideNegative(bool negative);
bool SampleStrideNegative();

// Direct creation, without the class table (for host code and tests).
HRESULT CreateMediaParams(IMediaParams** out);
HRESULT CreateMediaVideoFormat(IMediaVideoFormat** out);
HRESULT CreateMediaVideoSample(IMediaVideoSample** out);

}  // namespace kf::host
