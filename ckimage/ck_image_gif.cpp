// GIF codec.
#include "ckimage/ck_image_gif.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "ckimage/ck_codec_bytes.h"
#include "ckimage/ck_data_bound.h"

namespace {

// NextByte refills readBuffer in pieces of this many bytes; readPos reaching this value, not
// readEnd, is what triggers a refill, so after a short read the buffer is never refilled and
// NextByte answers -1 from then on.
constexpr int kReadChunk = 16383;
// Caps how many bytes one code's expansion may push on stack in DecodeLzw; both pushing loops stop
// once sp reaches this value.
constexpr int kStackLimit = 4094;

// Picks the frame's pixel depth from its colour table size: 2 entries give 1 bit, 4 to 16 give 4
// bits, anything larger gives 8. For example, packed & 7 == 3 gives 2 << 3 == 16 entries and so 4
// bits.
int BitsForTable(int size) { return size <= 2 ? 1 : size <= 16 ? 4 : 8; }

// A full copy (pixels, selection, alpha) that keeps no frames of its own.
CkImage* FullCopy(const CkImage& source) {
    auto* copy = new CkImage(source, true, true, true);
    copy->StoreAllFrames(false);
    return copy;
}

}  // namespace

// Clears the disposal and zeroes the read, sub-block and LZW table buffers, so a decode never sees
// bytes left from construction.
CkImageGIF::CkImageGIF() : CkImage(CKIMAGE_FORMAT_GIF) {
    info.disposal = 0;
    std::memset(readBuffer, 0, sizeof readBuffer);
    std::memset(blockBuffer, 0, sizeof blockBuffer);
    std::memset(stack, 0, sizeof stack);
    std::memset(suffix, 0, sizeof suffix);
    std::memset(prefix, 0, sizeof prefix);
}

// Reads the 9 bytes after a ',' separator: left, top, width and height as little-endian 16-bit
// values, then the packed byte (0x80 local table, 0x40 interlaced, low 3 bits table size). A short
// read answers false and leaves d unset.
bool CkImageGIF::ReadDescriptor(CkFile* file, CkGifDescriptor& d) {
    uint8_t raw[9];
    if (file->Read(raw, 1, sizeof raw) != sizeof raw) return false;
    d.left = HostOrder16(CkLe16(raw));
    d.top = HostOrder16(CkLe16(raw + 2));
    d.width = HostOrder16(CkLe16(raw + 4));
    d.height = HostOrder16(CkLe16(raw + 6));
    d.packed = raw[8];
    return true;
}

// Reads size entries of 3 bytes each. rgb is zeroed first, so entries a short read leaves out stay
// black. present is set even when the read fails; only the return value tells whether every entry
// arrived.
bool CkImageGIF::ReadTable(CkFile* file, int size, CkGifColorTable& table) {
    table.size = size;
    table.present = true;
    std::memset(table.rgb, 0, sizeof table.rgb);
    return file->Read(table.rgb, 3, static_cast<size_t>(size)) == static_cast<size_t>(size);
}

