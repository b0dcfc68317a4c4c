// Metafiles whose sizes, counts, handles and extents lie: each is answered
// with an error or a picture and a warning, within the pixel limit.
#include <cmath>
#include <functional>

#include "picture_check.h"

namespace metafile_test {
namespace {

using vexclip::metafile::DrawEmf;
using vexclip::metafile::DrawWmf;
using vexclip::metafile::ErrorCode;

// The options of every hostile case: a 1 MiB picture at most.
DrawOptions Small() {
    // At four bytes a pixel 1 << 20 bytes hold 262144 pixels, for instance 512 x 512, far more
    // than the builders' default 96 x 96 needs. Only a lying size can reach the limit.
    DrawOptions o;
    o.maxBytes = 1 << 20;
    return o;
}

// A case holds a function rather than bytes, so the metafile is built when its test runs and not
// while the static tables are initialised.
struct HostileCase {
    const char *name;
    std::function<Bytes()> build;
    ErrorCode code;           // None: a picture is made
    // Searched for as a substring, so a case can name just the record type or also the count. The
    // empty string skips the search.
    const char *warningPart;  // in one of its warnings; "" for none wanted
};

// The builder's header and end record stay consistent with what `f` adds, so a case built this way
// lies only in the records it writes itself.
Bytes EmfWith(const std::function<void(EmfBuilder &)> &f) {
    EmfBuilder b;
    f(b);
    return b.finish();
}

// Overwrites four bytes, low byte first, in its own copy, so calls can be nested to patch several
// fields. `at` + 4 must not pass the end of `b`, as nothing checks it.
Bytes SetU32(Bytes b, std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    return b;
}

const HostileCase kEmfCases[] = {
    {"RecordSizePastTheEnd",
     [] { return EmfWith([](EmfBuilder &b) {
              // Type 43 with a size of 0x1000: it claims 4096 bytes where only these 8 and the 20
              // of the end record are left.
              b.bytes({43, 0, 0, 0, 0, 0x10, 0, 0});
          }); },
     ErrorCode::None, "claims"},
    {"RecordSizeZero",
     [] { return EmfWith([](EmfBuilder &b) {
              // Stepping forward by a size of 0 would read this same record for ever.
              b.bytes({43, 0, 0, 0, 0, 0, 0, 0});
          }); },
     ErrorCode::None, "claims 0 bytes"},
    {"PolygonCountOverflows",
     [] { return EmfWith([](EmfBuilder &b) {
              // In 32 bits the 28 bytes before the points plus 4 for each of 0xFFFFFFFF points
              // wrap to 24, which would seem to fit this 32-byte record.
              b.record(86, {0, 0, 0, 0, 0xFFFFFFFF, 0});
          }); },
     ErrorCode::None, "damaged and skipped: EMR_POLYGON16"},
    {"PolyPolygonCountsOverflow",
     [] {
         // The two polygons' counts, 0xFFFFFFFF and 2, add up to 1 in 32 bits, just the total the
         // record states. Only a wider sum shows the lie.
         return EmfWith([](EmfBuilder &b) { b.record(91, {0, 0, 0, 0, 2, 1, 0xFFFFFFFF, 2, 0}); });
     },
     ErrorCode::None, "EMR_POLYPOLYGON16"},
    {"PolyPolygonManyPolygons",
     [] { return EmfWith([](EmfBuilder &b) {
              // 0x40000000 counts of 4 bytes each take 2^32 bytes, which is 0 in 32 bits.
              b.record(8, {0, 0, 0, 0, 0x40000000, 4});
          }); },
     ErrorCode::None, "EMR_POLYPOLYGON"},
    {"HandleOutOfRange",
     [] {
         return EmfWith([](EmfBuilder &b) {
             // The table has 16 handles, so 16 is the first one past it, and 0 is reserved for the
             // metafile itself. With the unknown stock object 99 below, each of the six calls is
             // one of the six damaged records expected.
             b.select(0x7FFFFFFF).deleteObject(16).pen(65535, 0, 1, 0).brush(0, 0, 0).select(0);
             b.select(kStock | 99);
         });
     },
     ErrorCode::None, "6 records damaged"},
    {"DeepSaveDc",
     [] {
         return EmfWith([](EmfBuilder &b) {
             // The saves are balanced by one relative restore of -100000, which asks for the very
             // first of them. The warning expected names that restore.
             for (int i = 0; i < 100000; ++i) b.record(33, {});
             b.record(34, {static_cast<uint32_t>(-100000)}).rectangle(0, 0, 10, 10);
         });
     },
     ErrorCode::None, "EMR_RESTOREDC"},
    {"ManyExcludedRectangles",
     [] {
         return EmfWith([](EmfBuilder &b) {
             // The one-pixel cells cycle through x 0 to 89 in the top row, so 20000 records cut
             // out only 90 different cells. The case is about the number of clip operations, not
             // the area they remove.
             for (int i = 0; i < 20000; ++i) b.excludeClip(i % 90, 0, i % 90 + 1, 1);
             b.rectangle(0, 0, 96, 96);
         });
     },
     ErrorCode::None, "EMR_EXCLUDECLIPRECT"},
    {"HugeFrame",
     [] { return SetU32(SetU32(EmfBuilder().finish(), 32, 0x7FFFFFFF), 36, 0x7FFFFFFF); },
     ErrorCode::TooLarge, ""},
    {"EmptyFrameAndBounds",
     [] { return SetU32(SetU32(SetU32(EmfBuilder().finish(), 32, 0), 16, 0x80000000), 20, 0); },
     ErrorCode::NoSize, ""},
    {"HeaderCutShort",
     [] {
         // 60 bytes end inside the 108-byte header, after the signature and before the fields that
         // give the device's size.
         const Bytes whole = EmfBuilder().finish();
         return Bytes(whole.begin(), whole.begin() + 60);
     },
     ErrorCode::Truncated, ""},
    {"HeaderSizePastTheEnd", [] { return SetU32(EmfBuilder().finish(), 4, 100000); },
     ErrorCode::Truncated, ""},
    {"HugeCoordinates",
     [] {
         return EmfWith([](EmfBuilder &b) {
             // The width, INT32_MAX - INT32_MIN, is 2^32 - 1 and overflows a signed 32-bit
             // subtraction.
             b.rectangle(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX)
                 .ellipse(INT32_MIN, 0, INT32_MAX, 5);
             b.record(45, {0x80000000, 0, 0x7FFFFFFF, 9, 1, 1, 0x80000000, 3});  // ARC
             // The radius is the largest unsigned value and the sweep's bits are the float 2^127:
             // finite, but far beyond a full turn.
             b.record(41, {5, 5, 0xFFFFFFFF, 0, 0x7F000000});                    // ANGLEARC
             // Sets the window extent, the anisotropic mode 8 and the viewport extent. One logical
             // unit down then becomes -2^31 device units, and the rectangle after it is drawn
             // through that mapping.
             b.record(9, {0x7FFFFFFF, 1}).record(17, {8}).record(11, {0x7FFFFFFF, 0x80000000});
             b.rectangle(0, 0, 50, 50);
         });
     },
     ErrorCode::None, ""},
    {"WorldTransformNotANumber",
     [] {
         return EmfWith([](EmfBuilder &b) {
             // The first matrix has a NaN, the second is all zeros and cannot be inverted, and the
             // third scales x by 1e30. Each has to be counted as damaged.
             b.worldTransform(std::nanf(""), 0, 0, 1, 0, 0).worldTransform(0, 0, 0, 0, 0, 0);
             b.worldTransform(1e30f, 0, 0, 1, 0, 0);
         });
     },
     ErrorCode::None, "3 records damaged"},
    {"BitmapLargerThanTheLimit",
     [] {
         Bytes dib = Dib24(2, {0, 0, 0, 0});
         // Offsets 4 and 8 of the DIB header are its width and height. 60000 x 60000 pixels of 24
         // bits would take 10.8 GB, while the DIB still holds its four pixels.
         dib = SetU32(SetU32(dib, 4, 60000), 8, 60000);
         return EmfWith([&](EmfBuilder &b) { b.stretchDib(0, 0, 10, 10, dib, 60000, 60000); });
     },
     ErrorCode::None, "not drawn: EMR_STRETCHDIBITS"},
    {"BitmapRowsCutShort",
     [] {
         Bytes dib = Dib24(2, {0, 0, 0, 0});
         // The header now promises 1000 rows of 8 bytes, 8000 in all, but the two real rows give
         // 16.
         dib = SetU32(dib, 8, 1000);
         return EmfWith([&](EmfBuilder &b) { b.stretchDib(0, 0, 10, 10, dib, 2, 2); });
     },
     ErrorCode::None, "EMR_STRETCHDIBITS"},
    {"BitmapOffsetsPastTheRecord",
     [] {
         Bytes r = EmfWith([](EmfBuilder &b) {
             b.stretchDib(0, 0, 10, 10, Dib24(2, {0, 0, 0, 0}), 2, 2);
         });
         // The first record starts at 108, after the header, and offBitsSrc is 56 bytes into it.
         // With the 16 bytes of pixels the end, 0xFFFFFFF0 + 16, wraps to 0 in 32 bits.
         return SetU32(r, 108 + 56, 0xFFFFFFF0);  // offBitsSrc
     },
     ErrorCode::None, "EMR_STRETCHDIBITS"},
    {"FontHeightExtremes",
     [] {
         return EmfWith([](EmfBuilder &b) {
             // A negative height has its sign taken off to get the character height, and INT32_MIN
             // has no positive counterpart in 32 bits. Five texts follow in this case, of which
             // four are expected to be reported as not drawn.
             b.font(1, INT32_MIN, u"Arial").select(1).text(0, 0, u"A");
             b.font(2, INT32_MAX, u"Arial", 1000, INT32_MIN).select(2).text(0, 0, u"A");
             b.font(3, -30000, u"Arial").select(3).text(0, 0, u"W");
             b.font(4, -3000, u"Arial").select(4).text(-1000, -1000, u"W");
             // Within the largest height, but twenty times as wide.
             Bytes wide;
             // Written by hand because font() stores a width of 0. The fields are handle, height,
             // width, escapement, orientation and weight.
             for (int32_t v : {5, -15000, 1000000, 0, 0, 400})
                 Put32(wide, static_cast<uint32_t>(v));
             for (int i = 0; i < 8; ++i) wide.push_back(0);
             // Five letters and 27 NULs fill the 32 characters of the face name.
             for (char16_t c : std::u16string(u"Arial") + std::u16string(27, u'\0')) Put16(wide, c);
             b.raw(82, wide).select(5).text(0, 0, u"W");
         });
     },
     ErrorCode::None, "4 records not drawn: EMR_EXTTEXTOUTW \u00d7 4"},
    {"TextCountPastTheRecord",
     [] {
         Bytes r = EmfWith([](EmfBuilder &b) { b.text(0, 0, u"abc"); });
         // The character count is 44 bytes into the text record. At two bytes each the string
         // would take 0xFFFFFFFE bytes, and added to its offset of 76 that wraps to 74 in 32 bits.
         return SetU32(r, 108 + 44, 0x7FFFFFFF);
     },
     ErrorCode::None, "EMR_EXTTEXTOUTW"},
    {"RegionCountPastTheRecord",
     [] {
         return EmfWith([](EmfBuilder &b) {
             // The region claims 0x10000000 rectangles of 16 bytes, 2^32 bytes in all and so 0 in
             // 32 bits, but only one rectangle follows.
             b.record(75, {48, 5, 32, 1, 0x10000000, 0, 0, 0, 0, 0, 0, 0, 10, 10});
         });
     },
     ErrorCode::None, "EMR_EXTSELECTCLIPRGN"},
    {"GradientIndicesAndCountsPastTheRecord",
     [] {
         return EmfWith([](EmfBuilder &b) {
             // Two vertices and one rectangle between vertices 0 and 5, where only 0 and 1 exist.
             b.record(118, {0, 0, 0, 0, 2, 1, 0, 0, 0, 0, 0, 10, 10, 0, 0, 0, 5});
             // 0x10000000 vertices of 16 bytes again multiply to 0 in 32 bits. The record after
             // this one has nothing to draw and a mode, 7, that GDI does not define.
             b.record(118, {0, 0, 0, 0, 0x10000000, 1, 2});
             b.record(118, {0, 0, 0, 0, 0, 0, 7});
         });
     },
     ErrorCode::None, "3 records damaged and skipped: EMR_GRADIENTFILL \u00d7 3"},
    {"MaskAndParallelogramBlitsWithLyingBitmaps",
     [] {
         return EmfWith([](EmfBuilder &b) {
             b.record(78, {0, 0, 0, 0, 0, 0, 5, 5});  // MASKBLT cut short
             std::initializer_list<uint32_t> plg = {
                 0,          0,          0, 0, 0, 0, 0x7FFFFFFF, 0, 0, 0x7FFFFFFF, 0, 0,
                 0x7FFFFFFF, 0x7FFFFFFF, 1, 0, 0, 1, 0,          0, 0, 0,          0, 140,
                 0xFFFFFF00, 160,        8, 0, 0, 0, 0,          0, 0, 0};
             b.record(79, plg);  // PLGBLT: a huge source, its header past the record
         });
     },
     ErrorCode::None, "EMR_MASKBLT"},
    {"PathBracketNeverClosed",
     [] {
         return EmfWith([](EmfBuilder &b) {
             b.record(59, {});
             // No ENDPATH (60) follows these lines, so the fill comes while the path is still
             // being recorded and has no finished path to work on.
             for (int i = 0; i < 1000; ++i) b.lineTo(i % 96, i % 7);
             b.record(62, {0, 0, 0, 0});  // FILLPATH inside the bracket
         });
     },
     ErrorCode::None, "EMR_FILLPATH"},
};

// The instantiation below registers this suite as Metafile/HostileEmf, which leaves the bare name
// free for the plain TEST further down.
class HostileEmf : public ::testing::TestWithParam<HostileCase> {};

// Checks the error code first, then the buffer of a picture that was made, then the warning. A
// case that expects an error passes the middle step by.
TEST_P(HostileEmf, AnsweredWithinLimits) {
    const HostileCase &c = GetParam();
    const auto r = DrawEmf(c.build(), Small());
    EXPECT_EQ(r.error.code, c.code) << r.error.detail;
    if (r.ok()) {
        EXPECT_LE(r.picture.rgba.size(), std::size_t{1} << 20);
        // Rows have no padding, so the buffer is exactly four bytes a pixel. The product is taken
        // in size_t so that it cannot wrap in 32 bits.
        EXPECT_EQ(r.picture.rgba.size(), std::size_t{r.picture.width} * r.picture.height * 4);
    }
    if (*c.warningPart != 0) {
        std::string all;
        // Joined one to a line, so the text may be in any of the warnings and a failure prints
        // them all.
        for (const auto &w : r.picture.warnings) all += w + "\n";
        EXPECT_NE(all.find(c.warningPart), std::string::npos) << all;
    }
}

// The case's name becomes part of the test's name, so it has to be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Metafile, HostileEmf, ::testing::ValuesIn(kEmfCases),
                         [](const auto &param) { return std::string(param.param.name); });

TEST(HostileEmf, MitredPenWiderThanAnyPictureStaysInCairosRange) {
    // A geometric pen of 2^31 units, drawn at 24 dpi: its outline once
    // wrapped Cairo's fixed-point coordinates and pixman wrote past the
    // picture (found by fuzz_metafile).
    EmfBuilder b;
    // 0x12200 is a geometric pen with flat caps and mitred joins; 0x12000 on the next line has
    // round caps. One width is just above INT32_MIN and the other is INT32_MAX, so both signs are
    // covered.
    b.pen(1, 0x12200, INT32_MIN + 3, 0).select(1).rectangle(5, 5, 40, 30);
    b.pen(2, 0x12000, INT32_MAX, 0).select(2).moveTo(5, 90).lineTo(90, 5);
    DrawOptions o = Small();
    // The frame is one inch wide, so the picture is 24 x 24 pixels and the pens are scaled down to
    // a quarter.
    o.dpi = 24;
    const auto r = DrawEmf(b.finish(), o);
    ASSERT_TRUE(r.ok()) << r.error.detail;
    EXPECT_TRUE(r.picture.warnings.empty());
}

// Sets the anisotropic mode and a 96 x 96 window before the case's own records, so these use the
// same units as the EMF cases. `objects` is the size of the object table that the header states.
Bytes WmfWith(const std::function<void(WmfBuilder &)> &f, uint16_t objects = 8) {
    WmfBuilder b(objects);
    b.mapMode(8).windowExt(96, 96);
    f(b);
    return b.finish();
}

const HostileCase kWmfCases[] = {
    {"RecordSizeZero",
     [] { return WmfWith([](WmfBuilder &b) {
              // A WMF record starts with its size in 16-bit words and then its function, here
              // 0x041B, a rectangle. A size of 0 would never move on to the next record.
              b.bytes({0, 0, 0, 0, 0x1B, 4});
          }); }, ErrorCode::None,
     "claims 0 bytes"},
    {"RecordSizePastTheEnd",
     [] { return WmfWith([](WmfBuilder &b) {
              // 0x7FFFFFFF words are 0xFFFFFFFE bytes, which no longer fits a signed 32-bit size.
              b.bytes({0xFF, 0xFF, 0xFF, 0x7F, 0x1B, 4});
          }); },
     ErrorCode::None, "claims"},
    {"ObjectTableFull",
     [] {
         // The table has one slot. The first brush takes it, the second finds none free, and 1 and
         // 7 are past its end, which makes three damaged records.
         return WmfWith([](WmfBuilder &b) { b.brush(0, 0).brush(0, 0).select(1).select(7); }, 1);
     },
     ErrorCode::None, "3 records damaged"},
    {"PolygonCountPastTheRecord",
     [] { return WmfWith([](WmfBuilder &b) {
              // 32767 points would need 131068 bytes, but one point follows.
              b.record(0x0324, {32767, 1, 1});
          }); },
     ErrorCode::None, "META_POLYGON"},
    {"PolyPolygonCountsPastTheRecord",
     [] { return WmfWith([](WmfBuilder &b) {
              // The two counts add up to 131070, more than 16 bits hold, and again only one point
              // follows.
              b.record(0x0538, {2, 65535, 65535, 1, 1});
          }); },
     ErrorCode::None, "META_POLYPOLYGON"},
    {"RegionScansPastTheRecord",
     [] {
         return WmfWith([](WmfBuilder &b) {
             // The region claims 5000 scans, but the record ends inside the first.
             b.record(0x06FF, {0, 6, 0, 0, 0, 5000, 0, 0, 0, 10, 10, 4, 0, 10, 0});
         });
     },
     ErrorCode::None, "META_CREATEREGION"},
    {"TextCountPastTheRecord",
     [] { return WmfWith([](WmfBuilder &b) {
              // 30000 characters are claimed where the record holds two, the bytes of 0x4141, and
              // then the position.
              b.record(0x0521, {30000, 0x4141, 0, 0});
          }); },
     ErrorCode::None, "META_TEXTOUT"},
    {"RestoreDcTooFar",
     [] { return WmfWith([](WmfBuilder &b) { b.record(0x001E, {}).record(0x0127, {-32768}); }); },
     ErrorCode::None, "META_RESTOREDC"},
    {"DibHeaderDamaged",
     [] {
         Bytes dib = Dib24(2, {0, 0, 0, 0});
         // The DIB's first field is its header's size, and 7 is shorter than even the 12-byte core
         // header.
         dib = SetU32(dib, 0, 7);
         return WmfWith([&](WmfBuilder &b) { b.stretchDib(0, 0, 10, 10, dib, 2, 2); });
     },
     ErrorCode::None, "META_STRETCHDIB"},
    {"NotAWmf", [] { return Bytes{1, 0, 10, 0, 0, 3}; }, ErrorCode::NotMetafile, ""},
};

class HostileWmf : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileWmf, AnsweredWithinLimits) {
    const HostileCase &c = GetParam();
    // A WMF's standard header states no picture size, so the size is passed in beside the bytes.
    const auto r = DrawWmf(c.build(), kInchPict, Small());
    EXPECT_EQ(r.error.code, c.code) << r.error.detail;
    if (*c.warningPart != 0) {
        std::string all;
        for (const auto &w : r.picture.warnings) all += w + "\n";
        EXPECT_NE(all.find(c.warningPart), std::string::npos) << all;
    }
}

INSTANTIATE_TEST_SUITE_P(Metafile, HostileWmf, ::testing::ValuesIn(kWmfCases),
                         [](const auto &param) { return std::string(param.param.name); });

TEST(HostileWmf, HugeExtentsAreRefusedBeforeAllocating) {
    const Bytes wmf = WmfWith([](WmfBuilder &) {});
    // The extents multiply to about 2^62, so width times height times four bytes overflows even 64
    // bits unless the size is limited first.
    EXPECT_EQ(DrawWmf(wmf, MetafilePict{8, 0x7FFFFFFF, 0x7FFFFFFF}, Small()).error.code,
              ErrorCode::TooLarge);
    // Built without WmfWith, so that its 96 x 96 window is not set. With no MetafilePict the size
    // has to come from the window extent, here the largest a signed 16-bit field holds.
    WmfBuilder b;
    b.windowExt(32767, 32767);
    EXPECT_EQ(DrawWmf(b.finish(), std::nullopt, Small()).error.code, ErrorCode::TooLarge);
}

}  // namespace
}  // namespace metafile_test
