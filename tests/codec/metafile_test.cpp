// Metafile codec: the size rules, the messages, and pictures played by the
// graphics stand-in, checked by pixels and against committed references.
//
// Rewrite the references after an intended change of the rendering:
//   KF_UPDATE_METAFILE_REFERENCES=1 test_codec --gtest_filter='Metafile*'
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "ckimage/ck_image_wmf.h"
#include "tests/codec/codec_test_util.h"
#include "tests/codec/metafile_writer.h"

#ifndef KF_CODEC_CORPUS_DIR
#define KF_CODEC_CORPUS_DIR "tests/codec/corpus"
#endif

namespace {

using codectest::Decoded;
using codectest::DecodeBytes;
using mftest::Bytes;
using mftest::Emf;
using mftest::Placeable;
using mftest::Rgb;
using mftest::Wmf;

constexpr uint32_t kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000, kBlack = 0;
constexpr uint32_t kWhite = 0xFFFFFF;

const std::string kReferenceDir = std::string(KF_CODEC_CORPUS_DIR) + "/../metafile_references";

// Colour at (x, y) (0 = top) as a COLORREF (red in the low byte).
uint32_t At(const Decoded& d, uint32_t x, uint32_t y) {
    const uint8_t* p = &d.bgra[(size_t{y} * d.width + x) * 4];
    return p[2] | (p[1] << 8) | (p[0] << 16);
}

Placeable Box(int right, int bottom, uint32_t unitsPerInch = 96) {
    Placeable h;
    h.right = right;
    h.bottom = bottom;
    h.unitsPerInch = unitsPerInch;
    return h;
}

// ---- sizes and messages ------------------------------------------------------

TEST(MetafileSize, NaturalSizesFromBothHeaders) {
    struct Case {
        const char* name;
        Bytes bytes;
        uint32_t width, height;
    } cases[] = {
        {"placeable 1440 x 720 at 1440 per inch", mftest::PlaceableFile(Box(1440, 720, 1440), Wmf()), 96, 48},
        {"placeable with an offset box", [] {
             Placeable h = Box(1100, 600, 1000);
             h.left = 100;
             h.top = 100;
             return mftest::PlaceableFile(h, Wmf());
         }(), 96, 48},
        {"enhanced, capped from 4999 x 2999", Emf().Build(10, 20, 5009, 3019), 4000, 2399},
        {"enhanced, capped from 1000 x 9000", Emf().Build(0, 0, 1000, 9000), 444, 4000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded d = DecodeBytes(c.bytes);
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(d.width, c.width);
        EXPECT_EQ(d.height, c.height);
        EXPECT_EQ(d.bits, 24);
        EXPECT_EQ(At(d, 0, 0), kWhite);  // filled before playing
        EXPECT_EQ(At(d, c.width - 1, c.height - 1), kWhite);
    }
}

TEST(MetafileSize, SizeOnlyRequestAnswersTheNaturalSize) {
    Bytes bytes = Emf().Build(10, 20, 5009, 3019);
    CkImage img;
    img.StoreEscape(-1);
    ASSERT_TRUE(img.Decode(bytes.data(), static_cast<uint32_t>(bytes.size()), 0));
    EXPECT_STREQ(img.LastError(), "output dimensions returned");
    EXPECT_EQ(img.Width(), 4999u);  // natural, not capped
    EXPECT_EQ(img.Height(), 2999u);
    EXPECT_EQ(img.Format(), uint32_t{CKIMAGE_FORMAT_WMF});
    EXPECT_EQ(img.DibHeader(), nullptr);
}

TEST(MetafileSize, CapSizeKeepsTheLongerSideAt4000) {
    struct Case { int w, h, cw, ch; } cases[] = {
        {1000, 9000, 444, 4000}, {4999, 2999, 4000, 2399}, {9000, 1000, 4000, 444},
        {4000, 4000, 4000, 4000}, {12, 34, 12, 34}, {8000, 16000, 2000, 4000},
    };
    for (const Case& c : cases) {
        int w = c.w, h = c.h;
        CkImageWMF::CapSize(w, h);
        EXPECT_EQ(w, c.cw) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.ch) << c.w << "x" << c.h;
    }
}

TEST(MetafileSize, RefusalsAndTheirMessages) {
    Placeable flipped = Box(96, 48);
    flipped.checksumFlip = 0x0100;
    Placeable badKey = Box(96, 48);
    badKey.key = 0x9AC6CDD6;
    struct Case {
        const char* name;
        Bytes bytes;
        const char* error;
    } cases[] = {
        {"checksum off by one bit", mftest::PlaceableFile(flipped, Wmf()), "corrupted WMF"},
        {"wrong key", mftest::PlaceableFile(badKey, Wmf()), "corrupted WMF"},
        {"units per inch 0", mftest::PlaceableFile(Box(96, 48, 0), Wmf()), "corrupted WMF"},
        {"units per inch 2541", mftest::PlaceableFile(Box(96, 48, 2541), Wmf()), "corrupted WMF"},
        {"empty placeable box", mftest::PlaceableFile(Box(0, 48), Wmf()), "empty WMF"},
        {"inverted placeable box", mftest::PlaceableFile(Box(-96, 48), Wmf()), "empty WMF"},
        {"empty enhanced bounds", Emf().Build(5, 5, 5, 5), "empty WMF"},
        {"inverted enhanced bounds", Emf().Build(50, 5, 10, 20), "empty WMF"},
        {"rounds to zero when capped", Emf().Build(0, 0, 10000, 1), "empty WMF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded d = DecodeBytes(c.bytes, CKIMAGE_FORMAT_WMF);
        EXPECT_FALSE(d.ok);
        EXPECT_EQ(d.error, c.error);
    }
    // Units per inch 2540, the largest accepted.
    Decoded d = DecodeBytes(mftest::PlaceableFile(Box(2540, 2540, 2540), Wmf()), CKIMAGE_FORMAT_WMF);
    EXPECT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.width, 96u);
}

TEST(MetafileSize, MetafileLongerThanTheStreamIsRefused) {
    Bytes bytes = mftest::PlaceableFile(Box(96, 48), Wmf());
    bytes.resize(bytes.size() - 2);  // the header's size now overshoots
    Decoded d = DecodeBytes(bytes, CKIMAGE_FORMAT_WMF);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.error, "corrupted WMF");
}

