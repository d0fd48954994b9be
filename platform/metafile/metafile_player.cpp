// Drawing operations of the metafile stand-in on cairo. Coordinates go
// logical -> world transform -> page (window/viewport) -> reference device
// -> output bitmap. Shapes are rasterised without antialiasing, as the
// platform's own graphics do, with pixel centres at half coordinates.
#include "platform/metafile/metafile_player.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "platform/utf8.h"

namespace kfgdi::detail {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Figures reaching beyond this many output pixels are not drawn: they are
// far outside any bitmap we make, and cairo's fixed-point coordinates would
// not hold them.
constexpr double kMaxCoordinate = 1e7;
// The fixed mapping modes turn their units into pixels at this density. In hundredths of a
// millimetre, one unit is 96 / 2540 pixels.
constexpr double kReferenceDpi = 96.0;
// Further SaveDC calls are ignored, which bounds the memory that deep nesting can take.
constexpr size_t kMaxSavedStates = 4096;

constexpr uint32_t PS_NULL = 5;
constexpr uint32_t PS_STYLE_MASK = 0xF;
constexpr uint32_t PS_ENDCAP_MASK = 0xF00;
constexpr uint32_t PS_JOIN_MASK = 0xF000;
constexpr uint32_t BS_SOLID = 0, BS_NULL = 1, BS_HATCHED = 2;

// Rejects NaN, infinities and any coordinate beyond kMaxCoordinate, so one test covers both
// invalid values and overflow.
bool Finite(double v) { return std::isfinite(v) && std::fabs(v) < kMaxCoordinate; }

// Requires finite entries no larger than 1e12 and a non-zero determinant, so the matrix can be
// inverted. cairo_set_matrix with a non-invertible matrix puts the context into an error state.
bool MatrixUsable(const cairo_matrix_t& m) {
    const double det = m.xx * m.yy - m.xy * m.yx;
    for (double v : {m.xx, m.yx, m.xy, m.yy, m.x0, m.y0})
        if (!std::isfinite(v) || std::fabs(v) > 1e12) return false;
    return std::isfinite(det) && std::fabs(det) > 1e-18;
}

// The colour is 0x00BBGGRR: red in the low byte, blue in the third.
void SetColor(cairo_t* cr, uint32_t color) {
    cairo_set_source_rgb(cr, (color & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0,
                         ((color >> 16) & 0xFF) / 255.0);
}

PointD Apply(const cairo_matrix_t& m, PointD p) {
    double x = p.x, y = p.y;
    cairo_matrix_transform_point(&m, &x, &y);
    return {x, y};
}

// Keeps the path under construction across an operation that needs the
// context's path for itself.
class PathGuard {
public:
    // Copies the path under construction, then clears it so the guarded operation starts empty.
    // The destructor clears whatever it left and appends the copy again.
    explicit PathGuard(cairo_t* context) : cr(context), kept(cairo_copy_path(context)) {
        cairo_new_path(cr);
    }
    ~PathGuard() {
        cairo_new_path(cr);
        if (kept) {
            // A copy that cairo could not make is dropped rather than appended.
            if (kept->status == CAIRO_STATUS_SUCCESS) cairo_append_path(cr, kept);
            cairo_path_destroy(kept);
        }
    }
    PathGuard(const PathGuard&) = delete;
    PathGuard& operator=(const PathGuard&) = delete;

private:
    cairo_t* cr;
    cairo_path_t* kept;
};

// The box of a rectangle-like figure, either in output pixels (when the
// transform keeps axes: then the right and bottom edges are excluded and
// the pen runs through pixel centres) or in logical units under `matrix`.
struct BoxSpace {
    // Identity when the box is already in output pixels. Otherwise it is the logical-to-output
    // matrix to set while the box is drawn.
    cairo_matrix_t matrix;
    double x0, y0, x1, y1;
    bool ok;
};

// For an axis-keeping transform the box is resolved to output pixels. Logical 0..10 under scale 2
// gives 0..20. For a stroke this narrows to 0.5..19.5, so a one-pixel pen covers columns 0 through
// 19 and leaves column 20 out.
BoxSpace MakeBox(const cairo_matrix_t& m, double l, double t, double r, double b, bool stroke) {
    BoxSpace box{};
    if (l > r) std::swap(l, r);
    if (t > b) std::swap(t, b);
    if (m.xy == 0 && m.yx == 0) {
        cairo_matrix_init_identity(&box.matrix);
        PointD p0 = Apply(m, {l, t}), p1 = Apply(m, {r, b});
        box.x0 = std::fmin(p0.x, p1.x);
        box.x1 = std::fmax(p0.x, p1.x);
        box.y0 = std::fmin(p0.y, p1.y);
        box.y1 = std::fmax(p0.y, p1.y);
        if (stroke) {
            box.x0 += 0.5;
            box.y0 += 0.5;
            box.x1 -= 0.5;
            box.y1 -= 0.5;
        }
    } else {
        box.matrix = m;
        box.x0 = l;
        box.y0 = t;
        box.x1 = r;
        box.y1 = b;
        PointD p0 = Apply(m, {l, t}), p1 = Apply(m, {r, b});
        // A rotated or skewed box stays logical. Only the output images of its corners are
        // checked, and a failure returns the box with ok still false.
        if (!Finite(p0.x) || !Finite(p0.y) || !Finite(p1.x) || !Finite(p1.y)) return box;
    }
    box.ok = Finite(box.x0) && Finite(box.y0) && Finite(box.x1) && Finite(box.y1);
    return box;
}

// Adds an elliptic arc of the box's inscribed ellipse to the path, from
// angle a0 to a1, under the box's matrix. False for a degenerate ellipse.
bool AddEllipseArc(cairo_t* cr, const BoxSpace& box, double a0, double a1, bool negative) {
    // Draws a unit circle under a matrix that scales by the radii, moves to the box centre and
    // then applies the box matrix. cairo_save and cairo_restore do not touch the path, so the
    // arc's points stay in output coordinates while the previous matrix comes back.
    const double rx = (box.x1 - box.x0) / 2, ry = (box.y1 - box.y0) / 2;
    if (!(rx > 1e-6) || !(ry > 1e-6)) return false;
    cairo_matrix_t e;
    cairo_matrix_init(&e, rx, 0, 0, ry, box.x0 + rx, box.y0 + ry);
    cairo_matrix_multiply(&e, &e, &box.matrix);
    if (!MatrixUsable(e)) return false;
    cairo_save(cr);
    cairo_set_matrix(cr, &e);
    if (negative)
        cairo_arc_negative(cr, 0, 0, 1, a0, a1);
    else
        cairo_arc(cr, 0, 0, 1, a0, a1);
    cairo_restore(cr);
    return true;
}

// Angle of a point on the box's ellipse, measured in the unit circle.
double EllipseAngle(const BoxSpace& box, PointD p) {
    const double rx = (box.x1 - box.x0) / 2, ry = (box.y1 - box.y0) / 2;
    // Dividing by the radii gives the unit-circle parameter that AddEllipseArc uses, not the
    // geometric angle. On a 20 by 10 box, the point (20, 10) gives atan2(1, 1) = π/4. Callers must
    // check first that both radii are non-zero.
    return std::atan2((p.y - (box.y0 + ry)) / ry, (p.x - (box.x0 + rx)) / rx);
}

}  // namespace

Dib::~Dib() {
    if (surface) cairo_surface_destroy(surface);
}

// The object table has a fixed size, and indices beyond it are ignored by every object call.
// Antialiasing is off for shapes and for text.
Player::Player(cairo_t* context, const cairo_matrix_t& toOutput, size_t objectSlots)
    : cr(context), referenceToOutput(toOutput) {
    objects.resize(objectSlots);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_NONE);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);
}

