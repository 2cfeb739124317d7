/*
 * Turns drawing calls into cairo operations on an image and into journal lines that can be
 * compared as text. A supplier makes paths, brushes, pens, shaders and fonts, which merely hold
 * values; a surface reads them when a draw call is made and replays the path on its cairo context.
 * Drawing calls write their journal line before checking for null arguments, so a call that draws
 * nothing still leaves a trace. Canvas ties one image, journal, supplier and surface together, and
 * the helpers in utils build on the surface calls.
 */
#include "outside/host/orvui_drawbot.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <sstream>

#include <cairo.h>

namespace orvui {
namespace drawbot {

namespace {

// Default stream formatting keeps six significant digits, which hides float noise: 0.1f widened to
// double still prints as 0.1, and 1234567 prints as 1.23457e+06.
std::string Num(double v)
{
    std::ostringstream s;
    s << v;
    return s.str();
}

std::string PathText(const PathInterface* path)
{
    if (!path)
        return "null";
    std::ostringstream s;
    s << "path[";
    // Both tables are indexed by Op::Kind, so their order must follow that enum; counts says how
    // many entries of v each kind uses. A move to (1, 2) followed by a close reads path[M1,2 Z].
    const char* names[] = {"M", "L", "C", "Z", "R", "A"};
    const int counts[] = {2, 2, 6, 0, 4, 5};
    bool first = true;
    for (const auto& op : path->GetOps()) {
        s << (first ? "" : " ") << names[op.kind];
        first = false;
        for (int i = 0; i < counts[op.kind]; ++i)
            s << (i ? "," : "") << op.v[i];
    }
    s << "]";
    return s.str();
}

// Shared by the whole process; being atomic, it can be set and read from different threads without
// a lock.
std::atomic<unsigned> sFlashDelay{0};

void SetColor(cairo_t* cr, const ColorRGBA& c)
{
    cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
}

// The closure is a pair of the byte vector and the offset read so far. Cairo expects exactly the
// length it asks for, so a short remainder is an error and not a partial read: with 10 bytes and
// offset 8, a request for 4 fails and leaves the offset alone.
cairo_status_t ReadBytes(void* closure, unsigned char* data, unsigned int length)
{
    auto* cursor = static_cast<std::pair<const std::vector<unsigned char>*, std::size_t>*>(closure);
    if (cursor->second + length > cursor->first->size())
        return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, cursor->first->data() + cursor->second, length);
    cursor->second += length;
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::string JournalText(const RectF& r)
{
    return "rect(" + Num(r.left) + ", " + Num(r.top) + ", " + Num(r.width) + ", " + Num(r.height) + ")";
}

std::string JournalText(const ColorRGBA& c)
{
    return "rgba(" + Num(c.red) + ", " + Num(c.green) + ", " + Num(c.blue) + ", " + Num(c.alpha) + ")";
}

ImageInterface::ImageInterface(cairo_surface_t* image) : mImage(image) {}
// Gives back the reference taken by the constructor. The pixels outlive the object if cairo still
// refers to them, for instance as the current source of a context that drew the image.
ImageInterface::~ImageInterface()
{
    cairo_surface_destroy(mImage);
}
int ImageInterface::GetWidth() const
{
    return cairo_image_surface_get_width(mImage);
}
int ImageInterface::GetHeight() const
{
    return cairo_image_surface_get_height(mImage);
}

ImageInterface* ImageInterface::NewSolid(int width, int height, const ColorRGBA& color)
{
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(s);
    SetColor(cr, color);
    cairo_paint(cr);
    // The context has its own reference to the surface, so destroying it leaves s with the one
    // reference that the image takes over.
    cairo_destroy(cr);
    return new ImageInterface(s);
}

ImageInterface* ImageInterface::NewFromPNG(const std::vector<unsigned char>& bytes)
{
    // The cursor can live on the stack because cairo reads the whole stream before the call
    // returns.
    std::pair<const std::vector<unsigned char>*, std::size_t> cursor(&bytes, 0);
    cairo_surface_t* s = cairo_image_surface_create_from_png_stream(&ReadBytes, &cursor);
    // Cairo reports failure through an error surface, not a null pointer, so the status has to be
    // asked for; the error surface is released like any other.
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    return new ImageInterface(s);
}

// Building a path just records operations; no cairo context is involved until Apply, so one path
// can be replayed on several surfaces. Entries of v that an operation does not use are zero.
void PathInterface::MoveTo(float x, float y)
{
    mOps.push_back({Op::Move, {x, y}});
}
void PathInterface::LineTo(float x, float y)
{
    mOps.push_back({Op::Line, {x, y}});
}

void PathInterface::BezierTo(const PointF& c1, const PointF& c2, const PointF& end)
{
    mOps.push_back({Op::Curve, {c1.x, c1.y, c2.x, c2.y, end.x, end.y}});
}

void PathInterface::AddRect(const RectF& r)
{
    mOps.push_back({Op::Rect, {r.left, r.top, r.width, r.height}});
}
void PathInterface::ClosePath()
{
    mOps.push_back({Op::Close, {}});
}

void PathInterface::AddArc(const PointF& center, float radius, float startDegrees, float endDegrees)
{
    mOps.push_back({Op::Arc, {center.x, center.y, radius, startDegrees, endDegrees}});
}

// Replays the operations under the context's current matrix, so the same path lands elsewhere
// after a Transform. Starting with a new path keeps leftovers of earlier drawing out. The result
// stays as the context's current path for the caller to stroke, fill or clip.
void PathInterface::Apply(cairo_t* cr) const
{
    cairo_new_path(cr);
    for (const auto& op : mOps) {
        const float* v = op.v;
        switch (op.kind) {
            case Op::Move:
                cairo_move_to(cr, v[0], v[1]);
                break;
            case Op::Line:
                cairo_line_to(cr, v[0], v[1]);
                break;
            case Op::Curve:
                cairo_curve_to(cr, v[0], v[1], v[2], v[3], v[4], v[5]);
                break;
            case Op::Close:
                cairo_close_path(cr);
                break;
            case Op::Rect:
                cairo_rectangle(cr, v[0], v[1], v[2], v[3]);
                break;
            case Op::Arc:  // joined to the current point by a line, as in the host's paths
                // Cairo wants radians, so 90 degrees becomes pi/2. An end angle below the start is
                // raised by full turns until it is not.
                cairo_arc(cr, v[0], v[1], v[2], v[3] * M_PI / 180.0, v[4] * M_PI / 180.0);
                break;
        }
    }
}

// A negative length means the whole text and a length past the end is cut to it. At size 12, five
// code units measure 0.5 * 12 * 5 = 30; a surrogate pair counts as two units.
float FontInterface::GetStringWidth(const UTF16String& text, int length) const
{
    std::size_t n = length < 0 ? text.size() : std::min<std::size_t>(text.size(), static_cast<std::size_t>(length));
    return 0.5f * mSize * static_cast<float>(n);
}

// The new context takes its own reference to the target, so the surface does not depend on the
// caller keeping the target alive.
SurfaceInterface::SurfaceInterface(cairo_surface_t* target, Journal journal)
    : mCr(cairo_create(target)), mJournal(std::move(journal))
{
}

SurfaceInterface::~SurfaceInterface()
{
    cairo_destroy(mCr);
}

// Const because queries such as GetClipBounds are journalled too. A surface made with a null
// journal draws without recording.
void SurfaceInterface::Note(const std::string& line) const
{
    if (mJournal)
        mJournal->push_back(line);
}

void SurfaceInterface::PushStateStack()
{
    Note("PushStateStack()");
    cairo_save(mCr);
    // Cairo's saved state does not include mPolicy, so a parallel stack keeps it; the two must be
    // pushed and popped together.
    mPolicies.push_back(mPolicy);
}

void SurfaceInterface::PopStateStack()
{
    Note("PopStateStack()");
    // An extra pop is journalled but goes no further: an unmatched cairo_restore would put the
    // context into an error state, after which it draws nothing more.
    if (mPolicies.empty())
        return;
    cairo_restore(mCr);
    mPolicy = mPolicies.back();
    mPolicies.pop_back();
}

// A value other than None or Med gets cairo's best quality. The policy is also remembered, for
// GetAntiAliasPolicy and for the state stack.
void SurfaceInterface::SetAntiAliasPolicy(AntiAliasPolicy policy)
{
    Note("SetAntiAliasPolicy(" + Num(policy) + ")");
    mPolicy = policy;
    cairo_set_antialias(mCr, policy == kAntiAliasPolicy_None  ? CAIRO_ANTIALIAS_NONE
                             : policy == kAntiAliasPolicy_Med ? CAIRO_ANTIALIAS_FAST
                                                              : CAIRO_ANTIALIAS_BEST);
}

// Blends a translucent colour over what is there under cairo's default operator. The fill uses up
// the path, so nothing carries over to the next call.
void SurfaceInterface::PaintRect(const RectF& rect, const ColorRGBA& color)
{
    Note("PaintRect(" + JournalText(rect) + ", " + JournalText(color) + ")");
    cairo_new_path(mCr);
    cairo_rectangle(mCr, rect.left, rect.top, rect.width, rect.height);
    SetColor(mCr, color);
    cairo_fill(mCr);
}

void SurfaceInterface::StrokePath(const PathInterface* path, const PenInterface* pen)
{
    // The dash part appears in the journal just for pens that have a pattern, so the line for a
    // solid pen stays short.
    std::string dashText;
    if (pen && !pen->GetDashPattern().empty()) {
        dashText = ", dash[";
        for (std::size_t i = 0; i < pen->GetDashPattern().size(); ++i)
            dashText += (i ? "," : "") + Num(pen->GetDashPattern()[i]);
        dashText += "]";
    }
    Note("StrokePath(" + PathText(path) + ", " +
         (pen ? "pen(" + JournalText(pen->GetColor()) + ", " + Num(pen->GetWidth()) + dashText + ")"
              : std::string("null")) +
         ")");
    if (!path || !pen)
        return;
    path->Apply(mCr);
    SetColor(mCr, pen->GetColor());
    cairo_set_line_width(mCr, pen->GetWidth());
    cairo_set_miter_limit(mCr, pen->GetMiterLimit());
    // The codes of joins and caps are ordered differently: join 1 is bevel and 2 is round, while
    // cap 1 is round and 2 is square. Other values fall back to miter and butt.
    cairo_set_line_join(mCr, pen->GetLineJoin() == 1   ? CAIRO_LINE_JOIN_BEVEL
                             : pen->GetLineJoin() == 2 ? CAIRO_LINE_JOIN_ROUND
                                                       : CAIRO_LINE_JOIN_MITER);
    cairo_set_line_cap(mCr, pen->GetLineCap() == 1   ? CAIRO_LINE_CAP_ROUND
                            : pen->GetLineCap() == 2 ? CAIRO_LINE_CAP_SQUARE
                                                     : CAIRO_LINE_CAP_BUTT);
    // The pattern is stored as floats but cairo takes doubles, hence the copy. An empty pattern
    // gives a count of 0, which means a solid line.
    std::vector<double> dashes(pen->GetDashPattern().begin(), pen->GetDashPattern().end());
    cairo_set_dash(mCr, dashes.data(), static_cast<int>(dashes.size()), 0);
    cairo_stroke(mCr);
    // Returns to solid lines so the dash does not linger for code that draws through GetCairo.
    cairo_set_dash(mCr, nullptr, 0, 0);
}

void SurfaceInterface::FillPath(const PathInterface* path, const BrushInterface* brush, bool winding)
{
    Note("FillPath(" + PathText(path) + ", " + (brush ? JournalText(brush->GetColor()) : std::string("null")) + ", " +
         (winding ? "true" : "false") + ")");
    if (!path || !brush)
        return;
    path->Apply(mCr);
    // The fill rule is context state that outlasts the call, so each user of a path sets it anew.
    // For two nested rectangles drawn in the same direction, winding fills both, while even-odd
    // leaves the inner one as a hole.
    cairo_set_fill_rule(mCr, winding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
    SetColor(mCr, brush->GetColor());
    cairo_fill(mCr);
}

void SurfaceInterface::ShadePath(const PathInterface* path, const ShaderInterface* shader, bool winding)
{
    Note("ShadePath(" + PathText(path) + ", " +
         (shader ? (shader->GetKind() == ShaderInterface::Linear ? std::string("linear") : std::string("radial"))
                 : std::string("null")) +
         ", " + (winding ? "true" : "false") + ")");
    if (!path || !shader)
        return;
    cairo_pattern_t* pattern;
    const PointF& a = shader->GetStart();
    const PointF& b = shader->GetEnd();
    if (shader->GetKind() == ShaderInterface::Linear) {
        pattern = cairo_pattern_create_linear(a.x, a.y, b.x, b.y);
    } else {
        // A radial shader is centred on its start point and reaches its last stop at the distance
        // of the end point: start (0, 0) and end (3, 4) give a radius of 5.
        double r = std::hypot(b.x - a.x, b.y - a.y);
        pattern = cairo_pattern_create_radial(a.x, a.y, 0, a.x, a.y, r);
    }
    for (const auto& stop : shader->GetStops())
        cairo_pattern_add_color_stop_rgba(pattern, stop.position, stop.color.red, stop.color.green, stop.color.blue,
                                          stop.color.alpha);
    path->Apply(mCr);
    cairo_set_fill_rule(mCr, winding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
    cairo_set_source(mCr, pattern);
    cairo_fill(mCr);
    // The context holds its own reference to the pattern as its source, so this gives up just the
    // creator's.
    cairo_pattern_destroy(pattern);
}

// Intersects the path with the current clip, so repeated calls can shrink the area but not enlarge
// it; a PopStateStack to an earlier state brings the larger clip back. A null path leaves the clip
// as it is.
void SurfaceInterface::Clip(const PathInterface* path, bool winding)
{
    Note("Clip(" + PathText(path) + ", " + (winding ? "true" : "false") + ")");
    if (!path)
        return;
    path->Apply(mCr);
    cairo_set_fill_rule(mCr, winding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
    cairo_clip(mCr);
}

// Works in user space, so the answer depends on the current transform. Edges are rounded outwards
// to cover the whole clip: 1.5 to 3.2 becomes left 1 and width 4 - 1 = 3.
RectI SurfaceInterface::GetClipBounds() const
{
    double x1, y1, x2, y2;
    cairo_clip_extents(mCr, &x1, &y1, &x2, &y2);
    RectI r(static_cast<int>(std::floor(x1)), static_cast<int>(std::floor(y1)), 0, 0);
    r.width = static_cast<int>(std::ceil(x2)) - r.left;
    r.height = static_cast<int>(std::ceil(y2)) - r.top;
    Note("GetClipBounds() = " + JournalText(RectF(r.left, r.top, r.width, r.height)));
    return r;
}

// Tests for overlap, not containment, and against the clip's bounding box, so a rectangle can pass
// although a round clip misses it. Touching does not count: with a clip from 0 to 10, a rectangle
// starting at 10 is out, and one starting at 9 with width 5 is in. Empty rectangles are out.
bool SurfaceInterface::IsWithinClipBounds(const RectI& rect) const
{
    double x1, y1, x2, y2;
    cairo_clip_extents(mCr, &x1, &y1, &x2, &y2);
    bool inside = rect.width > 0 && rect.height > 0 && rect.left < x2 && rect.left + rect.width > x1 && rect.top < y2 &&
                  rect.top + rect.height > y1;
    Note("IsWithinClipBounds(" + JournalText(RectF(rect.left, rect.top, rect.width, rect.height)) +
         ") = " + (inside ? "true" : "false"));
    return inside;
}

void SurfaceInterface::Transform(const MatrixF& m)
{
    std::ostringstream s;
    s << "Transform(";
    for (int i = 0; i < 9; ++i)
        s << (i ? ", " : "") << m.m[i / 3][i % 3];
    s << ")";
    Note(s.str());
    cairo_matrix_t cm;
    // Cairo stores just the six affine values, so the third column is journalled but has no effect
    // on drawing. With a scale of 2 in place, adding a translation by 5 moves x = 0 to 10, since
    // the translation applies first.
    cairo_matrix_init(&cm, m(0, 0), m(0, 1), m(1, 0), m(1, 1), m(2, 0), m(2, 1));
    cairo_transform(mCr, &cm);
}

// The reverse of the mapping in Transform. The third column keeps what a default MatrixF holds,
// and unlike the clip queries this call writes no journal line.
MatrixF SurfaceInterface::GetTransform() const
{
    cairo_matrix_t cm;
    cairo_get_matrix(mCr, &cm);
    MatrixF m;
    m(0, 0) = static_cast<float>(cm.xx);
    m(0, 1) = static_cast<float>(cm.yx);
    m(1, 0) = static_cast<float>(cm.xy);
    m(1, 1) = static_cast<float>(cm.yy);
    m(2, 0) = static_cast<float>(cm.x0);
    m(2, 1) = static_cast<float>(cm.y0);
    return m;
}

void SurfaceInterface::DrawImage(const ImageInterface* image, const PointF& at, float opacity)
{
    Note("DrawImage(" + std::string(image ? Num(image->GetWidth()) + "x" + Num(image->GetHeight()) : "null") + ", " +
         Num(at.x) + ", " + Num(at.y) + ", " + Num(opacity) + ")");
    if (!image)
        return;
    // One image pixel covers one user-space unit here, with the image's top left corner placed at
    // the given point.
    cairo_set_source_surface(mCr, image->GetCairoSurface(), at.x, at.y);
    cairo_paint_with_alpha(mCr, opacity);
}

void SurfaceInterface::DrawImage(const ImageInterface* image, const RectF& destination, const RectF* source,
                                 float opacity, const SupplierInterface* supplier)
{
    Note("DrawImage(" + std::string(image ? Num(image->GetWidth()) + "x" + Num(image->GetHeight()) : "null") + ", " +
         JournalText(destination) + ", " + (source ? JournalText(*source) : std::string("null")) + ", " + Num(opacity) +
         ", " + (supplier ? "supplier" : "null") + ")");
    if (!image)
        return;
    // Without a source rectangle the whole image is used. The supplier argument affects nothing
    // but the journal.
    RectF src =
        source ? *source : RectF(0, 0, static_cast<float>(image->GetWidth()), static_cast<float>(image->GetHeight()));
    // An empty source would make the scale factors below divide by zero.
    if (src.width <= 0 || src.height <= 0)
        return;
    // The save and restore confine the clip, matrix and source changes to this call. The clip is
    // needed because painting covers everything the clip allows, which would show image parts
    // outside the source rectangle.
    cairo_save(mCr);
    cairo_rectangle(mCr, destination.left, destination.top, destination.width, destination.height);
    cairo_clip(mCr);
    // Translation must precede scaling, or the destination corner would be scaled too. For source
    // (10, 0, 20, 20) and destination (100, 50, 40, 40) the scale is 2: image column 10 lands at x
    // = 100 and column 30 at 140.
    cairo_translate(mCr, destination.left, destination.top);
    cairo_scale(mCr, destination.width / src.width, destination.height / src.height);
    cairo_set_source_surface(mCr, image->GetCairoSurface(), -src.left, -src.top);
    cairo_paint_with_alpha(mCr, opacity);
    cairo_restore(mCr);
}

void SurfaceInterface::DrawString(const UTF16String& text, const BrushInterface* brush, const FontInterface* font,
                                  const PointF& at, TextAlignment alignment, int a, int b)
{
    Note("DrawString(\"" + orvcore::utility::ToStdString(text) + "\", " +
         (brush ? JournalText(brush->GetColor()) : std::string("null")) + ", " +
         (font ? "font(\"" + orvcore::utility::ToStdString(font->GetName()) + "\", " + Num(font->GetStyle()) + ", " +
                     Num(font->GetSize()) + ")"
               : std::string("null")) +
         ", " + Num(at.x) + ", " + Num(at.y) + ", " + Num(alignment) + ", " + Num(a) + ", " + Num(b) + ")");
    if (!brush || !font)
        return;
    // Alignment uses the fixed metrics, not the widths of the glyphs cairo draws, so the start
    // point is the same on every machine. Four code units at size 10 measure 20; placed at x = 50
    // they start at 50, 40 or 30 for left, centre and right.
    float width = font->GetStringWidth(text);
    float x = at.x - (alignment == kTextAlignment_Center ? width / 2 : alignment == kTextAlignment_Right ? width : 0);
    // Bit 1 of the style selects bold; other bits reach the journal alone. The point's y is the
    // baseline of the text.
    cairo_select_font_face(mCr, orvcore::utility::ToStdString(font->GetName()).c_str(), CAIRO_FONT_SLANT_NORMAL,
                           font->GetStyle() & 1 ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(mCr, font->GetSize());
    SetColor(mCr, brush->GetColor());
    cairo_move_to(mCr, x, at.y);
    cairo_show_text(mCr, orvcore::utility::ToStdString(text).c_str());
    // Showing text leaves a current point behind it; clearing the path keeps a later line from
    // starting there.
    cairo_new_path(mCr);
}

void SupplierInterface::Note(const std::string& line) const
{
    if (mJournal)
        mJournal->push_back(line);
}

BrushInterface* SupplierInterface::NewSolidBrush(const ColorRGBA& color) const
{
    Note("NewSolidBrush(" + JournalText(color) + ")");
    return new BrushInterface(color);
}

PathInterface* SupplierInterface::NewPath() const
{
    Note("NewPath()");
    return new PathInterface;
}

PenInterface* SupplierInterface::NewPen(const ColorRGBA& color, float width) const
{
    Note("NewPen(" + JournalText(color) + ", " + Num(width) + ")");
    return new PenInterface(color, width);
}

ShaderInterface* SupplierInterface::NewLinearShader(const PointF& start, const PointF& end,
                                                    const std::vector<ColorStop>& stops) const
{
    // Each stop is written as position:colour after the two points, in the order given.
    std::string line = "NewLinearShader(" + Num(start.x) + ", " + Num(start.y) + ", " + Num(end.x) + ", " + Num(end.y);
    for (const auto& s : stops)
        line += ", " + Num(s.position) + ":" + JournalText(s.color);
    Note(line + ")");
    return new ShaderInterface(ShaderInterface::Linear, start, end, stops);
}

ShaderInterface* SupplierInterface::NewRadialShader(const PointF& a, const PointF& b, const ColorRGBA& ca,
                                                    const ColorRGBA& cb) const
{
    Note("NewRadialShader(" + Num(a.x) + ", " + Num(a.y) + ", " + Num(b.x) + ", " + Num(b.y) + ", " + JournalText(ca) +
         ", " + JournalText(cb) + ")");
    // The two colours become stops at 0 (the centre) and 1 (the rim), the form in which ShadePath
    // reads both kinds of shader.
    return new ShaderInterface(ShaderInterface::Radial, a, b, {{0.0f, ca}, {1.0f, cb}});
}

FontInterface* SupplierInterface::NewFont(const UTF16String& name, int style, float size) const
{
    Note("NewFont(\"" + orvcore::utility::ToStdString(name) + "\", " + Num(style) + ", " + Num(size) + ")");
    return new FontInterface(name, style, size);
}

// Makes a separate context on the same image, starting with the given surface's matrix and clip.
// Later state changes on one do not affect the other, but both draw into the same pixels. The
// state stack starts empty, the anti-alias policy starts at its default, and journal lines go to
// this supplier's journal.
SurfaceInterface* SupplierInterface::NewDerivedSurface(const SurfaceInterface* surface) const
{
    Note("NewDerivedSurface()");
    if (!surface)
        return nullptr;
    auto* derived = new SurfaceInterface(cairo_get_target(surface->GetCairo()), mJournal);
    cairo_matrix_t m;
    cairo_get_matrix(surface->GetCairo(), &m);
    // The matrix goes first because the clip extents are in user space and must be replayed under
    // the same matrix. They are a bounding box, so a round clip becomes its enclosing rectangle.
    cairo_set_matrix(derived->GetCairo(), &m);
    double x1, y1, x2, y2;
    cairo_clip_extents(surface->GetCairo(), &x1, &y1, &x2, &y2);
    cairo_rectangle(derived->GetCairo(), x1, y1, x2 - x1, y2 - y1);
    cairo_clip(derived->GetCairo());
    return derived;
}

void SetRedrawDebugFlashDelay(unsigned delay)
{
    sFlashDelay = delay;
}
unsigned GetRedrawDebugFlashDelay()
{
    return sFlashDelay;
}

}  // namespace drawbot

namespace utils {

using namespace drawbot;

namespace {

void RoundedRect(PathInterface& path, const RectF& r, float radius)
{
    // The radius is limited to half the shorter side so that opposite arcs cannot overlap: a 20 by
    // 10 rectangle asked for 8 gets 5. A negative radius or size ends at 0 and gives a plain
    // rectangle.
    float rad = std::max(0.0f, std::min(radius, std::min(r.width, r.height) / 2));
    if (rad <= 0) {
        path.AddRect(r);
        return;
    }
    // Runs clockwise on screen from the top right corner. Only the arcs are recorded: cairo joins
    // each to the previous one with a line, which makes the right, bottom and left sides, and
    // closing the path adds the top.
    path.AddArc(PointF(r.left + r.width - rad, r.top + rad), rad, -90, 0);
    path.AddArc(PointF(r.left + r.width - rad, r.top + r.height - rad), rad, 0, 90);
    path.AddArc(PointF(r.left + rad, r.top + r.height - rad), rad, 90, 180);
    path.AddArc(PointF(r.left + rad, r.top + rad), rad, 180, 270);
    path.ClosePath();
}

}  // namespace

void DrawOutline(Drawbot* drawbot, const RectF& rect, const ColorRGBA& color, float radius, unsigned edges, float width)
{
    if (!drawbot || !drawbot->GetSurface())
        return;
    SurfaceInterface* surface = drawbot->GetSurface();
    // The helper notes itself first, so the journal shows this line followed by the one from
    // StrokePath.
    surface->Note("DrawOutline(" + JournalText(rect) + ", " + JournalText(color) + ", " + Num(radius) + ", " +
                  Num(edges) + ", " + Num(width) + ")");
    PathInterface path;
    if ((edges & kAllEdges) == kAllEdges) {
        // The line is centred on the path, so the path is moved inwards by half the width to keep
        // the stroke within the rectangle: for 0 to 10 with width 2 it runs from 1 to 9 and covers
        // 0 to 10.
        RoundedRect(path, RectF(rect.left + width / 2, rect.top + width / 2, rect.width - width, rect.height - width),
                    radius);
    } else {
        // With some edges left out, each chosen edge is a separate straight piece and the radius
        // plays no part. No edge bits at all give an empty path, which is stroked without a mark.
        float l = rect.left + width / 2, t = rect.top + width / 2;
        float r = rect.Right() - width / 2, b = rect.Bottom() - width / 2;
        if (edges & kEdgeLeft) {
            path.MoveTo(l, t);
            path.LineTo(l, b);
        }
        if (edges & kEdgeTop) {
            path.MoveTo(l, t);
            path.LineTo(r, t);
        }
        if (edges & kEdgeRight) {
            path.MoveTo(r, t);
            path.LineTo(r, b);
        }
        if (edges & kEdgeBottom) {
            path.MoveTo(l, b);
            path.LineTo(r, b);
        }
    }
    // The path and pen can be plain locals without a counted handle because StrokePath reads them
    // during the call and keeps no pointer.
    PenInterface pen(color, width);
    surface->StrokePath(&path, &pen);
}

void DrawRoundedFill(Drawbot* drawbot, const RectF& rect, const ColorRGBA& color, float radius, unsigned edges)
{
    if (!drawbot || !drawbot->GetSurface())
        return;
    SurfaceInterface* surface = drawbot->GetSurface();
    surface->Note("DrawRoundedFill(" + JournalText(rect) + ", " + JournalText(color) + ", " + Num(radius) + ", " +
                  Num(edges) + ")");
    PathInterface path;
    // A single edge bit is enough to round all four corners; with none of them set the corners
    // stay square.
    RoundedRect(path, rect, (edges & kAllEdges) ? radius : 0);
    BrushInterface brush(color);
    surface->FillPath(&path, &brush, true);
}

// An empty handle is left alone. The rectangle is appended after operations the path already
// holds.
void FormRect(PathP& path, const RectF& rect)
{
    if (path)
        path->AddRect(rect);
}

}  // namespace utils
}  // namespace orvui

namespace orvhost {

using namespace orvui::drawbot;

// Members are initialised in the order the class declares them, and later ones use earlier ones:
// the surface needs the image and journal, the drawing context needs the supplier and surface.
// Reordering the declarations would break this. Supplier and surface share one journal, so their
// lines interleave in call order.
Canvas::Canvas(int width, int height)
    : mWidth(width),
      mHeight(height),
      mImage(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height)),
      mJournal(std::make_shared<std::vector<std::string>>()),
      mSupplier(std::make_unique<SupplierInterface>(mJournal)),
      mSurface(new SurfaceInterface(mImage, mJournal)),
      mDrawbot(std::make_unique<Drawbot>(mSupplier.get(), mSurface.get()))
{
}

Canvas::~Canvas()
{
    // The drawing context goes first because it holds a raw pointer to the supplier and a count on
    // the surface. The image's reference is dropped last; a surface still counted elsewhere keeps
    // the cairo image alive through its own context.
    mDrawbot.reset();
    mSurface.reset();
    cairo_surface_destroy(mImage);
}

ColorRGBA Canvas::Pixel(int x, int y) const
{
    if (x < 0 || y < 0 || x >= mWidth || y >= mHeight)
        return ColorRGBA();
    // Cairo may hold back drawing, so it has to be flushed before the pixel memory is read
    // directly.
    cairo_surface_flush(mImage);
    const unsigned char* data = cairo_image_surface_get_data(mImage);
    int stride = cairo_image_surface_get_stride(mImage);
    std::uint32_t px;
    // A pixel is a 32-bit value in the machine's byte order, alpha in the top byte, so it is read
    // whole and not byte by byte. Rows are stride bytes apart, which may exceed width * 4.
    std::memcpy(&px, data + y * stride + x * 4, 4);
    float a = ((px >> 24) & 0xFF) / 255.0f;
    if (a == 0)
        return ColorRGBA();
    // Stored colours are premultiplied, hence the division by alpha, with zero alpha handled
    // above. For 0x80400000, alpha is 128/255 and red is 64/255 divided by that, which is 0.5.
    return ColorRGBA(((px >> 16) & 0xFF) / 255.0f / a, ((px >> 8) & 0xFF) / 255.0f / a, (px & 0xFF) / 255.0f / a, a);
}

// Overwrites the file at the path and answers false if cairo cannot write it.
bool Canvas::SavePNG(const std::string& path) const
{
    cairo_surface_flush(mImage);
    return cairo_surface_write_to_png(mImage, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

}  // namespace orvhost