TEST(MetafileSize, PictureStartingInsideTheStream) {
    // Offsets count from where the picture starts, for both forms.
    for (Bytes picture : {mftest::PlaceableFile(Box(1440, 720, 1440), Wmf()),
                          Emf().Build(0, 0, 30, 20)}) {
        Bytes bytes(100, 0x55);
        bytes.insert(bytes.end(), picture.begin(), picture.end());
        CkMemFile file(bytes.data(), static_cast<int>(bytes.size()));
        file.Seek(100, 0);
        CkImage img;
        ASSERT_TRUE(img.Decode(&file, 0)) << img.LastError();
        EXPECT_EQ(img.Format(), uint32_t{CKIMAGE_FORMAT_WMF});
        EXPECT_GT(img.Width(), 0u);
    }
}

TEST(MetafileSize, EscapeAfterPlayingCancels) {
    Bytes bytes = Emf().Build(0, 0, 10, 10);
    CkMemFile file(bytes.data(), static_cast<int>(bytes.size()));
    CkImageWMF codec;
    codec.StoreEscape(1);
    EXPECT_FALSE(codec.Decode(&file, 0, 0));
    EXPECT_STREQ(codec.LastError(), "Cancelled");
}

TEST(MetafileSize, GivenSizeOverridesTheNaturalOne) {
    Bytes bytes = Emf().Build(0, 0, 10, 10);
    CkMemFile file(bytes.data(), static_cast<int>(bytes.size()));
    CkImageWMF codec;
    ASSERT_TRUE(codec.Decode(&file, 30, 0)) << codec.LastError();
    EXPECT_EQ(codec.Width(), 30u);
    EXPECT_EQ(codec.Height(), 10u);
}