Player::~Player() {
    if (path) cairo_path_destroy(path);
}

// Composes world, then page, then reference-to-output; cairo_matrix_multiply(r, a, b) applies a
// first. The fixed modes turn y upwards: in mode 3, 2540 units become 96 pixels with y negated.
// Answers false for a zero window extent or an unusable result.
bool Player::LogicalToOutput(cairo_matrix_t& m) const {
    double sx = 1, sy = 1;
    const double dpi = kReferenceDpi;
    switch (state.mapMode) {
    case 2: sx = dpi / 254; sy = -sx; break;     // 0.1 mm
    case 3: sx = dpi / 2540; sy = -sx; break;    // 0.01 mm
    case 4: sx = dpi / 100; sy = -sx; break;     // 0.01 inch
    case 5: sx = dpi / 1000; sy = -sx; break;    // 0.001 inch
    case 6: sx = dpi / 1440; sy = -sx; break;    // twips
    case 7:
    case 8:
        if (state.windowExtX == 0 || state.windowExtY == 0) return false;
        sx = state.viewportExtX / state.windowExtX;
        sy = state.viewportExtY / state.windowExtY;
        // Mode 7 uses the smaller magnitude on both axes and keeps each sign, so scales 2 and -3
        // become 2 and -2.
        if (state.mapMode == 7) {
            const double s = std::fmin(std::fabs(sx), std::fabs(sy));
            sx = std::copysign(s, sx);
            sy = std::copysign(s, sy);
        }
        break;
    default: break;
    }
    cairo_matrix_t page;
    // The page offset is viewportOrg - windowOrg * scale, which puts the window origin exactly on
    // the viewport origin.
    cairo_matrix_init(&page, sx, 0, 0, sy, state.viewportOrgX - state.windowOrgX * sx,
                      state.viewportOrgY - state.windowOrgY * sy);
    cairo_matrix_multiply(&m, &state.world, &page);
    cairo_matrix_multiply(&m, &m, &referenceToOutput);
    return MatrixUsable(m);
}

// ---- state -----------------------------------------------------------------

void Player::SaveDC() {
    if (saved.size() >= kMaxSavedStates) return;
    // The player's state and cairo's state are pushed together, so RestoreDC pops both in step.
    saved.push_back(state);
    cairo_save(cr);
}

// A negative value counts back from the newest save. A positive value is an absolute level, 1
// being the oldest. With 3 saves, -1 pops one, and 2 pops 3 - 2 + 1 = 2, leaving one. Zero, a
// level above the depth, or more pops than saves does nothing.
void Player::RestoreDC(int32_t relative) {
    size_t pops;
    if (relative < 0) {
        pops = static_cast<size_t>(-int64_t{relative});
    } else {
        if (relative == 0 || static_cast<size_t>(relative) > saved.size()) return;
        pops = saved.size() - static_cast<size_t>(relative) + 1;
    }
    if (pops > saved.size()) return;
    while (pops--) {
        state = std::move(saved.back());
        saved.pop_back();
        cairo_restore(cr);
    }
}

void Player::StoreObject(uint32_t index, GdiObject object) {
    // An out-of-range index drops the object. An object already at the index is replaced.
    if (index >= objects.size()) return;
    objects[index] = std::make_unique<GdiObject>(std::move(object));
}

void Player::StoreObjectFirstFree(GdiObject object) {
    // Slots below firstFree are all taken; a full table leaves it at the
    // end, so repeated creations on a full table stay cheap.
    while (firstFree < objects.size() && objects[firstFree]) ++firstFree;
    if (firstFree == objects.size()) return;
    // The slot just filled is taken, so the next search can start after it.
    objects[firstFree++] = std::make_unique<GdiObject>(std::move(object));
}