// Called just after a '!' byte. Graphic control (0xF9), comment (0xFE) and application (0xFF)
// blocks are parsed; any other label goes straight to skipping sub-blocks. Answers false when the
// label cannot be read or a parsed block is short or malformed.
bool CkImageGIF::ReadExtension(CkFile* file) {
    uint8_t label;
    if (file->Read(&label, 1, 1) != 1) return false;
    bool good = true;
    uint8_t size = 0;
    switch (label) {
        case 0xF9: {
            uint8_t raw[4] = {};
            if (file->Read(&size, 1, 1) != 1) return false;
            // good holds only when the 4 bytes read match the declared block size. The control
            // fields are filled from raw either way, but info changes only when good.
            good = file->Read(raw, 1, 4) == size;
            control.packedFields = raw[0];
            control.delayTime = HostOrder16(CkLe16(raw + 1));
            control.transparentColorIndex = raw[3];
            if (good) {
                // Bit 0 of packedFields flags transparency, with -1 meaning none. Bits 2 to 4 hold
                // the disposal: packedFields 0x09 gives a transparent index and disposal 2.
                info.transparentIndex = (control.packedFields & 1) ? control.transparentColorIndex : -1;
                info.frameDelay = control.delayTime;
                StoreDisposal(static_cast<uint8_t>((control.packedFields >> 2) & 7));
            }
            break;
        }
        case 0xFE: {
            if (file->Read(&size, 1, 1) != 1) return false;
            const size_t n = file->Read(comment, 1, size);
            good = n == size;
            comment[n] = '\0';
            break;
        }
        case 0xFF: {
            uint8_t identifier[11];
            // The application block's size byte must be 11. The 11-byte identifier is read but not
            // compared, and the size of the first data sub-block follows it.
            good = file->Read(&size, 1, 1) == 1 && size == 11 && file->Read(identifier, 1, 11) == 11 &&
                   file->Read(&size, 1, 1) == 1;
            if (good) {
                uint8_t data[256] = {};
                good = file->Read(data, 1, size) == size;
                // The loop count is little-endian in data bytes 1 and 2: 0x05 and 0x01 give 5 +
                // 256 = 261. With 2 or fewer bytes, loopCount keeps its old value.
                if (good && size > 2) loopCount = data[1] + 256 * data[2];
            }
            break;
        }
        default:
            break;
    }
    if (!good) return false;
    // Pass over the remaining sub-blocks.
    for (;;) {
        uint8_t block;
        // A zero length byte (the terminator) or the end of the file stops the skipping. Any other
        // length is passed over with a relative seek.
        if (file->Read(&block, 1, 1) != 1 || block == 0) break;
        file->Seek(block, 1);
    }
    return true;
}

// Buffered byte reader shared by TakeByte and DecodeLzw. It answers -1 once readPos passes the
// bytes that were read. DecodeFrameData sets readPos past the chunk size so that each frame starts
// with a fresh read from the file's current position.
int CkImageGIF::NextByte(CkFile* file) {
    if (readPos >= kReadChunk) {
        readEnd = static_cast<int32_t>(file->Read(readBuffer, 1, kReadChunk));
        // After a short read, 0xFF is stored just past the data.
        if (readEnd < kReadChunk) readBuffer[readEnd] = 0xFF;
        readPos = 0;
    }
    if (readPos >= readEnd) return -1;
    return readBuffer[readPos++];
}

// For a minimum code size of 8: codes are 9 bits wide, the width grows when the table reaches 512
// entries, clear is 256, end is 257 and the first table entry is 258. The bit and sub-block state
// is emptied so the first code starts a new sub-block.
void CkImageGIF::ResetLzw(int minimumCodeSize) {
    codeSize = static_cast<int16_t>(minimumCodeSize + 1);
    codeLimit = static_cast<int16_t>(1 << codeSize);
    clearCode = static_cast<int16_t>(1 << minimumCodeSize);
    endCode = static_cast<int16_t>(clearCode + 1);
    firstCode = nextCode = static_cast<int16_t>(endCode + 1);
    blockLeft = bitsLeft = 0;
    std::memset(stack, 0, sizeof stack);
    std::memset(prefix, 0, sizeof prefix);
    std::memset(suffix, 0, sizeof suffix);
}

// Puts the next data byte in bitByte, first loading a whole sub-block into blockBuffer when the
// current one is used up. For a zero-length sub-block, blockLeft goes from 0 to -1, which NextCode
// takes as the end of the codes. A negative return means the file ran out.
int CkImageGIF::TakeByte(CkFile* file) {
    if (blockLeft <= 0) {
        const int size = NextByte(file);
        if (size < 0) return size;
        for (int i = 0; i < size; ++i) {
            const int b = NextByte(file);
            if (b < 0) return b;
            blockBuffer[i] = static_cast<uint8_t>(b);
        }
        blockLeft = static_cast<int16_t>(size);
        blockPos = blockBuffer;
    }
    bitByte = *blockPos;
    if (blockLeft > 0) ++blockPos;
    bitsLeft = 8;
    --blockLeft;
    return 0;
}