// ---- rendering ----------------------------------------------------------------

// Compares with a committed reference (binary PPM): at most 1% of the
// pixels may differ by more than 48 in a channel.
void CheckReference(const Decoded& d, const std::string& name) {
    const std::string path = kReferenceDir + "/" + name + ".ppm";
    const std::string header = "P6\n" + std::to_string(d.width) + " " + std::to_string(d.height) + "\n255\n";
    if (std::getenv("KF_UPDATE_METAFILE_REFERENCES")) {
        std::ofstream out(path, std::ios::binary);
        out << header;
        for (size_t i = 0; i < d.bgra.size(); i += 4) out << d.bgra[i + 2] << d.bgra[i + 1] << d.bgra[i];
        return;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "missing reference " << path;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.compare(0, header.size(), header), 0) << "reference of another size";
    ASSERT_EQ(bytes.size(), header.size() + size_t{d.width} * d.height * 3);
    size_t off = 0;
    for (size_t i = 0; i < size_t{d.width} * d.height; ++i) {
        const auto* ref = reinterpret_cast<const uint8_t*>(bytes.data() + header.size() + 3 * i);
        for (int c = 0; c < 3; ++c)
            if (std::abs(int{ref[c]} - int{d.bgra[4 * i + 2 - c]}) > 48) {
                ++off;
                break;
            }
    }
    EXPECT_LE(off, size_t{d.width} * d.height / 100) << name << ": pixels off the reference";
}

Wmf ShapesWmf() {
    Wmf w;
    w.Window(0, 0, 100, 50);
    w.Pen(5, 0, 0);             // 0: null pen
    w.Brush(0, kRed);           // 1: red brush
    w.Pen(0, 3, kBlack);        // 2: black pen, 3 units wide
    w.Brush(0, kBlue);          // 3: blue brush
    w.Brush(0, kGreen);         // 4: green brush
    w.Select(0).Select(1).Rectangle(10, 10, 40, 30);
    w.Select(2).Select(3).Ellipse(50, 5, 90, 45);
    w.Select(0).Select(4).Poly(0x0324, {5, 45, 25, 35, 45, 45});
    w.Select(2).Record(0x0214, {2, 0}).Record(0x0213, {2, 99});  // MoveTo (0, 2), LineTo (99, 2)
    return w;
}

TEST(MetafileRender, WindowsMetafileShapes) {
    Decoded d = DecodeBytes(mftest::PlaceableFile(Box(100, 50), ShapesWmf()));
    ASSERT_TRUE(d.ok) << d.error;
    ASSERT_EQ(d.width, 100u);
    ASSERT_EQ(d.height, 50u);
    EXPECT_EQ(At(d, 25, 20), kRed);     // rectangle inside
    EXPECT_EQ(At(d, 10, 10), kRed);     // its top-left corner pixel
    EXPECT_EQ(At(d, 40, 20), kWhite);   // right edge excluded
    EXPECT_EQ(At(d, 9, 20), kWhite);
    EXPECT_EQ(At(d, 70, 25), kBlue);    // ellipse centre
    EXPECT_EQ(At(d, 51, 6), kWhite);    // box corner outside the ellipse
    EXPECT_EQ(At(d, 50, 25), kBlack);   // its outline on the left
    EXPECT_EQ(At(d, 25, 42), kGreen);   // triangle
    EXPECT_EQ(At(d, 6, 36), kWhite);    // beside the triangle
    EXPECT_EQ(At(d, 60, 2), kBlack);    // the line
    EXPECT_EQ(At(d, 20, 8), kWhite);
    CheckReference(d, "wmf_shapes");
}

