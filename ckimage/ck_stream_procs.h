// Read and write adapters over a CkFile for the libraries' stream
// operations (the handle is the CkFile pointer), beside the memory
// routines and size and seek procedures of the stream layer.
#pragma once

#include <cstdint>

#include "ckimage/ck_file.h"
#include "ckimage/stream_layer.h"

// Counts beyond what a 32-bit stream can carry are cut to it.
int64_t CkFileReadProc(void* handle, void* buffer, int64_t count);
int64_t CkFileWriteProc(void* handle, const void* buffer, int64_t count);