// Builds a code from the low bits up. The unused high bits of bitByte form the code's low bits,
// and each new byte is placed above them. For example, with codeSize 9 and bitsLeft 3, the top 3
// bits are taken, then the next byte is shifted left by 3, bitsLeft becomes 11, and 2 bits remain
// for the next code.
int16_t CkImageGIF::NextCode(CkFile* file) {
    if (bitsLeft == 0) {
        const int r = TakeByte(file);
        if (r < 0) return static_cast<int16_t>(r);
    }
    // A zero-size sub-block ends the frame's codes.
    if (blockLeft < 0) return endCode;
    int32_t code = bitByte >> (8 - bitsLeft);
    while (codeSize > bitsLeft) {
        const int left = bitsLeft;
        const int r = TakeByte(file);
        if (r < 0) return static_cast<int16_t>(r);
        if (blockLeft < 0) return endCode;
        code |= int32_t{bitByte} << left;
        bitsLeft = static_cast<int16_t>(left + 8);
    }
    bitsLeft = static_cast<int16_t>(bitsLeft - codeSize);
    // The mask drops the bits that belong to the following code.
    return static_cast<int16_t>(code & ((1 << codeSize) - 1));
}

// Writes one line of 8-bit indices into the picture. Rows are stored bottom-up, so the cursor
// starts at the top line, Height() - 1, and moves down. For depths below 8 bits, the indices are
// packed in place in the same buffer. Answers -1 for null arguments or an out-of-range cursor.
int CkImageGIF::PutLine(int32_t* cursor, uint8_t* pixels, int length) {
    if (!cursor || !pixels) return -1;
    // A frame whose picture was not created drops its lines.
    if (!dibBlock || frameRows <= 0) return 0;
    const int bpp = BitsPerPixel();
    size_t bytes = static_cast<size_t>(length);
    if (bpp < 8) {
        for (int x = 0; x < length; ++x) {
            const uint8_t v = pixels[x];
            if (bpp == 4) {
                // At 4 bits, even pixels fill the high nibble and odd pixels the low one: pixel 3
                // becomes the low nibble of byte 1.
                if (x & 1)
                    pixels[x >> 1] = static_cast<uint8_t>(pixels[x >> 1] | (v & 0x0F));
                else
                    pixels[x >> 1] = static_cast<uint8_t>((v & 0x0F) << 4);
            } else {
                // At 1 bit, the first pixel of each byte clears it, and pixel x sets bit 7 - (x &
                // 7).
                if ((x & 7) == 0) pixels[x >> 3] = 0;
                pixels[x >> 3] = static_cast<uint8_t>(pixels[x >> 3] | ((v & 1) << (7 - (x & 7))));
            }
        }
        // The byte count is rounded up: 10 pixels take 5 bytes at 4 bits and 2 bytes at 1 bit.
        bytes = (static_cast<size_t>(length) * static_cast<size_t>(bpp) + 7) / 8;
    }
    if (bytes > info.rowBytes) bytes = info.rowBytes;
    const int32_t height = static_cast<int32_t>(Height());
    if (interlaced) {
        // rowPos counts image rows from the top, so frameRows - rowPos - 1 is the stored row. When
        // that row falls outside the picture, the previous cursor is written again.
        const int32_t row = frameRows - rowPos - 1;
        if (row >= 0 && row < height) *cursor = row;
        std::memcpy(RowBits(static_cast<uint32_t>(*cursor)), pixels, bytes);
        rowPos += rowStep;
        // Advances through the interlace passes: rows from 0 step 8, then from 4 step 8, then from
        // 2 step 4, then from 1 step 2. The loop skips a pass with no rows: with frameRows 3,
        // after row 0 the start of 4 is passed over and the next pass starts at row 2.
        if (rowPos >= frameRows) {
            do {
                if (pass++ > 0) rowStep /= 2;
                rowPos = rowStep / 2;
            } while (rowPos >= frameRows);
        }
        return 0;
    }
    if (*cursor < 0 || *cursor >= height) return -1;
    std::memcpy(RowBits(static_cast<uint32_t>(*cursor)), pixels, bytes);
    // Lines beyond the picture's height keep overwriting row 0, because the cursor stops there.
    if (*cursor > 0) --*cursor;
    return 0;
}