void Player::SelectObject(uint32_t index) {
    // The object's value is copied into the state. Deleting the object later leaves the selection
    // in force. An empty or out-of-range slot changes nothing.
    if (index >= objects.size() || !objects[index]) return;
    const GdiObject& o = *objects[index];
    switch (o.kind) {
    case GdiObject::Kind::Pen: state.pen = o.pen; break;
    case GdiObject::Kind::Brush: state.brush = o.brush; break;
    case GdiObject::Kind::Font: state.font = o.font; break;
    case GdiObject::Kind::Other: break;
    }
}

void Player::SelectStockObject(uint32_t stock) {
    static constexpr uint32_t kBrushColors[] = {0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0x000000};
    // Numbers 0 to 4 are solid brushes running from white to black and 5 is the null brush. 6 and
    // 7 are white and black pens, 8 is the null pen, and the listed font numbers reset the font,
    // some of them to fixed pitch. Numbers not handled, such as 9 and 15, change nothing.
    if (stock <= 4) {
        state.brush = Brush{BS_SOLID, kBrushColors[stock], 0, nullptr};
    } else if (stock == 5) {
        state.brush = Brush{BS_NULL, 0, 0, nullptr};
    } else if (stock == 6 || stock == 7) {
        state.pen = Pen{0, 0, stock == 6 ? 0xFFFFFFu : 0u};
    } else if (stock == 8) {
        state.pen = Pen{PS_NULL, 0, 0};
    } else if ((stock >= 10 && stock <= 14) || stock == 16 || stock == 17) {
        state.font = Font{};
        if (stock == 10 || stock == 11 || stock == 16) state.font.pitchAndFamily = 1;  // fixed
    } else if (stock == 18) {
        state.brush = Brush{BS_SOLID, 0xFFFFFF, 0, nullptr};
    } else if (stock == 19) {
        state.pen = Pen{0, 0, 0};
    }
}

void Player::DeleteObject(uint32_t index) {
    if (index >= objects.size()) return;
    objects[index].reset();
    // Moving firstFree back lets the next StoreObjectFirstFree reuse this lowest gap.
    if (index < firstFree) firstFree = index;
}

// ---- sources -----------------------------------------------------------------

bool Player::SetFillSource() {
    const Brush& b = state.brush;
    // Answers false only for the null brush, which tells the caller to skip the fill.
    if (b.style == BS_NULL) return false;
    if (b.style == BS_HATCHED) {
        // The hatch is an 8 by 8 tile. In background mode 2 it is first filled with the background
        // colour; otherwise it stays transparent. Hatch 4 draws both centre lines and hatch 5 both
        // diagonals.
        cairo_surface_t* tile = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
        cairo_t* t = cairo_create(tile);
        cairo_set_antialias(t, CAIRO_ANTIALIAS_NONE);
        if (state.bkMode == 2) {
            SetColor(t, state.bkColor);
            cairo_paint(t);
        }
        SetColor(t, b.color);
        for (int i = 0; i < 8; ++i) {
            const bool horizontal = b.hatch == 0 || b.hatch == 4;
            const bool vertical = b.hatch == 1 || b.hatch == 4;
            const bool forward = b.hatch == 2 || b.hatch == 5;   // top-left to bottom-right
            const bool backward = b.hatch == 3 || b.hatch == 5;
            if (horizontal) cairo_rectangle(t, i, 4, 1, 1);
            if (vertical) cairo_rectangle(t, 4, i, 1, 1);
            if (forward) cairo_rectangle(t, i, i, 1, 1);
            if (backward) cairo_rectangle(t, 7 - i, i, 1, 1);
        }
        cairo_fill(t);
        cairo_destroy(t);
        cairo_pattern_t* pattern = cairo_pattern_create_for_surface(tile);
        cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
        cairo_pattern_set_filter(pattern, CAIRO_FILTER_NEAREST);
        cairo_set_source(cr, pattern);
        cairo_pattern_destroy(pattern);
        // The pattern holds its own reference to the tile, so the tile can be released here.
        cairo_surface_destroy(tile);
        return true;
    }
    // Any other style with a decoded pattern tiles that bitmap. Without one it falls back to the
    // solid colour below.
    if (b.style != BS_SOLID && b.pattern && b.pattern->surface) {
        cairo_pattern_t* pattern = cairo_pattern_create_for_surface(b.pattern->surface);
        cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
        cairo_pattern_set_filter(pattern, CAIRO_FILTER_NEAREST);
        cairo_set_source(cr, pattern);
        cairo_pattern_destroy(pattern);
        return true;
    }
    SetColor(cr, b.color);
    return true;
}