TEST(MetafileRender, WindowsMetafileStretchedToTheBox) {
    // The same drawing with a window of 200 x 100 units: it lands on the
    // same pixels of a 100 x 50 picture at half the scale.
    Wmf w;
    w.Window(0, 0, 200, 100);
    w.Pen(5, 0, 0).Brush(0, kRed);
    w.Select(0).Select(1).Rectangle(20, 20, 80, 60);
    Decoded d = DecodeBytes(mftest::PlaceableFile(Box(100, 50), w));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(At(d, 10, 10), kRed);
    EXPECT_EQ(At(d, 39, 29), kRed);
    EXPECT_EQ(At(d, 40, 30), kWhite);
    EXPECT_EQ(At(d, 9, 9), kWhite);
}

TEST(MetafileRender, WindowsMetafileBitmapAndObjects) {
    // A 2 x 2 bitmap stretched over 40 x 40 pixels; then an object table
    // slot freed and reused by the next created object.
    Wmf w;
    w.Window(0, 0, 100, 50);
    w.StretchDib(10, 5, 40, 40, 2, 2, mftest::Dib24(2, 2, {Rgb(255, 0, 0), Rgb(0, 255, 0), Rgb(0, 0, 255), Rgb(255, 255, 0)}));
    w.Pen(5, 0, 0).Brush(0, kRed);  // 0, 1
    w.Delete(1).Brush(0, kGreen);   // takes slot 1 again
    w.Select(0).Select(1).Rectangle(60, 10, 90, 40);
    Decoded d = DecodeBytes(mftest::PlaceableFile(Box(100, 50), w));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(At(d, 15, 10), kRed);      // top-left quadrant
    EXPECT_EQ(At(d, 45, 10), kGreen);    // top-right
    EXPECT_EQ(At(d, 15, 40), kBlue);     // bottom-left
    EXPECT_EQ(At(d, 45, 40), Rgb(255, 255, 0));
    EXPECT_EQ(At(d, 5, 25), kWhite);     // left of the bitmap
    EXPECT_EQ(At(d, 75, 25), kGreen);    // the reused slot's brush
    CheckReference(d, "wmf_bitmap");
}

TEST(MetafileRender, WindowsMetafileText) {
    Wmf w;
    w.Window(0, 0, 200, 60);
    w.Font(-40, "Arial").Select(0);
    w.Record(0x0209, {0, 0xFF});   // text colour blue
    w.Record(0x0102, {1});         // transparent background
    w.TextOut(10, 10, "HHHH");
    Decoded d = DecodeBytes(mftest::PlaceableFile(Box(200, 60), w));
    ASSERT_TRUE(d.ok) << d.error;
    size_t ink = 0, stray = 0;
    for (uint32_t y = 0; y < d.height; ++y)
        for (uint32_t x = 0; x < d.width; ++x) {
            const uint32_t c = At(d, x, y);
            const bool inside = x >= 10 && x < 150 && y >= 10 && y < 50;
            if (c != kWhite) (inside ? ink : stray) += 1;
        }
    EXPECT_GT(ink, 200u);   // four capital letters of ~30 pixels
    EXPECT_EQ(stray, 0u);   // and nothing outside their cell
}

TEST(MetafileRender, OpaqueTextRectangleAndHatchedBrush) {
    Wmf w;
    w.Window(0, 0, 100, 50);
    w.Record(0x0201, {0, 0xFF});               // background colour blue
    // ExtTextOut with ETO_OPAQUE, a rectangle and no characters.
    w.Record(0x0A32, {0, 0, 0, 2, 5, 5, 45, 45});
    w.Pen(5, 0, 0).Brush(2, kRed, 4);          // hatched cross, red on the background
    w.Record(0x0201, {0xFFFF, 0xFF});          // background white for the hatch
    w.Select(0).Select(1).Rectangle(50, 0, 100, 50);
    Decoded d = DecodeBytes(mftest::PlaceableFile(Box(100, 50), w));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(At(d, 5, 5), kBlue);
    EXPECT_EQ(At(d, 44, 44), kBlue);
    EXPECT_EQ(At(d, 45, 45), kWhite);
    size_t red = 0, white = 0;
    for (uint32_t y = 0; y < 50; ++y)
        for (uint32_t x = 50; x < 100; ++x) (At(d, x, y) == kRed ? red : white) += 1;
    EXPECT_GT(red, 400u);    // one row and one column in eight, roughly 2 x 1/8
    EXPECT_GT(white, 1500u);
}