// Decodes one frame's code stream into lines of lineWidth pixels. A bad width answers -5, a
// minimum code size outside 2 to 9 answers -20, and a failed allocation answers -10. Data that
// ends early answers 0. badCodes counts codes found ahead of the table.
int16_t CkImageGIF::DecodeLzw(CkFile* file, int32_t* cursor, int lineWidth, int& badCodes) {
    if (lineWidth <= 0) return -5;
    badCodes = 0;
    const int size = NextByte(file);
    if (size < 0) return static_cast<int16_t>(size);
    if (size < 2 || size > 9) return -20;
    ResetLzw(size);
    std::unique_ptr<uint8_t[]> line(new (std::nothrow) uint8_t[static_cast<size_t>(lineWidth) + 1]);
    if (!line) return -10;

    int oldCode = 0;
    uint8_t firstChar = 0;
    int sp = 0;
    int filled = 0;
    int result = 0;
    // Adds one pixel to the line. A full line is sent to PutLine, unless cursor is null (as in
    // CountFrames), where lines are only counted. Answers false once PutLine fails.
    auto emit = [&](uint8_t pixel) -> bool {
        line[filled++] = pixel;
        if (filled < lineWidth) return true;
        filled = 0;
        if (!cursor) return true;
        result = PutLine(cursor, line.get(), lineWidth);
        return result >= 0;
    };

    for (;;) {
        int code = NextCode(file);
        if (code == endCode) break;
        if (code < 0) return 0;
        // After a clear code, the table and code width are reset and repeated clears are skipped.
        // The next code is output directly; a value not in the table is replaced by 0.
        if (code == clearCode) {
            codeSize = static_cast<int16_t>(size + 1);
            nextCode = firstCode;
            codeLimit = static_cast<int16_t>(1 << codeSize);
            do code = NextCode(file);
            while (code == clearCode);
            if (code == endCode) break;
            if (code < 0) return 0;
            if (code >= nextCode) code = 0;
            oldCode = code;
            firstChar = static_cast<uint8_t>(code);
            if (!emit(firstChar)) return static_cast<int16_t>(result);
            continue;
        }
        const int current = code;
        // A code equal to nextCode stands for the previous string plus that string's first byte.
        // That byte is pushed, and the previous code is expanded in its place. A code even further
        // ahead is counted as bad but handled the same way.
        if (code >= nextCode && sp < kStackLimit) {
            if (code > nextCode) ++badCodes;
            stack[sp++] = firstChar;
            code = oldCode;
        }
        // Walks the prefix chain, pushing suffixes, so the string lies reversed on the stack;
        // popping restores its order. What remains in code afterwards is the string's first byte.
        while (code >= firstCode && sp < kStackLimit) {
            stack[sp++] = suffix[code];
            code = prefix[code];
        }
        stack[sp++] = static_cast<uint8_t>(code);
        // Adds a table entry: the previous string plus this string's first byte. Once the table is
        // full, no entries are added and oldCode stays as it was.
        if (nextCode < codeLimit) {
            firstChar = static_cast<uint8_t>(code);
            suffix[nextCode] = firstChar;
            prefix[nextCode] = static_cast<uint16_t>(oldCode);
            ++nextCode;
            oldCode = current;
        }
        // The code width grows when the table fills, up to 12 bits (4096 codes).
        if (nextCode >= codeLimit && codeSize < 12) {
            codeLimit = static_cast<int16_t>(codeLimit * 2);
            ++codeSize;
        }
        while (sp > 0)
            if (!emit(stack[--sp])) return static_cast<int16_t>(result);
    }
    // A partly filled last line is flushed with its real length.
    if (filled > 0 && cursor) result = PutLine(cursor, line.get(), filled);
    return static_cast<int16_t>(result);
}