bool Player::SetStrokeSource(const cairo_matrix_t& m) {
    const Pen& p = state.pen;
    const uint32_t style = p.style & PS_STYLE_MASK;
    if (style == PS_NULL) return false;
    double width = 1;
    if (p.width > 0) {
        // The logical pen width is scaled by the square root of the determinant's magnitude, so
        // width 3 under uniform scale 2 strokes 6 pixels. Widths of 0 or less, and results below
        // 1, stroke 1 pixel. Above 1e5 the stroke is skipped.
        width = p.width * std::sqrt(std::fabs(m.xx * m.yy - m.xy * m.yx));
        if (!std::isfinite(width) || width > 1e5) return false;
        if (width < 1) width = 1;
    }
    cairo_set_line_width(cr, width);
    const bool geometric = (p.style & 0x10000) != 0;
    cairo_line_cap_t cap = CAIRO_LINE_CAP_ROUND;
    cairo_line_join_t join = CAIRO_LINE_JOIN_ROUND;
    // Only geometric or wider-than-one-pixel pens honour the end-cap and join bits, defaulting to
    // round. A one-pixel cosmetic pen uses butt caps and miter joins.
    if (geometric || width > 1) {
        switch (p.style & PS_ENDCAP_MASK) {
        case 0x100: cap = CAIRO_LINE_CAP_SQUARE; break;
        case 0x200: cap = CAIRO_LINE_CAP_BUTT; break;
        default: break;
        }
        switch (p.style & PS_JOIN_MASK) {
        case 0x1000: join = CAIRO_LINE_JOIN_BEVEL; break;
        case 0x2000: join = CAIRO_LINE_JOIN_MITER; break;
        default: break;
        }
    } else {
        cap = CAIRO_LINE_CAP_BUTT;
        join = CAIRO_LINE_JOIN_MITER;
    }
    cairo_set_line_cap(cr, cap);
    cairo_set_line_join(cr, join);
    // Dash lengths are in multiples of the line width: a 2-pixel dashed pen draws 36 pixels on and
    // 12 off.
    static const double kDash[] = {18, 6}, kDot[] = {3, 3}, kDashDot[] = {9, 6, 3, 6},
                        kDashDotDot[] = {9, 3, 3, 3, 3, 3};
    const double* dashes = nullptr;
    int count = 0;
    switch (style) {
    case 1: dashes = kDash; count = 2; break;
    case 2: dashes = kDot; count = 2; break;
    case 3: dashes = kDashDot; count = 4; break;
    case 4: dashes = kDashDotDot; count = 6; break;
    default: break;
    }
    if (dashes) {
        double scaled[6];
        for (int i = 0; i < count; ++i) scaled[i] = dashes[i] * width;
        cairo_set_dash(cr, scaled, count, 0);
    } else {
        cairo_set_dash(cr, nullptr, 0, 0);
    }
    SetColor(cr, p.color);
    return true;
}

// Builds a figure with `build(m, stroke)` (answering false when it is not
// drawable) and fills and strokes it, or adds it to the open path.
template <class Build>
void Player::Figure(Build build, bool fillable) {
    cairo_matrix_t m;
    if (!LogicalToOutput(m)) return;
    // Inside a path bracket the figure only extends the path, drawing nothing.
    if (pathOpen) {
        build(m, false);
        return;
    }
    // The figure is built twice: once unshifted for the fill, then again with the stroke's
    // half-pixel offset. Fill mode 2 fills by winding and any other value by even-odd.
    if (fillable && state.brush.style != BS_NULL) {
        cairo_new_path(cr);
        if (build(m, false) && SetFillSource()) {
            cairo_set_fill_rule(cr, state.polyFillMode == 2 ? CAIRO_FILL_RULE_WINDING
                                                            : CAIRO_FILL_RULE_EVEN_ODD);
            cairo_fill(cr);
        }
    }
    // The stroke comes after the fill so that the outline lies on top of it.
    if ((state.pen.style & PS_STYLE_MASK) != PS_NULL) {
        cairo_new_path(cr);
        if (build(m, true) && SetStrokeSource(m)) cairo_stroke(cr);
    }
    cairo_new_path(cr);
}

// ---- lines and polygons ---------------------------------------------------------

void Player::MoveTo(PointD p) {
    // The current point always moves. A path bracket also gets a new subpath, drawn without the
    // stroke offset.
    state.current = p;
    if (!pathOpen) return;
    cairo_matrix_t m;
    if (!LogicalToOutput(m)) return;
    PointD d = Apply(m, p);
    if (Finite(d.x) && Finite(d.y)) cairo_move_to(cr, d.x, d.y);
}

void Player::LineTo(PointD p) {
    const PointD from = state.current;
    state.current = p;
    Figure(
        [&](const cairo_matrix_t& m, bool stroke) {
            // Stroked lines shift by half a pixel, so a one-pixel line covers whole pixels. Fills
            // are not shifted.
            const double o = stroke ? 0.5 : 0;
            PointD a = Apply(m, from), b = Apply(m, p);
            if (!Finite(a.x) || !Finite(a.y) || !Finite(b.x) || !Finite(b.y)) return false;
            // Inside a path bracket the line continues from the path's current point. Outside one
            // it always starts at from.
            if (!pathOpen || !cairo_has_current_point(cr)) cairo_move_to(cr, a.x + o, a.y + o);
            cairo_line_to(cr, b.x + o, b.y + o);
            return true;
        },
        false);
}

void Player::Polyline(const std::vector<PointD>& points) {
    if (points.size() < 2) return;
    // Drawn as one open figure with no fill, since fillable follows closed.
    const std::vector<uint32_t> counts{static_cast<uint32_t>(points.size())};
    PolyPolygon(points, counts, false);
}

void Player::PolylineTo(const std::vector<PointD>& points) {
    if (points.empty()) return;
    std::vector<PointD> all;
    all.reserve(points.size() + 1);
    all.push_back(state.current);
    all.insert(all.end(), points.begin(), points.end());
    // The current point moves to the last point even when nothing ends up drawn.
    state.current = points.back();
    if (pathOpen) {
        cairo_matrix_t m;
        if (!LogicalToOutput(m)) return;
        // Inside a path bracket the points go onto the open path without the stroke offset,
        // starting from the old current point only if the path has no point yet.
        if (!cairo_has_current_point(cr)) {
            PointD d = Apply(m, all[0]);
            if (!Finite(d.x) || !Finite(d.y)) return;
            cairo_move_to(cr, d.x, d.y);
        }
        for (const PointD& p : points) {
            PointD d = Apply(m, p);
            if (!Finite(d.x) || !Finite(d.y)) return;
            cairo_line_to(cr, d.x, d.y);
        }
        return;
    }
    Polyline(all);
}

