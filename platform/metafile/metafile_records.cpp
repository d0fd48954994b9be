// Record interpreters of the metafile stand-in: Windows metafile records
// (16-bit parameters) and enhanced metafile records, each checked against
// its own size before any field is read; unknown records are skipped by
// their size.
#include "platform/metafile/metafile_records.h"

#include <cstring>
#include <vector>

namespace kfgdi::detail {

namespace {

// Little-endian read: byte 0 is the least significant, so bytes 0x34, 0x12 give 0x1234 whatever
// the host byte order is.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// The top byte is widened to uint32_t before its shift, so a top byte of 0x80 or more is not
// shifted into the sign bit of an int.
uint32_t Le32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// One record's parameter bytes with bounds-checked access.
class Fields {
public:
    // The view borrows the bytes and does not own them, so the record buffer must outlive it; n is
    // the bound that Has checks against.
    Fields(const uint8_t* data, size_t size) : p(data), n(size) {}
    // Offsets and lengths are 64-bit, so a record-supplied 32-bit count times 4 plus an offset
    // does not wrap; Has(8, 0xFFFFFFFFull * 4) is simply false.
    bool Has(uint64_t offset, uint64_t bytes) const { return offset + bytes <= n; }
    // A read past the end yields 0 instead of failing, so a case that checks the record's minimum
    // length once can read its fields freely.
    int16_t S16(size_t at) const { return Has(at, 2) ? static_cast<int16_t>(Le16(p + at)) : 0; }
    uint16_t U16(size_t at) const { return Has(at, 2) ? Le16(p + at) : 0; }
    int32_t S32(size_t at) const { return Has(at, 4) ? static_cast<int32_t>(Le32(p + at)) : 0; }
    uint32_t U32(size_t at) const { return Has(at, 4) ? Le32(p + at) : 0; }
    // The 32-bit pattern is copied into a float with memcpy rather than cast through a pointer; an
    // out-of-range read gives bits 0, which is 0.0f.
    float F32(size_t at) const {
        uint32_t bits = U32(at);
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    // At checks no bounds; each caller tests Has over the bytes it will touch first.
    const uint8_t* At(size_t at) const { return p + at; }
    size_t Size() const { return n; }

private:
    const uint8_t* p;
    size_t n;
};

// Height, escapement and weight are read at field indices 0, 2 and 4. The byte flags start five
// fields in: italic, underline and strike-out at +0..+2, pitch and family at +7, face at +8.
// Narrow at 0 gives flags at 10 and face at 18; wide at 12 gives flags at 32 and face at 40.
Font ReadLogFont(const Fields& f, size_t at, bool wide) {
    // LOGFONT with 16-bit (Windows metafile) or 32-bit fields.
    Font font;
    const size_t w = wide ? 4 : 2;
    auto field = [&](int i) { return wide ? f.S32(at + i * w) : f.S16(at + i * w); };
    font.height = field(0);
    font.escapement = field(2);
    font.weight = field(4);
    const size_t bytes = at + 5 * w;
    font.italic = f.Has(bytes, 1) && f.At(bytes)[0] != 0;
    font.underline = f.Has(bytes + 1, 1) && f.At(bytes + 1)[0] != 0;
    font.strikeOut = f.Has(bytes + 2, 1) && f.At(bytes + 2)[0] != 0;
    font.pitchAndFamily = f.Has(bytes + 7, 1) ? f.At(bytes + 7)[0] : 0;
    const size_t face = bytes + 8;
    // At most 32 face characters are read, 16-bit in wide form and 8-bit otherwise. Reading stops
    // at the first zero or at the record end, and any code of 0x80 or more is appended as '?'.
    for (size_t i = 0; i < 32; ++i) {
        uint32_t c = wide ? f.U16(face + 2 * i) : (f.Has(face + i, 1) ? f.At(face + i)[0] : 0);
        if (!c || (wide && !f.Has(face + 2 * i, 2)) || (!wide && !f.Has(face + i, 1))) break;
        font.face += static_cast<char>(c < 0x80 ? c : '?');
    }
    return font;
}

// ---- Windows metafiles --------------------------------------------------------

void PlayWmfRecord(Player& player, uint16_t function, const Fields& f) {
    // w(i) is the i-th signed 16-bit parameter word and has(n) requires n words. Fields starts
    // after the 6-byte record header, so w(0) is the first parameter.
    auto w = [&](size_t i) { return static_cast<double>(f.S16(2 * i)); };
    auto has = [&](size_t words) { return f.Has(0, 2 * words); };
    DcState& s = player.State();
    switch (function) {
    // Coordinate pairs in these records are stored y first, so w(1) is x and w(0) is y.
    case 0x020B:  // SetWindowOrg (y, x)
        if (has(2)) {
            s.windowOrgX = w(1);
            s.windowOrgY = w(0);
        }
        break;
    case 0x020C:  // SetWindowExt (y, x)
        if (has(2)) {
            s.windowExtX = w(1);
            s.windowExtY = w(0);
        }
        break;
    case 0x001E: player.SaveDC(); break;
    case 0x0127: if (has(1)) player.RestoreDC(f.S16(0)); break;
    // The colour spans two words read as one 32-bit value with its top byte masked off, so
    // 0x02FF0000 becomes 0xFF0000.
    case 0x0201: if (has(2)) s.bkColor = f.U32(0) & 0xFFFFFF; break;
    case 0x0209: if (has(2)) s.textColor = f.U32(0) & 0xFFFFFF; break;
    case 0x0102: if (has(1)) s.bkMode = f.U16(0); break;
    case 0x0106: if (has(1)) s.polyFillMode = f.U16(0); break;
    case 0x012E: if (has(1)) s.textAlign = f.U16(0); break;
    case 0x012D: if (has(1)) player.SelectObject(f.U16(0)); break;
    case 0x01F0: if (has(1)) player.DeleteObject(f.U16(0)); break;
    // The style is word 0, the width is taken from word 1, and the colour from bytes 6..9, so word
    // 2 is skipped. A record shorter than 5 words still stores a default-constructed pen.
    case 0x02FA: {  // CreatePenIndirect: style, width (x, y), colour
        GdiObject o;
        o.kind = GdiObject::Kind::Pen;
        if (has(5)) o.pen = Pen{f.U16(0), static_cast<double>(f.S16(2)), f.U32(6) & 0xFFFFFF};
        player.StoreObjectFirstFree(std::move(o));
        break;
    }
    case 0x02FC: {  // CreateBrushIndirect: style, colour, hatch
        GdiObject o;
        o.kind = GdiObject::Kind::Brush;
        // Style is word 0, colour bytes 2..5 and hatch word 3. A short record still stores a
        // default brush.
        if (has(4)) o.brush = Brush{f.U16(0), f.U32(2) & 0xFFFFFF, f.U16(6), nullptr};
        player.StoreObjectFirstFree(std::move(o));
        break;
    }
    case 0x02FB: {  // CreateFontIndirect
        GdiObject o;
        o.kind = GdiObject::Kind::Font;
        o.font = ReadLogFont(f, 0, false);
        player.StoreObjectFirstFree(std::move(o));
        break;
    }
    // The DIB starts at byte 4, after the style and usage words, and the brush gets the fixed
    // style value 5. A record of 4 bytes or less stores the brush with a null pattern.
    case 0x0142: {  // DibCreatePatternBrush: style, usage, packed DIB
        GdiObject o;
        o.kind = GdiObject::Kind::Brush;
        o.brush = Brush{5, 0, 0, f.Size() > 4 ? DecodeDib(f.At(4), f.Size() - 4, nullptr, 0) : nullptr};
        player.StoreObjectFirstFree(std::move(o));
        break;
    }
    // These objects are not interpreted, and an empty GdiObject is stored in their place.
    case 0x00F7:  // CreatePalette
    case 0x01F9:  // CreatePatternBrush
    case 0x06FF:  // CreateRegion
        player.StoreObjectFirstFree(GdiObject{});
        break;
    case 0x0214: if (has(2)) player.MoveTo({w(1), w(0)}); break;
    case 0x0213: if (has(2)) player.LineTo({w(1), w(0)}); break;
    case 0x0325:    // Polyline
    case 0x0324: {  // Polygon
        if (!has(1)) break;
        // The count is signed, so zero or negative counts drop the record. Points follow at byte 2
        // as x,y word pairs of 4 bytes each: a count of 3 needs bytes 2..13. Unlike the coordinate
        // records, x comes first here.
        const int16_t count = f.S16(0);
        if (count <= 0 || !f.Has(2, uint64_t(count) * 4)) break;
        std::vector<PointD> pts(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) pts[i] = {w(1 + 2 * i), w(2 + 2 * i)};
        if (function == 0x0325)
            player.Polyline(pts);
        else
            player.PolyPolygon(pts, {static_cast<uint32_t>(count)}, true);
        break;
    }
    case 0x0538: {  // PolyPolygon: polygons, counts, points
        if (!has(1)) break;
        // The polygon count and each entry are 16-bit, so total is at most 65535 × 65535 and fits
        // 64 bits. For 2 polygons of 3 and 4 points, base is 6, total is 7, and 28 point bytes
        // must follow.
        const uint16_t polys = f.U16(0);
        if (!f.Has(2, uint64_t(polys) * 2)) break;
        std::vector<uint32_t> counts(polys);
        uint64_t total = 0;
        for (uint16_t i = 0; i < polys; ++i) total += counts[i] = f.U16(2 + 2 * i);
        const size_t base = 2 + size_t{polys} * 2;
        if (!f.Has(base, total * 4)) break;
        std::vector<PointD> pts(total);
        for (uint64_t i = 0; i < total; ++i)
            pts[i] = {static_cast<double>(f.S16(base + 4 * i)), static_cast<double>(f.S16(base + 4 * i + 2))};
        player.PolyPolygon(pts, counts, true);
        break;
    }
    // The corners are stored in reverse, so w(3) down to w(0) hands the player left, top, right,
    // bottom.
    case 0x041B:  // Rectangle (bottom, right, top, left)
        if (has(4)) player.Rectangle(w(3), w(2), w(1), w(0));
        break;
    case 0x0418:  // Ellipse
        if (has(4)) player.Ellipse(w(3), w(2), w(1), w(0));
        break;
    case 0x061C:  // RoundRect (height, width, bottom, right, top, left)
        // Same reversal with the corner height and width stored first: the player gets left, top,
        // right, bottom, then width w(1) and height w(0).
        if (has(6)) player.RoundRect(w(5), w(4), w(3), w(2), w(1), w(0));
        break;
    case 0x0817:    // Arc
    case 0x081A:    // Pie
    case 0x0830: {  // Chord: yEnd, xEnd, yStart, xStart, bottom, right, top, left
        if (!has(8)) break;
        const ArcKind kind = function == 0x0817   ? ArcKind::Arc
                             : function == 0x081A ? ArcKind::Pie
                                                  : ArcKind::Chord;
        // The bounding box is w(7)..w(4) as left, top, right, bottom. The start point is (w(3),
        // w(2)) and the end point is (w(1), w(0)).
        player.Arc(kind, w(7), w(6), w(5), w(4), {w(3), w(2)}, {w(1), w(0)});
        break;
    }
    case 0x0521: {  // TextOut: count, string (even length), y, x
        if (!has(1)) break;
        const int16_t count = f.S16(0);
        if (count <= 0) break;
        // The string is padded to an even byte count, and y and x follow it. A count of 5 pads to
        // 6, so y is at byte 8 and x at byte 10. Each byte is widened to a uint32_t character with
        // no code-page conversion.
        const size_t padded = (static_cast<size_t>(count) + 1) & ~size_t{1};
        if (!f.Has(2, padded + 4)) break;
        std::vector<uint32_t> text(f.At(2), f.At(2) + count);
        const size_t after = 2 + padded;
        player.Text({static_cast<double>(f.S16(after + 2)), static_cast<double>(f.S16(after))}, text,
                    {}, nullptr, false, false);
        break;
    }
    case 0x0A32: {  // ExtTextOut: y, x, count, options, [rect], string, [dx]
        if (!has(4)) break;
        // ExtTextOut stores y and x first, before the count, while TextOut puts them after the
        // string.
        const double y = w(0), x = w(1);
        const int16_t count = f.S16(4);
        const uint16_t options = f.U16(6);
        size_t at = 8;
        double rect[4];
        // Option bits 2 and 4 each mean a rectangle of four 16-bit values comes before the string.
        // A record that flags one but lacks its 8 bytes is dropped.
        const bool hasRect = (options & 6) != 0;
        if (hasRect) {
            if (!f.Has(at, 8)) break;
            for (int i = 0; i < 4; ++i) rect[i] = f.S16(at + 2 * i);
            at += 8;
        }
        std::vector<uint32_t> text;
        std::vector<int32_t> dx;
        // Text and advances are optional: a short record plays with empty text or with no dx.
        // Advances start at the even-padded end of the string, so a count of 3 puts dxAt at at + 4
        // and needs 6 bytes there.
        if (count > 0 && f.Has(at, static_cast<uint64_t>(count))) {
            text.assign(f.At(at), f.At(at) + count);
            const size_t dxAt = at + ((static_cast<size_t>(count) + 1) & ~size_t{1});
            if (f.Has(dxAt, uint64_t(count) * 2))
                for (int i = 0; i < count; ++i) dx.push_back(f.S16(dxAt + 2 * i));
        }
        player.Text({x, y}, text, dx, hasRect ? rect : nullptr, (options & 2) != 0,
                    (options & 4) != 0);
        break;
    }
    case 0x041D:  // PatBlt: rop (2 words), height, width, y, x
        // The rop takes the first two words as one 32-bit value. The player gets x w(5), y w(4),
        // width w(3) and height w(2).
        if (has(6)) player.PatBlt(w(5), w(4), w(3), w(2), f.U32(0));
        break;
    case 0x0F43: {  // StretchDIBits: rop, usage, srcH, srcW, ySrc, xSrc, destH, destW, yDest, xDest, DIB
        if (!has(11)) break;
        // The packed DIB begins after the 11 parameter words at byte 22; has(11) guarantees Size()
        // - 22 does not underflow.
        auto dib = DecodeDib(f.At(22), f.Size() - 22, nullptr, 0);
        if (!dib) break;
        double ySrc = w(5);
        const double hSrc = w(3);
        // For a bottom-up bitmap, the source y is mirrored inside the bitmap height: height 100,
        // ySrc 10 and hSrc 20 give 100 − 10 − 20 = 70.
        if (dib->bottomUp) ySrc = dib->height - ySrc - hSrc;
        // The player takes destination x, y, width and height, then the bitmap, then source x, y,
        // width and height, then the rop.
        player.StretchDib(w(10), w(9), w(8), w(7), *dib, w(6), ySrc, w(4), hSrc, f.U32(0));
        break;
    }
    case 0x0B41:    // DibStretchBlt: rop, srcH, srcW, ySrc, xSrc, destH, destW, yDest, xDest, DIB
    case 0x0940: {  // DibBitBlt: rop, ySrc, xSrc, height, width, yDest, xDest, DIB
        const bool stretch = function == 0x0B41;
        const size_t words = stretch ? 10 : 8;
        if (!has(words)) break;
        const uint32_t rop = f.U32(0);
        // A record with at most one word beyond its parameters carries no bitmap. Its destination
        // fields then sit one word later, which is why the pattern path reads indices one higher
        // than the bitmap path.
        if (f.Size() <= words * 2 + 2) {  // no bitmap: a pattern operation
            if (stretch)
                player.PatBlt(w(10), w(9), w(8), w(7), rop);
            else
                player.PatBlt(w(8), w(7), w(6), w(5), rop);
            break;
        }
        // With a bitmap present, the packed DIB starts right after the parameter words, at byte 20
        // for stretch and byte 16 otherwise.
        auto dib = DecodeDib(f.At(words * 2), f.Size() - words * 2, nullptr, 0);
        if (!dib) break;
        if (stretch)
            player.StretchDib(w(9), w(8), w(7), w(6), *dib, w(5), w(4), w(3), w(2), rop);
        else
            player.StretchDib(w(7), w(6), w(5), w(4), *dib, w(3), w(2), w(5), w(4), rop);
        break;
    }
    case 0x0416:  // IntersectClipRect (bottom, right, top, left)
        if (has(4)) player.IntersectClipRect(w(3), w(2), w(1), w(0));
        break;
    default: break;  // viewport and map-mode records belong to the picture description
    }
}

// ---- enhanced metafiles ----------------------------------------------------------

std::vector<PointD> ReadPoints(const Fields& f, size_t at, uint64_t count, bool shortPoints) {
    // Points are pairs of signed 16-bit values (4 bytes each) or signed 32-bit values (8 bytes
    // each). If the whole array does not fit, the result is empty, and callers drop the record.
    // For example, 3 short points at 28 need bytes 28..39.
    const uint64_t size = shortPoints ? 4 : 8;
    if (!f.Has(at, count * size)) return {};
    std::vector<PointD> pts(count);
    for (uint64_t i = 0; i < count; ++i) {
        if (shortPoints)
            pts[i] = {static_cast<double>(f.S16(at + 4 * i)), static_cast<double>(f.S16(at + 4 * i + 2))};
        else
            pts[i] = {static_cast<double>(f.S32(at + 8 * i)), static_cast<double>(f.S32(at + 8 * i + 4))};
    }
    return pts;
}

cairo_matrix_t ReadXform(const Fields& f, size_t at) {
    cairo_matrix_t m;
    // Six 32-bit floats are mapped in order onto cairo's xx, yx, xy, yy, x0, y0.
    cairo_matrix_init(&m, f.F32(at), f.F32(at + 4), f.F32(at + 8), f.F32(at + 12), f.F32(at + 16),
                      f.F32(at + 20));
    return m;
}

bool XformFinite(const cairo_matrix_t& m) {
    // v == v is false only for NaN. Magnitudes beyond 1e30, infinities included, are rejected too,
    // and callers then leave the world transform as it was.
    for (double v : {m.xx, m.yx, m.xy, m.yy, m.x0, m.y0})
        if (!(v == v) || v > 1e30 || v < -1e30) return false;
    return true;
}

// Decodes the DIB a record carries at (offBmi, cbBmi, offBits, cbBits).
std::shared_ptr<Dib> RecordDib(const Fields& f, uint32_t offBmi, uint32_t cbBmi, uint32_t offBits,
                               uint32_t cbBits) {
    // Offsets count from the record start, and a zero header size means no bitmap. Both the header
    // and the bits range must lie inside the record.
    if (!cbBmi || !f.Has(offBmi, cbBmi) || !f.Has(offBits, cbBits)) return nullptr;
    return DecodeDib(f.At(offBmi), cbBmi, f.At(offBits), cbBits);
}

void PlayEmfRecord(Player& player, uint32_t type, const Fields& f) {
    // Offsets below count from the record's start (type and size included).
    DcState& s = player.State();
    // i32 reads a signed 32-bit field as a double; has(n) requires the record to be at least n
    // bytes long, header included.
    auto i32 = [&](size_t at) { return static_cast<double>(f.S32(at)); };
    auto has = [&](size_t bytes) { return f.Has(0, bytes); };
    switch (type) {
    // Unlike the WMF records, the pairs here are stored x at offset 8, then y at 12.
    case 9:  if (has(16)) { s.windowExtX = i32(8); s.windowExtY = i32(12); } break;
    case 10: if (has(16)) { s.windowOrgX = i32(8); s.windowOrgY = i32(12); } break;
    case 11: if (has(16)) { s.viewportExtX = i32(8); s.viewportExtY = i32(12); } break;
    case 12: if (has(16)) { s.viewportOrgX = i32(8); s.viewportOrgY = i32(12); } break;
    case 17: if (has(12)) s.mapMode = f.S32(8); break;
    case 18: if (has(12)) s.bkMode = f.S32(8); break;
    case 19: if (has(12)) s.polyFillMode = f.S32(8); break;
    case 22: if (has(12)) s.textAlign = f.U32(8); break;
    // Only the low 24 colour bits are kept, so 0x01FF8000 becomes 0xFF8000.
    case 24: if (has(12)) s.textColor = f.U32(8) & 0xFFFFFF; break;
    case 25: if (has(12)) s.bkColor = f.U32(8) & 0xFFFFFF; break;
    case 57: if (has(12)) s.clockwise = f.U32(8) == 2; break;  // SetArcDirection
    case 33: player.SaveDC(); break;
    case 34: if (has(12)) player.RestoreDC(f.S32(8)); break;
    case 35:  // SetWorldTransform
        if (has(32)) {
            cairo_matrix_t m = ReadXform(f, 8);
            // A non-finite transform is ignored, and the previous one stays in force.
            if (XformFinite(m)) s.world = m;
        }
        break;
    case 36:  // ModifyWorldTransform: xform, mode
        if (has(36)) {
            cairo_matrix_t m = ReadXform(f, 8);
            if (!XformFinite(m)) break;
            // cairo_matrix_multiply(r, a, b) applies a and then b, so mode 2 puts m before the
            // current world and mode 3 after it. Mode 1 ignores m but still needs it to be finite
            // to get here; unknown modes change nothing.
            switch (f.U32(32)) {
            case 1: cairo_matrix_init_identity(&s.world); break;
            case 2: cairo_matrix_multiply(&s.world, &m, &s.world); break;  // left: m first
            case 3: cairo_matrix_multiply(&s.world, &s.world, &m); break;
            case 4: s.world = m; break;
            default: break;
            }
        }
        break;
    case 37:  // SelectObject
        if (has(12)) {
            const uint32_t index = f.U32(8);
            // With the high bit set, the other 31 bits name a stock object, so 0x80000004 selects
            // stock object 4. Otherwise the value is a handle-table index.
            if (index & 0x80000000u)
                player.SelectStockObject(index & 0x7FFFFFFFu);
            else
                player.SelectObject(index);
        }
        break;
    case 40: if (has(12)) player.DeleteObject(f.U32(8)); break;
    case 38:  // CreatePen: index, style, width (x, y), colour
        if (has(28)) {
            GdiObject o;
            o.kind = GdiObject::Kind::Pen;
            // The style is at 12, the width x at 16 (the y at 20 is unused) and the colour at 24.
            // The object is stored at the index the record itself gives at offset 8.
            o.pen = Pen{f.U32(12), i32(16), f.U32(24) & 0xFFFFFF};
            player.StoreObject(f.U32(8), std::move(o));
        }
        break;
    case 95:  // ExtCreatePen: index, offBmi, cbBmi, offBits, cbBits, style, width, brush style, colour
        if (has(44)) {
            GdiObject o;
            o.kind = GdiObject::Kind::Pen;
            const uint32_t style = f.U32(28);
            // The width is taken only when style bit 0x10000 is set, and is otherwise 0. A brush
            // style of 1 at offset 36 replaces the low four style bits with 5, so 0x10000 becomes
            // 0x10005.
            o.pen = Pen{style, (style & 0x10000) ? i32(32) : 0.0, f.U32(40) & 0xFFFFFF};
            if (f.U32(36) == 1) o.pen.style = (style & ~0xFu) | 5;  // null brush: no line
            player.StoreObject(f.U32(8), std::move(o));
        }
        break;
    case 39:  // CreateBrushIndirect: index, style, colour, hatch
        if (has(24)) {
            GdiObject o;
            o.kind = GdiObject::Kind::Brush;
            o.brush = Brush{f.U32(12), f.U32(16) & 0xFFFFFF, f.U32(20), nullptr};
            player.StoreObject(f.U32(8), std::move(o));
        }
        break;
    case 93:    // CreateMonoBrush
    case 94: {  // CreateDibPatternBrushPt: index, usage, offBmi, cbBmi, offBits, cbBits
        if (!has(32)) break;
        GdiObject o;
        o.kind = GdiObject::Kind::Brush;
        // Both records give the fixed brush style 5 and pass their bitmap through RecordDib. An
        // unusable bitmap leaves a null pattern, but the brush is still stored.
        o.brush = Brush{5, 0, 0, RecordDib(f, f.U32(16), f.U32(20), f.U32(24), f.U32(28))};
        player.StoreObject(f.U32(8), std::move(o));
        break;
    }
    case 82:  // ExtCreateFontIndirectW: index, LOGFONTW
        // The 28 bytes past the index cover the five 4-byte fields and the eight flag bytes; the
        // face name is read only as far as the record goes.
        if (has(12 + 28)) {
            GdiObject o;
            o.kind = GdiObject::Kind::Font;
            o.font = ReadLogFont(f, 12, true);
            player.StoreObject(f.U32(8), std::move(o));
        }
        break;
    case 49:  // CreatePalette
        if (has(12)) player.StoreObject(f.U32(8), GdiObject{});
        break;
    case 27: if (has(16)) player.MoveTo({i32(8), i32(12)}); break;
    case 54: if (has(16)) player.LineTo({i32(8), i32(12)}); break;
    case 2: case 3: case 4: case 5: case 6:          // 32-bit points: bounds, count, points
    case 85: case 86: case 87: case 88: case 89: {   // 16-bit points
        if (!has(28)) break;
        // Types 85..89 map onto 2..6 by subtracting 83, so 87 plays as a polyline like 4. The
        // count sits at 24, after the bounds at 8..23, and the points start at 28.
        const bool shortPoints = type >= 85;
        std::vector<PointD> pts = ReadPoints(f, 28, f.U32(24), shortPoints);
        if (pts.empty()) break;
        switch (shortPoints ? type - 83 : type) {
        case 2: player.PolyBezier(pts, false); break;
        case 3: player.PolyPolygon(pts, {static_cast<uint32_t>(pts.size())}, true); break;
        case 4: player.Polyline(pts); break;
        case 5: player.PolyBezier(pts, true); break;
        case 6: player.PolylineTo(pts); break;
        default: break;
        }
        break;
    }
    case 7: case 8: case 90: case 91: {  // PolyPolyline, PolyPolygon: bounds, polys, total, counts, points
        if (!has(32)) break;
        // The polygon count is at 24, the total at 28, the counts from 32, and then the points.
        // The record is dropped unless the counts add up to total and every point fits. For 2
        // polygons of 3 and 4 points with 32-bit points, the points start at 40 and need 56 bytes.
        const uint32_t polys = f.U32(24), total = f.U32(28);
        if (!f.Has(32, uint64_t(polys) * 4)) break;
        std::vector<uint32_t> counts(polys);
        uint64_t sum = 0;
        for (uint32_t i = 0; i < polys; ++i) sum += counts[i] = f.U32(32 + 4 * i);
        if (sum != total) break;
        std::vector<PointD> pts = ReadPoints(f, 32 + size_t{polys} * 4, total, type >= 90);
        if (pts.size() != total || !total) break;
        // Types 8 and 91 pass true and types 7 and 90 pass false; both sets share the parsing
        // above.
        player.PolyPolygon(pts, counts, type == 8 || type == 91);
        break;
    }
    // The box is left, top, right, bottom at offsets 8, 12, 16 and 20; RoundRect adds the corner
    // width and height at 24 and 28.
    case 43: if (has(24)) player.Rectangle(i32(8), i32(12), i32(16), i32(20)); break;
    case 42: if (has(24)) player.Ellipse(i32(8), i32(12), i32(16), i32(20)); break;
    case 44:
        if (has(32)) player.RoundRect(i32(8), i32(12), i32(16), i32(20), i32(24), i32(28));
        break;
    case 45: case 46: case 47: case 55: {  // Arc, Chord, Pie, ArcTo: box, start, end
        if (!has(40)) break;
        const ArcKind kind = type == 45 ? ArcKind::Arc
                             : type == 46 ? ArcKind::Chord
                             : type == 47 ? ArcKind::Pie
                                          : ArcKind::ArcTo;
        // The box is at 8..20, the start point at 24/28 and the end point at 32/36.
        player.Arc(kind, i32(8), i32(12), i32(16), i32(20), {i32(24), i32(28)}, {i32(32), i32(36)});
        break;
    }
    case 59: player.BeginPath(); break;
    case 60: player.EndPath(); break;
    case 61: player.CloseFigure(); break;
    case 62: player.DrawPath(true, false); break;
    case 63: player.DrawPath(true, true); break;
    case 64: player.DrawPath(false, true); break;
    case 68: player.AbortPath(); break;
    case 67: player.ClipToPath(); break;  // SelectClipPath (intersecting)
    case 30: if (has(24)) player.IntersectClipRect(i32(8), i32(12), i32(16), i32(20)); break;
    case 83: case 84: {  // ExtTextOutA/W: bounds, mode, scales, reference, chars, offString, options, rect, offDx
        if (!has(76)) break;
        // The reference point is at 36/40. The count is at 44, the string offset (from the record
        // start) at 48, the options at 52, the rectangle at 56..68 and the advances offset at 72.
        const PointD at{i32(36), i32(40)};
        const uint32_t chars = f.U32(44), offString = f.U32(48), options = f.U32(52);
        const uint32_t offDx = f.U32(72);
        const bool wide = type == 84;
        std::vector<uint32_t> text;
        if (chars && f.Has(offString, uint64_t(chars) * (wide ? 2 : 1))) {
            text.reserve(chars);
            for (uint32_t i = 0; i < chars; ++i) {
                if (!wide) {
                    // Narrow text is widened byte by byte, with no code-page conversion.
                    text.push_back(f.At(offString)[i]);
                    continue;
                }
                uint32_t c = f.U16(offString + 2 * i);
                // A high surrogate followed by a low one is combined: 0xD83D then 0xDE00 gives
                // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high surrogate with no valid partner
                // is passed through unchanged.
                if (c >= 0xD800 && c < 0xDC00 && i + 1 < chars) {
                    const uint32_t low = f.U16(offString + 2 * (i + 1));
                    if (low >= 0xDC00 && low < 0xE000) {
                        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                        text.push_back(c);
                        // The zero placeholder keeps text the same length as chars, so advance i
                        // still lines up with text entry i.
                        text.push_back(0);  // keeps the advances aligned
                        ++i;
                        continue;
                    }
                }
                text.push_back(c);
            }
        }
        std::vector<int32_t> dx;
        // Advances are read only when all chars entries fit, one per 16-bit unit, matching the
        // placeholders above.
        if (offDx && !text.empty() && f.Has(offDx, uint64_t(chars) * 4))
            for (uint32_t i = 0; i < chars; ++i) dx.push_back(f.S32(offDx + 4 * i));
        // The rectangle is always passed here, and option bits 2 and 4 go along as separate flags.
        double rect[4] = {i32(56), i32(60), i32(64), i32(68)};
        player.Text(at, text, dx, rect, (options & 2) != 0, (options & 4) != 0);
        break;
    }
    case 81: {  // StretchDIBits
        if (!has(80)) break;
        // The bitmap header and bits offsets and sizes are at 48..60. Destination x and y are at
        // 24 and 28, the source rectangle at 32..44, the rop at 68 and the destination size at 72
        // and 76.
        auto dib = RecordDib(f, f.U32(48), f.U32(52), f.U32(56), f.U32(60));
        if (!dib) break;
        double ySrc = i32(36);
        const double hSrc = i32(44);
        if (dib->bottomUp) ySrc = dib->height - ySrc - hSrc;
        player.StretchDib(i32(24), i32(28), i32(72), i32(76), *dib, i32(32), ySrc, i32(40), hSrc,
                          f.U32(68));
        break;
    }
    case 76: case 77: {  // BitBlt, StretchBlt
        if (!has(100)) break;
        const double xDest = i32(24), yDest = i32(28), cxDest = i32(32), cyDest = i32(36);
        const uint32_t rop = f.U32(40);
        const uint32_t cbBmi = f.U32(88);
        // A zero bitmap header size means the record has no source, so it plays as a pattern fill
        // over the destination rectangle.
        if (!cbBmi) {
            player.PatBlt(xDest, yDest, cxDest, cyDest, rop);
            break;
        }
        auto dib = RecordDib(f, f.U32(84), cbBmi, f.U32(92), f.U32(96));
        if (!dib) break;
        double cxSrc = cxDest, cySrc = cyDest;
        // Only the stretching record carries a source size, at 100 and 104, so it needs 108 bytes.
        // The other record reuses the destination size.
        if (type == 77) {
            if (!has(108)) break;
            cxSrc = i32(100);
            cySrc = i32(104);
        }
        player.StretchDib(xDest, yDest, cxDest, cyDest, *dib, i32(44), i32(48), cxSrc, cySrc, rop);
        break;
    }
    default: break;
    }
}

}  // namespace

// The header length in 16-bit words sits at byte 2, and records follow it. Each record has a
// 32-bit size in words, a 16-bit function and then parameters: a size of 5 gives 10 bytes and 4
// parameter bytes. Play stops at a size under 6 bytes, one running past the data, or function 0.
void PlayWindowsMetafile(Player& player, const uint8_t* data, size_t size) {
    if (size < 18) return;
    size_t at = size_t{Le16(data + 2)} * 2;  // header size in words
    while (at + 6 <= size) {
        // The word count is doubled in 64 bits, so a size near 2^32 does not wrap.
        const uint64_t bytes = uint64_t{Le32(data + at)} * 2;
        const uint16_t function = Le16(data + at + 4);
        if (bytes < 6 || bytes > size - at || function == 0) break;
        PlayWmfRecord(player, function, Fields(data + at + 6, static_cast<size_t>(bytes - 6)));
        at += static_cast<size_t>(bytes);
    }
}

// Each record starts with a 32-bit type and a 32-bit byte size. The whole record, header included,
// goes to PlayEmfRecord, so its offsets count from the record start. Play stops at a size under 8,
// one not a multiple of 4, one past the end, or type 14.
void PlayEnhancedMetafile(Player& player, const uint8_t* data, size_t size) {
    size_t at = 0;
    while (at + 8 <= size) {
        const uint32_t type = Le32(data + at);
        const uint32_t bytes = Le32(data + at + 4);
        if (bytes < 8 || bytes % 4 != 0 || bytes > size - at || type == 14) break;
        PlayEmfRecord(player, type, Fields(data + at, bytes));
        at += bytes;
    }
}

}  // namespace kfgdi::detail