// Scans from position for a ',' that is either the first byte read or follows a zero byte (a block
// terminator). It leaves the file on that ',' and answers its offset, or -1 at the end of the
// file.
int CkImageGIF::SeekNextImage(CkFile* file, int position) {
    file->Seek(position, 0);
    bool prevZero = true;
    for (;;) {
        uint8_t b;
        if (file->Read(&b, 1, 1) != 1) return -1;
        if (b == ',' && prevZero) {
            file->Seek(-1, 1);
            return file->Tell();
        }
        prevZero = b == 0;
    }
}

void CkImageGIF::DecodeFrameData(CkFile* file, const CkGifDescriptor& d, int32_t* cursor) {
    readPos = 16384;
    interlaced = (d.packed & 0x40) != 0;
    frameRows = d.height;
    rowStep = 8;
    rowPos = 0;
    pass = 0;
    // The data's start is kept so that SeekNextImage can rescan from it.
    const int start = file->Tell();
    int badCodes = 0;
    DecodeLzw(file, cursor, d.width, badCodes);
    if (readPos == 16384) {
        // Nothing was buffered (a frame of width 0): move over the code
        // size byte and the data sub-blocks as they stand.
        file->GetC();
        for (int size = file->GetC(); size > 0; size = file->GetC()) file->Seek(size, 1);
        return;
    }
    // Codes beyond the table: the data cannot be trusted to end where the
    // sub-blocks say, so look for the next image. Otherwise leave the file
    // just after the data's block terminator.
    if (badCodes)
        SeekNextImage(file, start);
    else
        file->Seek(readPos - readEnd + 1, 1);
}

// Counts, from the current position, the image descriptors that fit inside the screen. Each one is
// decoded with a null cursor only to move past its data, and the start position is restored at the
// end. A 0 x 0 screen takes its first descriptor's size. Extensions read along the way update
// control and info.
int CkImageGIF::CountFrames(CkFile* file, CkGifScreen& screen) {
    const int start = file->Tell();
    bool prevZero = true;
    int count = 0;
    for (;;) {
        uint8_t b;
        if (file->Read(&b, 1, 1) != 1) break;
        // Markers are recognised only at the start or after a zero byte; other nonzero bytes are
        // passed over.
        if (!prevZero && b != 0) continue;
        if (b == '!') {
            ReadExtension(file);
        } else if (b == ',') {
            CkGifDescriptor d;
            if (!ReadDescriptor(file, d)) break;
            if (screen.width == 0 && screen.height == 0) {
                screen.width = d.width;
                screen.height = d.height;
            }
            // A frame that extends past the screen is not counted, and its bytes are then scanned
            // like any other.
            if (int{d.left} + d.width > screen.width || int{d.top} + d.height > screen.height) continue;
            ++count;
            if (d.packed & 0x80) {
                CkGifColorTable local;
                // The local table is read only to move past it: a low value of 7 means 256
                // entries.
                ReadTable(file, 2 << (d.packed & 7), local);
            }
            DecodeFrameData(file, d, nullptr);
        } else if (b == ';') {
            break;
        } else {
            prevZero = b == 0;
        }
    }
    file->Seek(start, 0);
    return count;
}