// counts splits points into figures. A count running past the remaining points ends the walk,
// keeping what was already added. A figure of fewer than 2 points is skipped but still uses up its
// points. A non-finite point abandons the whole set.
void Player::PolyPolygon(const std::vector<PointD>& points, const std::vector<uint32_t>& counts,
                         bool closed) {
    Figure(
        [&](const cairo_matrix_t& m, bool stroke) {
            const double o = stroke ? 0.5 : 0;
            size_t at = 0;
            bool any = false;
            for (uint32_t n : counts) {
                // at only grows by counts already checked against the remaining points, so this
                // subtraction cannot wrap.
                if (n > points.size() - at) return any;
                if (n >= 2) {
                    for (uint32_t i = 0; i < n; ++i) {
                        PointD d = Apply(m, points[at + i]);
                        if (!Finite(d.x) || !Finite(d.y)) return false;
                        if (i == 0)
                            cairo_move_to(cr, d.x + o, d.y + o);
                        else
                            cairo_line_to(cr, d.x + o, d.y + o);
                    }
                    if (closed) cairo_close_path(cr);
                    any = true;
                }
                at += n;
            }
            return any;
        },
        closed);
}

void Player::PolyBezier(const std::vector<PointD>& points, bool fromCurrent) {
    std::vector<PointD> all;
    if (fromCurrent) all.push_back(state.current);
    all.insert(all.end(), points.begin(), points.end());
    if (all.size() < 4) return;
    // Only whole curves are drawn: 8 points make (8 - 1) / 3 = 2 curves from the first 7. With
    // fromCurrent, the old current point starts the first curve and the end of the last used curve
    // becomes the new current point.
    const size_t curves = (all.size() - 1) / 3;
    if (fromCurrent) state.current = all[curves * 3];
    // Only a curve that continues from the current point joins the open path without a move.
    const bool extend = fromCurrent && pathOpen;
    Figure(
        [&](const cairo_matrix_t& m, bool stroke) {
            const double o = stroke ? 0.5 : 0;
            PointD d[4];
            d[0] = Apply(m, all[0]);
            if (!Finite(d[0].x) || !Finite(d[0].y)) return false;
            if (!extend || !cairo_has_current_point(cr)) cairo_move_to(cr, d[0].x + o, d[0].y + o);
            for (size_t c = 0; c < curves; ++c) {
                for (int k = 1; k <= 3; ++k) {
                    d[k] = Apply(m, all[c * 3 + k]);
                    if (!Finite(d[k].x) || !Finite(d[k].y)) return false;
                }
                cairo_curve_to(cr, d[1].x + o, d[1].y + o, d[2].x + o, d[2].y + o, d[3].x + o,
                               d[3].y + o);
            }
            return true;
        },
        false);
}

// ---- rectangle-like figures ------------------------------------------------------

void Player::Rectangle(double l, double t, double r, double b) {
    Figure(
        [&](const cairo_matrix_t& m, bool stroke) {
            BoxSpace box = MakeBox(m, l, t, r, b, stroke);
            if (!box.ok) return false;
            cairo_save(cr);
            cairo_set_matrix(cr, &box.matrix);
            cairo_rectangle(cr, box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0);
            cairo_restore(cr);
            return true;
        },
        true);
}

void Player::RoundRect(double l, double t, double r, double b, double cornerW, double cornerH) {
    Figure(
        [&](const cairo_matrix_t& m, bool stroke) {
            BoxSpace box = MakeBox(m, l, t, r, b, stroke);
            if (!box.ok) return false;
            // The corner sizes are whole ellipse widths and heights, halved into radii and limited
            // to half the box. When the box is in output pixels the radii are scaled by the matrix
            // axes too.
            double rx = std::fabs(cornerW) / 2, ry = std::fabs(cornerH) / 2;
            if (box.matrix.xx == 1 && box.matrix.yy == 1 && box.matrix.x0 == 0 &&
                box.matrix.y0 == 0) {  // output space: corner sizes scale too
                rx *= std::fabs(m.xx);
                ry *= std::fabs(m.yy);
            }
            rx = std::fmin(rx, (box.x1 - box.x0) / 2);
            ry = std::fmin(ry, (box.y1 - box.y0) / 2);
            cairo_save(cr);
            cairo_set_matrix(cr, &box.matrix);
            if (!(rx > 1e-6) || !(ry > 1e-6)) {
                cairo_rectangle(cr, box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0);
            } else {
                const double cx[4] = {box.x1 - rx, box.x1 - rx, box.x0 + rx, box.x0 + rx};
                const double cy[4] = {box.y0 + ry, box.y1 - ry, box.y1 - ry, box.y0 + ry};
                cairo_new_sub_path(cr);
                for (int i = 0; i < 4; ++i) {
                    cairo_save(cr);
                    cairo_translate(cr, cx[i], cy[i]);
                    cairo_scale(cr, rx, ry);
                    // Going clockwise on the output: the top-right corner sweeps from -π/2 to 0,
                    // then bottom-right, bottom-left and top-left. cairo joins the arcs with the
                    // straight edges.
                    cairo_arc(cr, 0, 0, 1, (i - 1) * kPi / 2, i * kPi / 2);
                    cairo_restore(cr);
                }
                cairo_close_path(cr);
            }
            cairo_restore(cr);
            return true;
        },
        true);
}

void Player::Ellipse(double l, double t, double r, double b) {
    Figure(
        [&](const cairo_matrix_t& m, bool stroke) {
            BoxSpace box = MakeBox(m, l, t, r, b, stroke);
            if (!box.ok) return false;
            // A new subpath keeps an open path from drawing a line from its last point to the
            // ellipse.
            cairo_new_sub_path(cr);
            if (!AddEllipseArc(cr, box, 0, 2 * kPi, false)) return false;
            cairo_close_path(cr);
            return true;
        },
        true);
}

