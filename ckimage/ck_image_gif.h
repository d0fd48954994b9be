// GIF87a and GIF89a with an LZW decoder of its own, interlacing and
// frames composed by their disposal methods.
#pragma once

#include "ckimage/ck_image.h"

// The graphic-control record as its 4 bytes lie in the file.
struct CkGifControl {
    uint8_t packedFields;  // bit 0 transparency, bits 2-4 disposal
    uint16_t delayTime;
    uint8_t transparentColorIndex;
};

// A frame's image descriptor.
struct CkGifDescriptor {
    uint16_t left, top, width, height;
    uint8_t packed;  // bit 7 local table, bit 6 interlaced, bits 0-2 size
};

// A colour table: up to 256 entries of red, green, blue.
struct CkGifColorTable {
    int size = 0;
    bool present = false;
    uint8_t rgb[256 * 3] = {};
};

// The logical screen of the file header.
struct CkGifScreen {
    uint16_t width, height;
    uint8_t packed;
};

class CkImageGIF : public CkImage {
public:
    CkImageGIF();
    bool Decode(CkFile* file);
    // Number of frames that fit the screen; the file position is kept. A
    // 0 x 0 screen takes the first frame's size.
    int CountFrames(CkFile* file, CkGifScreen& screen);
    bool ReadExtension(CkFile* file);
    // Paints the frame's pixels, except its transparent index, onto the
    // background at the descriptor's place.
    static void MixFrame(CkImage& background, const CkImage& frame, const CkGifDescriptor& d);
    // Decodes one frame's data; lines go to the picture through the row
    // cursor (none: decoded and dropped). 0, or a negative code.
    int16_t DecodeLzw(CkFile* file, int32_t* cursor, int lineWidth, int& badCodes);
    void ResetLzw(int minimumCodeSize);
    int16_t NextCode(CkFile* file);
    int NextByte(CkFile* file);
    int PutLine(int32_t* cursor, uint8_t* pixels, int length);
    int SeekNextImage(CkFile* file, int position);

    const char* Comment() const { return comment; }
    int32_t LoopCount() const { return loopCount; }

private:
    bool ReadDescriptor(CkFile* file, CkGifDescriptor& d);
    static bool ReadTable(CkFile* file, int size, CkGifColorTable& table);
    // Sets up the row state for a frame, decodes its data and leaves the
    // file after it.
    void DecodeFrameData(CkFile* file, const CkGifDescriptor& d, int32_t* cursor);
    // Takes one byte of the current sub-block into bitByte, reading the
    // next sub-block when needed; negative on a failed read.
    int TakeByte(CkFile* file);

    CkGifControl control{};
    int32_t interlaced = 0, rowPos = 0, rowStep = 8, frameRows = 0, pass = 0;
    int32_t readPos = 16384, readEnd = 0;
    uint8_t readBuffer[16384];
    int16_t codeSize = 0, clearCode = 0, endCode = 0, firstCode = 0, codeLimit = 0, nextCode = 0;
    int16_t blockLeft = 0, bitsLeft = 0;
    uint8_t bitByte = 0;
    uint8_t blockBuffer[257];
    uint8_t* blockPos = blockBuffer;
    uint8_t stack[4096];
    uint8_t suffix[4096];
    uint16_t prefix[4096];
    char comment[256] = {};
    int32_t loopCount = 0;
};
