// The plug-in's error codes and the reporting that turns them into HRESULTs
// and sets the calling thread's error object.
#pragma once

#include <cstdint>

#include "platform/com.h"

// 0 success; 1 to 24 the codes of the table; a negative value is an HRESULT
// passed on unchanged; any other positive value is an unexpected error.
using MediaErrorCode = std::int32_t;

enum : MediaErrorCode {
  MediaSuccess = 0,
  MediaBusyError = 1,
  MediaMemoryError = 2,
  MediaFileAccessError = 3,
  MediaFileFormatError = 4,
  MediaVideoFormatUnsupported = 5,
  MediaAudioFormatUnsupported = 6,
  MediaInvalidOperation = 7,
  MediaInvalidArgument = 8,
  MediaControlNotInstalled = 9,
  MediaIndexOutOfRange = 10,
  MediaQuickTimeContainer = 11,
  MediaQuickTimeVideoDescription = 12,
  MediaQuickTimeAudioDescription = 13,
  MediaQuickTimeAudioCodec = 14,
  MediaQuickTimeVideoCodec = 15,
  MediaAviContainer = 16,
  MediaAcmAudioCodec = 17,
  MediaAcmVideoCodec = 18,
  MediaDvdProtected = 19,
  MediaOutputDriverError = 20,
  MediaInputDriverError = 21,
  MediaMixerDriverError = 22,
  MediaAspiDriverError = 23,
  MediaStreamClosed = 24,
};

// The HRESULT and message of a positive code (the unexpected error,
// 0x80040300 "Unexpected error.", for codes outside 1 to 24).
HRESULT MediaErrorResult(MediaErrorCode code);
const char16_t* MediaErrorMessage(MediaErrorCode code);

// Error support shared by the plug-in's COM classes: each instance reports
// with its class's identifier (for the ProgID lookup) and its class's
// default interface (the error object's GUID).
class CVRNErrorSupport {
 public:
  CVRNErrorSupport(REFCLSID classId, REFIID defaultInterface)
      : classId_(classId), defaultInterface_(defaultInterface) {}

  // 0: S_OK, nothing else. Negative: the code itself, nothing else.
  // Otherwise sets the thread's error object (GUID = default interface,
  // source = the class's registered ProgID if any, description = message)
  // and answers the table's HRESULT. A failure to build the error object
  // loses only the text.
  HRESULT ReportError(MediaErrorCode code) const;

 private:
  CLSID classId_;
  IID defaultInterface_;
};