void Player::Arc(ArcKind kind, double l, double t, double r, double b, PointD start, PointD end) {
    // Only pies and chords are filled; arcs, ArcTo included, are only stroked.
    const bool fillable = kind == ArcKind::Pie || kind == ArcKind::Chord;
    const PointD from = state.current;
    Figure(
        [&](const cairo_matrix_t& m, bool stroke) {
            BoxSpace box = MakeBox(m, l, t, r, b, stroke);
            if (!box.ok) return false;
            // With the box in output pixels, the start and end points must be mapped too. A
            // logical box keeps them logical.
            const bool output = box.matrix.xy == 0 && box.matrix.yx == 0 && box.matrix.xx == 1 &&
                                box.matrix.yy == 1;
            PointD s = output ? Apply(m, start) : start;
            PointD e = output ? Apply(m, end) : end;
            if (!Finite(s.x) || !Finite(s.y) || !Finite(e.x) || !Finite(e.y)) return false;
            if (!(box.x1 - box.x0 > 1e-6) || !(box.y1 - box.y0 > 1e-6)) return false;
            double a0 = EllipseAngle(box, s), a1 = EllipseAngle(box, e);
            // Counter-clockwise on the output unless the direction is set
            // clockwise; a mirroring transform turns the sense around.
            const double det = box.matrix.xx * box.matrix.yy - box.matrix.xy * box.matrix.yx;
            const bool negative = (det > 0) != state.clockwise;
            // The end angle is moved so the sweep runs the chosen way and is never empty: equal
            // start and end angles draw the whole ellipse.
            if (negative && a1 >= a0) a1 -= 2 * kPi;
            if (!negative && a1 <= a0) a1 += 2 * kPi;
            // A pie starts at the centre, so closing the path draws both radii. A chord's close
            // joins the two ends of the arc.
            if (kind == ArcKind::Pie) {
                cairo_matrix_t bm = box.matrix;
                PointD c = Apply(bm, {(box.x0 + box.x1) / 2, (box.y0 + box.y1) / 2});
                cairo_move_to(cr, c.x, c.y);
            } else if (kind == ArcKind::ArcTo) {
                PointD f = Apply(m, from);
                if (!Finite(f.x) || !Finite(f.y)) return false;
                // ArcTo draws a line from the current point to the start of the arc.
                if (!pathOpen || !cairo_has_current_point(cr)) cairo_move_to(cr, f.x, f.y);
            } else {
                cairo_new_sub_path(cr);
            }
            if (!AddEllipseArc(cr, box, a0, a1, negative)) return false;
            if (fillable) cairo_close_path(cr);
            return true;
        },
        fillable);
    // The current point becomes the given end point, not the point where the arc actually ends.
    if (kind == ArcKind::ArcTo) state.current = end;
}

// ---- paths and clipping ------------------------------------------------------------

void Player::BeginPath() {
    // An earlier path that was never drawn or used for clipping is discarded.
    if (path) {
        cairo_path_destroy(path);
        path = nullptr;
    }
    cairo_new_path(cr);
    pathOpen = true;
}

void Player::EndPath() {
    if (!pathOpen) return;
    pathOpen = false;
    if (path) cairo_path_destroy(path);
    // Keeps the finished path for a later DrawPath or ClipToPath, which each use it once.
    path = cairo_copy_path(cr);
    cairo_new_path(cr);
}

void Player::CloseFigure() {
    if (pathOpen && cairo_has_current_point(cr)) cairo_close_path(cr);
}

void Player::AbortPath() {
    pathOpen = false;
    if (path) cairo_path_destroy(path);
    path = nullptr;
    cairo_new_path(cr);
}

void Player::DrawPath(bool fill, bool stroke) {
    // Nothing happens while the bracket is still open or when no path is kept. The kept path is
    // used up whether or not anything draws.
    if (pathOpen || !path) return;
    cairo_matrix_t m;
    // The fill needs no mapping; only the pen width of the stroke depends on it.
    const bool mapped = LogicalToOutput(m);
    cairo_new_path(cr);
    if (path->status == CAIRO_STATUS_SUCCESS) {
        if (fill && SetFillSource()) {
            cairo_append_path(cr, path);
            cairo_set_fill_rule(cr, state.polyFillMode == 2 ? CAIRO_FILL_RULE_WINDING
                                                            : CAIRO_FILL_RULE_EVEN_ODD);
            cairo_fill(cr);
        }
        if (stroke && mapped && SetStrokeSource(m)) {
            cairo_append_path(cr, path);
            cairo_stroke(cr);
        }
    }
    cairo_new_path(cr);
    cairo_path_destroy(path);
    path = nullptr;
}

void Player::ClipToPath() {
    // Like DrawPath, this uses up the kept path. The clip persists until a RestoreDC pops it.
    if (pathOpen || !path) return;
    cairo_new_path(cr);
    if (path->status == CAIRO_STATUS_SUCCESS) {
        cairo_append_path(cr, path);
        cairo_set_fill_rule(cr, state.polyFillMode == 2 ? CAIRO_FILL_RULE_WINDING
                                                        : CAIRO_FILL_RULE_EVEN_ODD);
        cairo_clip(cr);
    }
    cairo_new_path(cr);
    cairo_path_destroy(path);
    path = nullptr;
}

