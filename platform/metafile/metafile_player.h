// The drawing half of the metafile stand-in: a device-context state (map
// mode, window and viewport, world transform, selected pen, brush and font,
// colours and modes, current position, path) and the drawing operations the
// record interpreters call, rasterised with cairo onto the output bitmap.
#pragma once

#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kfgdi::detail {

struct PointD {
    double x;
    double y;
};

// A device-independent bitmap decoded into a cairo surface (RGB, opaque).
struct Dib {
    cairo_surface_t* surface = nullptr;
    int width = 0;
    int height = 0;
    bool bottomUp = true;  // as stored: source rows count from the bottom
    ~Dib();
};

// Decodes a packed DIB (info header or core header, colour table, bits).
// `bits` may be null when the bits follow the header and table; `bitsSize`
// is then ignored. Null for anything malformed or unsupported.
std::shared_ptr<Dib> DecodeDib(const uint8_t* info, size_t infoSize, const uint8_t* bits,
                               size_t bitsSize);

struct Pen {
    uint32_t style = 0;   // PS_* with PS_GEOMETRIC and cap/join bits
    double width = 0;     // logical units; 0 = one device pixel
    uint32_t color = 0;
};

struct Brush {
    uint32_t style = 0;   // BS_*
    uint32_t color = 0xFFFFFF;
    uint32_t hatch = 0;
    std::shared_ptr<Dib> pattern;
};

struct Font {
    int32_t height = 0;
    int32_t escapement = 0;  // tenths of a degree
    int32_t weight = 400;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    uint8_t pitchAndFamily = 0;
    std::string face;
};

struct GdiObject {
    enum class Kind { Pen, Brush, Font, Other } kind = Kind::Other;
    Pen pen;
    Brush brush;
    Font font;
};

struct DcState {
    Pen pen;
    Brush brush;
    Font font;
    uint32_t textColor = 0;
    uint32_t bkColor = 0xFFFFFF;
    int bkMode = 2;         // 1 transparent, 2 opaque
    int polyFillMode = 1;   // 1 alternate, 2 winding
    uint32_t textAlign = 0;
    int mapMode = 1;
    double windowOrgX = 0, windowOrgY = 0, windowExtX = 1, windowExtY = 1;
    double viewportOrgX = 0, viewportOrgY = 0, viewportExtX = 1, viewportExtY = 1;
    cairo_matrix_t world{1, 0, 0, 1, 0, 0};
    PointD current{0, 0};  // logical
    bool clockwise = false;
};

enum class ArcKind { Arc, Pie, Chord, ArcTo };

class Player {
public:
    // `referenceToOutput` maps the reference device's pixels onto the
    // output bitmap; `objectSlots` is the size of the metafile's object table.
    Player(cairo_t* cr, const cairo_matrix_t& referenceToOutput, size_t objectSlots);
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    DcState& State() { return state; }
    bool InPath() const { return pathOpen; }

    void SaveDC();
    void RestoreDC(int32_t relative);

    // ---- objects ----------------------------------------------------------
    void StoreObject(uint32_t index, GdiObject object);  // explicit slot
    void StoreObjectFirstFree(GdiObject object);          // lowest free slot
    void SelectObject(uint32_t index);
    void SelectStockObject(uint32_t stock);
    void DeleteObject(uint32_t index);

    // ---- drawing, logical coordinates -------------------------------------
    void MoveTo(PointD p);
    void LineTo(PointD p);
    void Polyline(const std::vector<PointD>& points);
    void PolylineTo(const std::vector<PointD>& points);
    void PolyPolygon(const std::vector<PointD>& points, const std::vector<uint32_t>& counts,
                     bool closed);
    void PolyBezier(const std::vector<PointD>& points, bool fromCurrent);
    void Rectangle(double l, double t, double r, double b);
    void RoundRect(double l, double t, double r, double b, double cornerW, double cornerH);
    void Ellipse(double l, double t, double r, double b);
    void Arc(ArcKind kind, double l, double t, double r, double b, PointD start, PointD end);

    void BeginPath();
    void EndPath();
    void CloseFigure();
    void AbortPath();
    void DrawPath(bool fill, bool stroke);
    void ClipToPath();

    void IntersectClipRect(double l, double t, double r, double b);

    // Text at a logical reference point; `dx` (may be empty) holds logical
    // advances per character; `rect` (logical left, top, right, bottom; may
    // be null) is filled with the background colour first when `opaque`
    // and clips the text when `clipped`.
    void Text(PointD at, const std::vector<uint32_t>& codepoints, const std::vector<int32_t>& dx,
              const double* rect, bool opaque, bool clipped);

    // Blits: SRCCOPY of a DIB region and the pattern operations.
    void StretchDib(double xDest, double yDest, double wDest, double hDest, const Dib& dib,
                    double xSrc, double ySrc, double wSrc, double hSrc, uint32_t rop);
    void PatBlt(double x, double y, double w, double h, uint32_t rop);

    // Logical -> output pixels; false when degenerate or not finite.
    bool LogicalToOutput(cairo_matrix_t& m) const;

private:
    template <class Build>
    void Figure(Build build, bool fillable);
    bool SetFillSource();
    bool SetStrokeSource(const cairo_matrix_t& m);
    void FillRectDevice(double x, double y, double w, double h, uint32_t color);

    cairo_t* cr;
    cairo_matrix_t referenceToOutput;
    DcState state;
    std::vector<DcState> saved;
    std::vector<std::unique_ptr<GdiObject>> objects;
    bool pathOpen = false;
    cairo_path_t* path = nullptr;   // closed bracket, output coordinates
    size_t firstFree = 0;           // no free object slot below this one
};

}  // namespace kfgdi::detail