TEST(MetafileRender, PolygonFillModes) {
    // A five-pointed star: its inner pentagon is filled only with the
    // winding rule.
    for (int mode : {1, 2}) {
        Wmf w;
        w.Window(0, 0, 50, 50).Pen(5, 0, 0).Brush(0, kRed).Select(0).Select(1);
        w.Record(0x0106, {mode});  // SetPolyFillMode
        w.Poly(0x0324, {25, 2, 39, 47, 2, 18, 48, 18, 11, 47});
        Decoded d = DecodeBytes(mftest::PlaceableFile(Box(50, 50), w));
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(At(d, 25, 10), kRed) << mode;   // a point of the star
        EXPECT_EQ(At(d, 25, 28), mode == 2 ? kRed : kWhite) << mode;
    }
}

Emf ShapesEmf() {
    Emf e;
    e.Record(17, {1});                                   // MM_TEXT
    e.Pen(1, 5, 0, 0).Brush(2, 0, kRed).Brush(3, 0, kBlue).Pen(4, 0, 1, kBlack);
    e.Select(1).Select(2);
    e.Record(43, {5, 5, 25, 25});                        // Rectangle
    e.Record(33, {});                                    // SaveDC
    e.Xform(35, 1, 0, 0, 1, 30, 0);                      // world: move right by 30
    e.Select(3).Record(43, {5, 5, 25, 25});              // the same box, blue, moved
    e.Record(34, {-1});                                  // RestoreDC: transform back
    e.Select(0x80000004u);                               // stock black brush
    e.Record(42, {5, 30, 25, 45});                       // Ellipse under the first box
    // Path: a triangle filled green with the winding rule.
    e.Brush(5, 0, kGreen).Select(5);
    e.Record(59, {});
    e.Poly(86, {65, 5, 95, 5, 80, 25});                  // Polygon16
    e.Record(60, {});
    e.Record(62, {0, 0, 0, 0});                          // FillPath
    // Clipped rectangle: only its part inside the clip is drawn.
    e.Record(33, {});
    e.Record(30, {60, 30, 80, 45});                      // IntersectClipRect
    e.Select(2).Record(43, {50, 30, 95, 48});
    e.Record(34, {-1});
    // Pie and a Bezier line.
    e.Select(4).Select(3);
    e.Record(47, {30, 30, 50, 50, 50, 40, 40, 30});      // Pie: right then top: a quarter
    e.Poly(85, {0, 49, 30, 49, 60, 49, 99, 49});         // PolyBezier16 along the bottom
    return e;
}

TEST(MetafileRender, EnhancedMetafileShapes) {
    Decoded d = DecodeBytes(ShapesEmf().Build(0, 0, 100, 50));
    ASSERT_TRUE(d.ok) << d.error;
    ASSERT_EQ(d.width, 100u);
    ASSERT_EQ(d.height, 50u);
    EXPECT_EQ(At(d, 15, 15), kRed);
    EXPECT_EQ(At(d, 45, 15), kBlue);    // moved by the world transform
    EXPECT_EQ(At(d, 15, 37), kBlack);   // ellipse drawn after RestoreDC, untransformed
    EXPECT_EQ(At(d, 45, 46), kWhite);   // no second ellipse
    EXPECT_EQ(At(d, 80, 12), kGreen);   // filled path
    EXPECT_EQ(At(d, 66, 20), kWhite);   // outside the triangle
    EXPECT_EQ(At(d, 70, 40), kRed);     // clipped rectangle inside the clip
    EXPECT_EQ(At(d, 55, 40), kWhite);   // ... and outside it
    EXPECT_EQ(At(d, 90, 40), kWhite);
    EXPECT_EQ(At(d, 44, 36), kBlue);    // the pie's quarter (top right of its box)
    EXPECT_EQ(At(d, 36, 44), kWhite);   // not its bottom left
    EXPECT_EQ(At(d, 50, 49), kBlack);   // the Bezier line
    CheckReference(d, "emf_shapes");
}