// Paints the frame onto the background at d.left and d.top, skipping its transparent index. Rows
// are bottom-up: with a screen height of 100, a top of 10 and a height of 20, screen rows 70 to 89
// receive frame rows 0 to 19.
void CkImageGIF::MixFrame(CkImage& background, const CkImage& frame, const CkGifDescriptor& d) {
    const int32_t screenHeight = static_cast<int32_t>(background.Height());
    const int32_t screenWidth = static_cast<int32_t>(background.Width());
    int32_t firstRow = screenHeight - d.top - d.height;
    if (firstRow < 0) firstRow = 0;
    const int32_t endRow = screenHeight - d.top;
    const int32_t endColumn = d.left + d.width < screenWidth ? d.left + d.width : screenWidth;
    // -1 (no transparency) never equals a uint8_t index, so then every pixel is painted.
    const int32_t transparent = frame.TransparentIndex();
    if (background.DibHeader() && frame.DibHeader() && background.HasPalette() && frame.HasPalette() &&
        frame.Width() == d.width && frame.Height() == d.height) {
        // Without a bounds test a pixel: the rows and columns above lie
        // inside both pictures.
        for (int32_t y = firstRow; y < endRow; ++y)
            for (int32_t x = d.left; x < endColumn; ++x) {
                const uint8_t index = frame.RawPixelIndex(x - d.left, y - firstRow);
                if (index != transparent) background.RawSetPixelIndex(x, y, index);
            }
        return;
    }
    for (int32_t y = firstRow; y < endRow; ++y)
        for (int32_t x = d.left; x < endColumn; ++x) {
            const uint8_t index = frame.PixelIndex(x - d.left, y - firstRow);
            if (index != transparent) background.StorePixelIndex(x, y, index);
        }
}