void Player::IntersectClipRect(double l, double t, double r, double b) {
    cairo_matrix_t m;
    if (!LogicalToOutput(m)) return;
    // The guard matters because cairo_clip clears the current path, which would otherwise swallow
    // an open path bracket.
    PathGuard guard(cr);
    PointD c[4] = {Apply(m, {l, t}), Apply(m, {r, t}), Apply(m, {r, b}), Apply(m, {l, b})};
    double x0 = c[0].x, x1 = c[0].x, y0 = c[0].y, y1 = c[0].y;
    for (const PointD& p : c) {
        if (!Finite(p.x) || !Finite(p.y)) return;
        x0 = std::fmin(x0, p.x);
        x1 = std::fmax(x1, p.x);
        y0 = std::fmin(y0, p.y);
        y1 = std::fmax(y1, p.y);
    }
    // Uses the bounding box of the four mapped corners, so under rotation the clip covers more
    // than the rectangle.
    cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
    cairo_clip(cr);
}

// ---- text --------------------------------------------------------------------------

namespace {

using kf::text::AppendUtf8;

const char* FamilyOf(const Font& font) {
    std::string face = font.face;
    for (char& ch : face) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
    // Fixed pitch in the low bits, a face containing courier or mono, or family bits 0x30 give
    // monospace. Otherwise times, roman, a face starting with serif, or family bits 0x10 give
    // serif. Matching serif only at the start keeps sans-serif faces out.
    if ((font.pitchAndFamily & 3) == 1 || face.find("courier") != std::string::npos ||
        face.find("mono") != std::string::npos || (font.pitchAndFamily & 0xF0) == 0x30)
        return "monospace";
    if (face.find("times") != std::string::npos || face.find("serif") == 0 ||
        face.find("roman") != std::string::npos || (font.pitchAndFamily & 0xF0) == 0x10)
        return "serif";
    return "sans-serif";
}

}  // namespace

void Player::Text(PointD at, const std::vector<uint32_t>& codepoints,
                  const std::vector<int32_t>& dx, const double* rect, bool opaque, bool clipped) {
    cairo_matrix_t m;
    // Text inside a path bracket is ignored.
    if (!LogicalToOutput(m) || pathOpen) return;
    // When text align bit 1 is set, text starts at the current point and moves it on afterwards.
    const bool updateCurrent = (state.textAlign & 1) != 0;
    if (updateCurrent) at = state.current;
    PathGuard guard(cr);
    cairo_save(cr);
    // The opaque fill and the clip use the rectangle's bounding box in output pixels. The clip
    // ends at the cairo_restore below.
    if (rect && (opaque || clipped)) {
        PointD a = Apply(m, {rect[0], rect[1]});
        PointD b = Apply(m, {rect[2], rect[3]});
        if (Finite(a.x) && Finite(a.y) && Finite(b.x) && Finite(b.y)) {
            const double x0 = std::fmin(a.x, b.x), y0 = std::fmin(a.y, b.y);
            const double w = std::fabs(b.x - a.x), h = std::fabs(b.y - a.y);
            if (opaque) FillRectDevice(x0, y0, w, h, state.bkColor);
            if (clipped) {
                cairo_rectangle(cr, x0, y0, w, h);
                cairo_clip(cr);
            }
        }
    }
    const PointD origin = Apply(m, at);
    // The lengths of the transformed x and y unit vectors, used to scale advances and font
    // heights.
    const double scaleX = std::hypot(m.xx, m.yx), scaleY = std::hypot(m.xy, m.yy);
    if (!Finite(origin.x) || !Finite(origin.y) || codepoints.empty()) {
        cairo_restore(cr);
        return;
    }
    const Font& f = state.font;
    const cairo_font_slant_t slant = f.italic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL;
    const cairo_font_weight_t weight = f.weight >= 600 ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL;
    // A font that cannot be loaded would put the context into an error
    // state and end all drawing: try it on a scratch context first.
    cairo_surface_t* scratchSurface = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    cairo_t* scratch = cairo_create(scratchSurface);
    cairo_select_font_face(scratch, FamilyOf(f), slant, weight);
    cairo_set_font_size(scratch, 1);
    cairo_font_extents_t unit;
    cairo_font_extents(scratch, &unit);
    const bool usable = cairo_status(scratch) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(scratch);
    cairo_surface_destroy(scratchSurface);
    if (!usable) {
        cairo_restore(cr);
        return;
    }
    cairo_select_font_face(cr, FamilyOf(f), slant, weight);
    double em;
    // A negative height is the em size itself. A positive height is the cell height, divided by
    // the font's ascent plus descent at size 1: height 20 with extents 1.2 gives em 16.7. Zero
    // uses 13 pixels.
    if (f.height < 0)
        em = -static_cast<double>(f.height) * scaleY;
    else if (f.height > 0)
        em = f.height * scaleY / std::fmax(unit.ascent + unit.descent, 0.5);
    else
        em = 13;
    if (!(em >= 0.5 && em <= 5000)) {
        cairo_restore(cr);
        return;
    }
    cairo_set_font_size(cr, em);
    cairo_font_extents_t fe;
    cairo_font_extents(cr, &fe);

    std::vector<std::string> pieces;
    std::vector<double> offsets;
    double width = 0;
    // With spacing given, each character goes at its own offset, with the logical widths scaled by
    // scaleX. Without it, the whole string is drawn once at cairo's own advance.
    if (!dx.empty()) {
        for (size_t i = 0; i < codepoints.size(); ++i) {
            std::string s;
            if (codepoints[i] != 0) AppendUtf8(s, codepoints[i]);
            pieces.push_back(std::move(s));
            offsets.push_back(width);
            width += (i < dx.size() ? dx[i] : 0) * scaleX;
        }
    } else {
        std::string s;
        for (uint32_t c : codepoints)
            if (c != 0) AppendUtf8(s, c);
        cairo_text_extents_t te;
        cairo_text_extents(cr, s.c_str(), &te);
        width = te.x_advance;
        pieces.push_back(std::move(s));
        offsets.push_back(0);
    }
    if (!std::isfinite(width) || std::fabs(width) > kMaxCoordinate) {
        cairo_restore(cr);
        return;
    }
    double ox = 0, oy = 0;
    switch (state.textAlign & 6) {
    case 2: ox = -width; break;      // right
    case 6: ox = -width / 2; break;  // centre
    default: break;
    }
    switch (state.textAlign & 24) {
    case 8: oy = -fe.descent; break;  // bottom
    case 24: oy = 0; break;           // baseline
    default: oy = fe.ascent; break;   // top
    }
    cairo_translate(cr, origin.x, origin.y);
    // Escapement is in tenths of a degree. It is negated because y points down, so 900 turns the
    // text a quarter turn upwards.
    cairo_rotate(cr, -f.escapement / 10.0 * kPi / 180.0);
    // In background mode 2 the text cell gets the background colour, unless the rectangle was
    // already filled opaquely.
    if (state.bkMode == 2 && !opaque)
        FillRectDevice(ox, oy - fe.ascent, width, fe.ascent + fe.descent, state.bkColor);
    SetColor(cr, state.textColor);
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (pieces[i].empty()) continue;
        cairo_move_to(cr, ox + offsets[i], oy);
        cairo_show_text(cr, pieces[i].c_str());
    }
    cairo_new_path(cr);
    // Underline and strike-out are em / 14 thick, but never under one pixel.
    const double line = std::fmax(1, em / 14);
    if (f.underline) FillRectDevice(ox, oy + line, width, line, state.textColor);
    if (f.strikeOut) FillRectDevice(ox, oy - fe.ascent / 3, width, line, state.textColor);
    cairo_restore(cr);
    // The current point moves by the output width divided by scaleX, which is the advance in
    // logical units.
    if (updateCurrent && scaleX > 0) state.current.x += width / scaleX;
}