TEST(MetafileRender, EnhancedMetafileMapModeAndText) {
    Emf e;
    e.Record(17, {8});                   // MM_ANISOTROPIC
    e.Record(9, {1000, 500});            // window extent
    e.Record(11, {100, 50});             // viewport extent
    e.Brush(1, 0, kBlue).Pen(2, 5, 0, 0).Select(1).Select(2);
    e.Record(43, {0, 0, 500, 500});      // left half
    e.Record(17, {1});
    e.Record(24, {kRed});                // text colour
    e.Record(18, {1});                   // transparent
    e.TextW(60, 10, u"\u00c9T");
    Decoded d = DecodeBytes(e.Build(0, 0, 100, 50));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(At(d, 10, 25), kBlue);
    EXPECT_EQ(At(d, 49, 49), kBlue);
    EXPECT_EQ(At(d, 50, 49), kWhite);
    size_t red = 0;
    for (uint32_t y = 0; y < d.height; ++y)
        for (uint32_t x = 50; x < d.width; ++x) red += At(d, x, y) == kRed;
    EXPECT_GT(red, 10u);
}

TEST(MetafileRender, EnhancedMetafileBitmapsAndPatternBlits) {
    const Bytes dib = mftest::Dib24(2, 2, {Rgb(255, 0, 0), Rgb(0, 255, 0), Rgb(0, 0, 255), Rgb(255, 255, 0)});
    Emf e;
    e.StretchDib(10, 5, 40, 40, 0, 0, 2, 2, dib);
    e.StretchDib(60, 5, 20, 20, 1, 0, 1, 1, dib);  // bottom row, right pixel
    // BitBlt without a source: BLACKNESS over a strip.
    e.Record(76, {0, 0, 0, 0, 85, 30, 10, 15, 0x42, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    Decoded d = DecodeBytes(e.Build(0, 0, 100, 50));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(At(d, 15, 10), kRed);
    EXPECT_EQ(At(d, 45, 10), kGreen);
    EXPECT_EQ(At(d, 15, 40), kBlue);
    EXPECT_EQ(At(d, 45, 40), Rgb(255, 255, 0));
    EXPECT_EQ(At(d, 70, 15), Rgb(255, 255, 0));
    EXPECT_EQ(At(d, 70, 30), kWhite);
    EXPECT_EQ(At(d, 90, 40), kBlack);
    EXPECT_EQ(At(d, 90, 25), kWhite);
}

// ---- hostile input ------------------------------------------------------------

TEST(MetafileHostile, EveryTruncationAndBadCountsDecodeSafely) {
    std::vector<Bytes> files = {mftest::PlaceableFile(Box(100, 50), ShapesWmf()),
                                ShapesEmf().Build(0, 0, 100, 50)};
    {
        // Counts, sizes and indexes beyond what the records hold.
        Wmf w;
        w.Window(0, 0, 100, 50);
        w.Record(0x0324, {30000, 1, 2, 3, 4});          // polygon claims 30000 points
        w.Record(0x0538, {2, 1000, 1000, 1, 1});        // poly-polygon counts overshoot
        w.Record(0x012D, {999}).Record(0x01F0, {999});  // objects never created
        w.Record(0x0127, {-50}).Record(0x0127, {40});   // restores beyond the saves
        w.Record(0x020C, {0, 0}).Rectangle(1, 1, 9, 9); // zero window extent
        w.StretchDib(0, 0, 10, 10, 2, 2, Bytes(20, 0)); // bitmap without bits
        files.push_back(mftest::PlaceableFile(Box(100, 50), w));
        Emf e;
        e.Record(8, {0, 0, 0, 0, 3, 10, 4000000000, 2, 2});  // counts overflow
        e.Record(3, {0, 0, 0, 0, 0x7FFFFFFF});
        e.Record(37, {70000}).Record(40, {70000}).Record(38, {70000, 0, 1, 0, 0});
        e.Xform(35, 1e30f, 0, 0, 1e30f, 0, 0).Record(42, {0, 0, 10, 10});
        e.Xform(35, 0, 0, 0, 0, 0, 0).Record(43, {0, 0, 10, 10});
        e.Record(35, {0x7FC00000, 0, 0, 0x7FC00000, 0, 0});  // NaN transform
        e.Record(36, {0, 0, 0, 0, 0, 0, 1});                 // back to identity
        e.Record(42, {-2000000000, -2000000000, 2000000000, 2000000000});
        e.Record(84, {0, 0, 0, 0, 1, 0, 0, 5, 5, 100000, 76, 0, 0, 0, 0, 0, 0});
        e.Record(81, {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 80, 4000, 80, 4000, 0, 0xCC0020, 10, 10});
        for (int i = 0; i < 300; ++i) e.Record(33, {});
        files.push_back(e.Build(0, 0, 100, 50));
    }
    for (const Bytes& file : files) {
        for (size_t n = 0; n <= file.size(); n += (n < 200 ? 1 : 7)) {
            Bytes part(file.begin(), file.begin() + static_cast<ptrdiff_t>(n));
            Decoded d = DecodeBytes(part, CKIMAGE_FORMAT_WMF);
            if (d.ok) {
                EXPECT_EQ(d.bgra.size(), size_t{d.width} * d.height * 4);
            }
        }
    }
}

TEST(MetafileHostile, RecordSizeZeroOrPastTheEndStopsPlaying) {
    for (uint32_t size : {0u, 1u, 2u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        Wmf w;
        w.Window(0, 0, 100, 50).Pen(5, 0, 0).Brush(0, kRed).Select(0).Select(1);
        w.Rectangle(0, 0, 50, 50);
        Bytes record;
        mftest::Put32(record, size);
        mftest::Put16(record, 0x041B);
        w.records.insert(w.records.end(), record.begin(), record.end());
        w.Rectangle(50, 0, 100, 50);  // never reached
        Decoded d = DecodeBytes(mftest::PlaceableFile(Box(100, 50), w));
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(At(d, 25, 25), kRed);
        EXPECT_EQ(At(d, 75, 25), kWhite) << size;
    }
}

TEST(MetafileDetect, TrialOrderReachesTheMetafileCodec) {
    Decoded wmf = DecodeBytes(mftest::PlaceableFile(Box(96, 48), Wmf()));
    ASSERT_TRUE(wmf.ok) << wmf.error;
    CkImage img;
    Bytes emf = Emf().Build(0, 0, 8, 8);
    ASSERT_TRUE(img.Decode(emf.data(), static_cast<uint32_t>(emf.size()), 0));
    EXPECT_EQ(img.Format(), uint32_t{CKIMAGE_FORMAT_WMF});
}

// Writes the metafile seeds of the fuzz target fuzz_metafile:
//   test_codec --gtest_also_run_disabled_tests --gtest_filter='*WriteMetafileSeeds*'
TEST(MetafileDetect, DISABLED_WriteMetafileSeeds) {
    const std::string dir = std::string(KF_CODEC_CORPUS_DIR) + "/../metafile_seeds";
    auto write = [&](const std::string& name, const Bytes& b) {
        std::ofstream(dir + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    };
    write("shapes.wmf", mftest::PlaceableFile(Box(100, 50), ShapesWmf()));
    write("shapes.emf", ShapesEmf().Build(0, 0, 100, 50));
    Wmf text;
    text.Window(0, 0, 200, 60).Font(-40, "Arial").Select(0).TextOut(10, 10, "Hi");
    write("text.wmf", mftest::PlaceableFile(Box(200, 60), text));
    Wmf bitmap;
    bitmap.StretchDib(0, 0, 40, 40, 2, 2, mftest::Dib24(2, 2, {1, 2, 3, 4}));
    write("bitmap.wmf", mftest::PlaceableFile(Box(50, 50), bitmap));
}

}  // namespace