// Checks the "GIF8" signature and reads the logical screen: width at byte 6, height at byte 8,
// packed flags at byte 10. When info.escape is -1, only the size is reported and no frames are
// read.
bool CkImageGIF::Decode(CkFile* file) {
    if (!file) return false;
    uint8_t raw[13];
    if (file->Read(raw, 1, sizeof raw) != sizeof raw || std::memcmp(raw, "GIF8", 4) != 0) return false;
    CkGifScreen screen{HostOrder16(CkLe16(raw + 6)), HostOrder16(CkLe16(raw + 8)), raw[10]};
    if (info.escape == -1) {
        header.biWidth = screen.width;
        header.biHeight = screen.height;
        info.format = CKIMAGE_FORMAT_GIF;
        return true;
    }

    // The screen is the picture every frame is painted on; beside it the
    // composition holds a copy for the next frame's disposal and the frame
    // itself (up to the screen's size). Refused from the header when these
    // could not be made or the picture not exported, before any frame is read.
    const uint32_t screenBits =
        (screen.packed & 0x80) ? static_cast<uint32_t>(BitsForTable(2 << (screen.packed & 7))) : 1u;
    // Each screen row is rounded up to 32-bit words: a width of 10 at 8 bits takes 3 words, or 12
    // bytes. The limit passed is twice the screen block, for the screen and its saved copy.
    const auto screenFits = [&] {
        const uint64_t screenBlock = ((uint64_t{screen.width} * screenBits + 31) / 32) * 4 * screen.height;
        return CheckDecodeSize(screen.width, screen.height, screenBits, 2 * screenBlock);
    };
    if (!screenFits()) return false;
    // The screen needs no data: what no frame paints is background (a
    // 10 x 10 frame on a 5000 x 5000 page is a legitimate 49-byte file), so
    // only the memory caps bound it. Each frame is bounded by its own data.

    auto global = std::make_unique<CkGifColorTable>();
    global->size = 2 << (screen.packed & 7);
    int trueColorCount = 0;
    if (screen.packed & 0x80)
        ReadTable(file, global->size, *global);
    else
        trueColorCount = 1;

    // A 0 x 0 screen takes its first frame's size there: that size is
    // refused as the header's would be, before any frame is read.
    const bool emptyScreen = screen.width == 0 && screen.height == 0;
    // CountFrames may replace a 0 x 0 screen with the first frame's size, which is why the screen
    // is checked again below.
    info.frameCount = CountFrames(file, screen);
    if (emptyScreen && !screenFits()) return false;
    if (info.frameIndex < 0 || info.frameIndex >= info.frameCount) return false;
    // A single frame never takes the 24-bit path.
    if (info.frameCount == 1) trueColorCount = 0;

    std::unique_ptr<CkImage> previous;
    std::unique_ptr<CkImage> trueColor;
    auto local = std::make_unique<CkGifColorTable>();
    int32_t firstTransparent = -1;
    uint8_t nextDisposal = 0;
    int frame = 0;
    bool prevZero = true;
    bool go = true;
    while (go) {
        uint8_t b;
        if (file->Read(&b, 1, 1) != 1) break;
        // A positive info.escape ends the decode with failure.
        if (info.escape > 0) return false;
        if (!prevZero && b != 0) continue;
        if (b == '!') {
            // A failed extension ends the frame loop.
            go = ReadExtension(file);
            continue;
        }
        if (b == ';') break;
        if (b != ',') {
            prevZero = b == 0;
            continue;
        }

        CkGifDescriptor d;
        if (!ReadDescriptor(file, d)) break;
        // Frames are skipped by the same rule as in CountFrames, so frame numbers agree with
        // info.frameCount.
        if (int{d.left} + d.width > screen.width || int{d.top} + d.height > screen.height) continue;
        // Only without a global table (a starting count of 1) can this reach 2. It does so when
        // the first frame differs from the screen in both width and height, which selects the
        // 24-bit path.
        if (frame == 0 && d.width != screen.width && d.height != screen.height) ++trueColorCount;
        const CkGifColorTable* table = global.get();
        if (d.packed & 0x80) {
            ReadTable(file, 2 << (d.packed & 7), *local);
            table = local.get();
        }
        const int bits = BitsForTable(table->size);
        // The same for the frame, from the data that follows it.
        const uint64_t framePixels = uint64_t{d.width} * d.height;
        if (!CkDataBacksPicture(framePixels, framePixels, CkLzwMostPixels(CkBytesLeft(file))))
            return FailDecode(kCkDataTooShort);

        // The background this frame is painted on.
        CkImage background;
        background.InheritSettings(*this);
        // Frame 0 gets a new screen filled with the control block's transparent index. Disposal 2
        // fills with the first frame's transparent index, and disposal 3 restores the saved copy.
        // Any other value keeps the current composite as it is.
        if (frame == 0) {
            // Without a screen picture the decode would answer an empty
            // picture: a failed Create fails the decode.
            if (!background.Create(screen.width, screen.height, static_cast<uint32_t>(bits),
                                   CKIMAGE_FORMAT_GIF))
                return FailDecode(background.LastError());
            firstTransparent = info.transparentIndex;
            background.FillPixels(control.transparentColorIndex);
            previous.reset(FullCopy(background));
        } else if (nextDisposal == 2) {
            background.CopyFrom(*this, false, false, false);
            // A firstTransparent of -1 becomes 255 through the cast.
            background.FillPixels(static_cast<uint8_t>(firstTransparent));
        } else if (nextDisposal == 3) {
            background.CopyFrom(*this, false, false, false);
            // The saved copy's bytes are used only when a picture of the same size could be made;
            // otherwise the background is left as copied.
            if (previous && previous->DibHeader() &&
                background.Create(previous->Width(), previous->Height(), previous->BitsPerPixel(),
                                  CKIMAGE_FORMAT_GIF) &&
                background.DibSize() == previous->DibSize())
                std::memcpy(background.DibHeader(), previous->DibHeader(), previous->DibSize());
        } else {
            background.CopyFrom(*this, true, true, true);
        }

        // A frame of zero width or height is empty: it paints nothing and
        // its lines are dropped. Any other failed Create fails the decode.
        if (!Create(d.width, d.height, static_cast<uint32_t>(bits), CKIMAGE_FORMAT_GIF) && d.width != 0 &&
            d.height != 0)
            return false;
        if (table->present) {
            // Entries beyond a small table are white when a transparent
            // index is in use, so that index never meets stale colours.
            uint8_t red[256], green[256], blue[256];
            std::memset(red, 255, sizeof red);
            std::memset(green, 255, sizeof green);
            std::memset(blue, 255, sizeof blue);
            for (int i = 0; i < table->size; ++i) {
                red[i] = table->rgb[3 * i];
                green[i] = table->rgb[3 * i + 1];
                blue[i] = table->rgb[3 * i + 2];
            }
            // When a transparent index is in use, all 256 entries are loaded, so the white padding
            // is included; otherwise only the table's own size is loaded.
            LoadPaletteChannels(info.transparentIndex >= 0 ? 256u : static_cast<uint32_t>(table->size), red,
                                green, blue);
        }

        int32_t cursor = static_cast<int32_t>(Height()) - 1;
        DecodeFrameData(file, d, &cursor);
        if (info.escape != 0) return false;

        // On the palette path, the frame is mixed onto the background, which receives the first
        // frame's transparency and this palette and then becomes this object's picture through
        // TakeOver. The next frame's background is copied from it.
        if (trueColorCount < 2) {
            background.RaiseDepth(static_cast<uint32_t>(bits));
            MixFrame(background, *this, d);
            background.StoreTransparentIndex(firstTransparent);
            if (PaletteEntries()) background.LoadPalette(PaletteEntries(), 256);
            TakeOver(background, false);
        } else {
            // On the 24-bit path, the requested frame is replaced by the last one, so every frame
            // is painted onto one 24-bit screen made on first use.
            info.frameIndex = info.frameCount - 1;
            if (!trueColor) {
                trueColor = std::make_unique<CkImage>();
                trueColor->InheritSettings(*this);
                if (!trueColor->Create(screen.width, screen.height, 24, CKIMAGE_FORMAT_GIF))
                    return FailDecode(trueColor->LastError());
            }
            const int32_t h = static_cast<int32_t>(Height());
            const int32_t w = static_cast<int32_t>(Width());
            // Each frame pixel is flipped into screen rows: with d.top 0, frame line y 0 lands on
            // screen row screen.height - 1, the top row.
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                    trueColor->StorePixelColor(d.left + x, screen.height - d.top - y - 1,
                                               PixelColor(x, h - 1 - y, true), false);
        }
        // The disposal comes from the last graphic control block and is applied to the next frame.
        nextDisposal = static_cast<uint8_t>((control.packedFields >> 2) & 7);

        // The first stored frame clears any earlier list but keeps the count just found.
        if (info.allFrames && !trueColor) {
            if (frame == 0) {
                const int32_t count = info.frameCount;
                FreeFrames();
                info.frameCount = count;
            }
            AppendFrame(FullCopy(*this));
        }
        // Only disposals 0 and 1 update the saved copy, so disposal 3 returns to the last such
        // frame.
        if (nextDisposal == 0 || nextDisposal == 1) previous.reset(FullCopy(*this));
        // The loop stops at the requested frame unless all frames are kept.
        if (frame == info.frameIndex && !info.allFrames) break;
        ++frame;
    }

    if (trueColor && trueColorCount >= 2) {
        // The 24-bit picture's transparent colour is the palette colour at the last transparent
        // index.
        if (control.packedFields & 1) {
            trueColor->StoreTransparentColor(
                CkColorWord(PaletteColor(static_cast<uint8_t>(info.transparentIndex))));
            trueColor->StoreTransparentIndex(0);
        }
        TakeOver(*trueColor, true);
    }
    // A damaged extension before any frame leaves no picture: that is a
    // failed decode, not an empty success.
    if (!dibBlock) return FailDecode("Corrupted GIF");
    return true;
}