// Fills in the current user space. Inside Text that space is translated to the origin and rotated.
void Player::FillRectDevice(double x, double y, double w, double h, uint32_t color) {
    cairo_new_path(cr);
    cairo_rectangle(cr, x, y, w, h);
    SetColor(cr, color);
    cairo_fill(cr);
}

// ---- blits --------------------------------------------------------------------------

void Player::StretchDib(double xDest, double yDest, double wDest, double hDest, const Dib& dib,
                        double xSrc, double ySrc, double wSrc, double hSrc, uint32_t rop) {
    constexpr uint32_t SRCCOPY = 0x00CC0020;
    // Only a plain source copy is drawn; every other raster operation is ignored.
    if (rop != SRCCOPY || !dib.surface || pathOpen) return;
    if (wSrc == 0 || hSrc == 0 || wDest == 0 || hDest == 0) return;
    cairo_matrix_t m;
    if (!LogicalToOutput(m)) return;
    PointD a = Apply(m, {xDest, yDest}), b = Apply(m, {xDest + wDest, yDest + hDest});
    if (!Finite(a.x) || !Finite(a.y) || !Finite(b.x) || !Finite(b.y)) return;
    cairo_matrix_t place;
    // Maps source pixels onto the logical destination: source width 10 into destination width 20
    // scales by 2, and xSrc lands on xDest.
    cairo_matrix_init(&place, wDest / wSrc, 0, 0, hDest / hSrc, xDest - xSrc * wDest / wSrc,
                      yDest - ySrc * hDest / hSrc);
    cairo_matrix_multiply(&place, &place, &m);
    if (!MatrixUsable(place)) return;
    PathGuard guard(cr);
    cairo_save(cr);
    cairo_set_matrix(cr, &place);
    // Clips to the chosen source rectangle, because the surface pattern alone would paint the
    // whole bitmap.
    cairo_rectangle(cr, xSrc, ySrc, wSrc, hSrc);
    cairo_clip(cr);
    cairo_set_source_surface(cr, dib.surface, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
    cairo_restore(cr);
}

void Player::PatBlt(double x, double y, double w, double h, uint32_t rop) {
    if (pathOpen) return;
    cairo_matrix_t m;
    if (!LogicalToOutput(m)) return;
    PointD a = Apply(m, {x, y}), b = Apply(m, {x + w, y + h});
    if (!Finite(a.x) || !Finite(a.y) || !Finite(b.x) || !Finite(b.y)) return;
    PathGuard guard(cr);
    cairo_save(cr);
    cairo_rectangle(cr, std::fmin(a.x, b.x), std::fmin(a.y, b.y), std::fabs(b.x - a.x),
                    std::fabs(b.y - a.y));
    bool draw = true;
    // Unlisted raster operations draw nothing. The difference operator with white inverts the
    // destination, and with the brush it combines brush and destination.
    switch (rop) {
    case 0x00F00021: draw = SetFillSource(); break;                 // PATCOPY
    case 0x00000042: SetColor(cr, 0); break;                        // BLACKNESS
    case 0x00FF0062: SetColor(cr, 0xFFFFFF); break;                 // WHITENESS
    case 0x00550009:                                                // DSTINVERT
        cairo_set_operator(cr, CAIRO_OPERATOR_DIFFERENCE);
        SetColor(cr, 0xFFFFFF);
        break;
    case 0x005A0049:                                                // PATINVERT
        cairo_set_operator(cr, CAIRO_OPERATOR_DIFFERENCE);
        draw = SetFillSource();
        break;
    default: draw = false; break;
    }
    if (draw) cairo_fill(cr);
    cairo_new_path(cr);
    cairo_restore(cr);
}

}  // namespace kfgdi::detail
