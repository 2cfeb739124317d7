// Stand-in of the host's 2-D drawing layer (orvui::drawbot): drawing
// contexts, surfaces, suppliers of brushes, pens, paths, shaders and fonts,
// images, and the framework's drawing helpers (orvui::utils).
//
// Everything draws with cairo onto an image surface, and every surface and
// supplier call is also written, as one line of text, to the journal of the
// canvas the surface belongs to. orvhost::Canvas is the test side: it makes a
// drawing context of a given size, keeps the journal, saves PNG files and
// reads pixels.
//
// Conventions: a 3 by 3 matrix maps row vectors [x y 1], so its bottom row is
// the translation; Transform concatenates (the new matrix applies first).
// Font metrics are fixed (each UTF-16 code unit is half the font size wide), so
// measuring does not depend on the fonts a machine has.
#ifndef OUTSIDE_HOST_ORVUI_DRAWBOT_H
#define OUTSIDE_HOST_ORVUI_DRAWBOT_H

#include <memory>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "outside/host/orvcore.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace orvui {
namespace utility {

// The framework's counted handle of a drawing resource.
template <class T>
class SharedPImpl {
public:
    SharedPImpl() = default;
    explicit SharedPImpl(T* p) : mP(p) {}
    T* Get() const { return mP.get(); }
    T* operator->() const { return mP.get(); }
    explicit operator bool() const { return static_cast<bool>(mP); }
    void Reset(T* p = nullptr) { mP.reset(p); }

private:
    boost::intrusive_ptr<T> mP;
};

}  // namespace utility

namespace drawbot {

using orvcore::UTF16String;
using PointF = orvcore::geom::PointT<float>;
using RectF = orvcore::geom::RectT<float>;
using RectI = orvcore::geom::RectT<int>;
using MatrixF = orvcore::geom::MatrixT<float>;

struct ColorRGBA {
    float red = 0;
    float green = 0;
    float blue = 0;
    float alpha = 0;
    ColorRGBA() = default;
    ColorRGBA(float r, float g, float b, float a) : red(r), green(g), blue(b), alpha(a) {}
    bool operator==(const ColorRGBA&) const = default;
};

enum AntiAliasPolicy { kAntiAliasPolicy_None = 0, kAntiAliasPolicy_Med = 1, kAntiAliasPolicy_High = 2 };
enum TextAlignment { kTextAlignment_Left = 0, kTextAlignment_Center = 1, kTextAlignment_Right = 2 };
enum TextTruncation { kTextTruncation_None = 0, kTextTruncation_End = 1, kTextTruncation_Middle = 2 };
enum Edges : unsigned { kEdgeLeft = 1, kEdgeTop = 2, kEdgeRight = 4, kEdgeBottom = 8, kAllEdges = 15 };

// The journal of one canvas: one text line per surface or supplier call.
using Journal = std::shared_ptr<std::vector<std::string>>;

class ImageInterface : public orvcore::utility::RefCountedObject {
public:
    // Takes over one reference of the cairo image surface.
    explicit ImageInterface(cairo_surface_t* image);
    ~ImageInterface() override;
    int GetWidth() const;
    int GetHeight() const;
    cairo_surface_t* GetCairoSurface() const { return mImage; }
    // A new image of one colour; a PNG file's bytes (null when they do not decode).
    static ImageInterface* NewSolid(int width, int height, const ColorRGBA& color);
    static ImageInterface* NewFromPNG(const std::vector<unsigned char>& bytes);

private:
    cairo_surface_t* mImage;
};

class PathInterface : public orvcore::utility::RefCountedObject {
public:
    struct Op {
        enum Kind { Move, Line, Curve, Close, Rect, Arc } kind;
        float v[6];
    };
    void MoveTo(float x, float y);
    void MoveTo(const PointF& p) { MoveTo(p.x, p.y); }
    void LineTo(float x, float y);
    void LineTo(const PointF& p) { LineTo(p.x, p.y); }
    void BezierTo(const PointF& c1, const PointF& c2, const PointF& end);
    void AddRect(const RectF& r);
    void ClosePath();
    // Degrees, counted as cairo counts them.
    void AddArc(const PointF& center, float radius, float startDegrees, float endDegrees);
    const std::vector<Op>& GetOps() const { return mOps; }
    void Apply(cairo_t* cr) const;

private:
    std::vector<Op> mOps;
};

class BrushInterface : public orvcore::utility::RefCountedObject {
public:
    explicit BrushInterface(const ColorRGBA& c) : mColor(c) {}
    const ColorRGBA& GetColor() const { return mColor; }

private:
    ColorRGBA mColor;
};

class PenInterface : public orvcore::utility::RefCountedObject {
public:
    PenInterface(const ColorRGBA& c, float width) : mColor(c), mWidth(width) {}
    void SetWidth(float w) { mWidth = w; }
    float GetWidth() const { return mWidth; }
    void SetMiterLimit(float m) { mMiterLimit = m; }
    float GetMiterLimit() const { return mMiterLimit; }
    void SetLineJoin(int j) { mJoin = j; }
    int GetLineJoin() const { return mJoin; }
    void SetLineCap(int c) { mCap = c; }
    int GetLineCap() const { return mCap; }
    void SetDashPattern(const float* lengths, std::size_t count) { mDashes.assign(lengths, lengths + count); }
    const std::vector<float>& GetDashPattern() const { return mDashes; }
    const ColorRGBA& GetColor() const { return mColor; }

private:
    ColorRGBA mColor;
    float mWidth;
    float mMiterLimit = 10;
    int mJoin = 0;
    int mCap = 0;
    std::vector<float> mDashes;
};

struct ColorStop {
    float position;
    ColorRGBA color;
};

class ShaderInterface : public orvcore::utility::RefCountedObject {
public:
    enum Kind { Linear, Radial };
    ShaderInterface(Kind kind, const PointF& a, const PointF& b, std::vector<ColorStop> stops)
        : mKind(kind), mA(a), mB(b), mStops(std::move(stops))
    {
    }
    Kind GetKind() const { return mKind; }
    const PointF& GetStart() const { return mA; }
    const PointF& GetEnd() const { return mB; }
    const std::vector<ColorStop>& GetStops() const { return mStops; }

private:
    Kind mKind;
    PointF mA, mB;
    std::vector<ColorStop> mStops;
};

class FontInterface : public orvcore::utility::RefCountedObject {
public:
    FontInterface(const UTF16String& name, int style, float size) : mName(name), mStyle(style), mSize(size) {}
    // Width of the first `length` code units (all with -1).
    float GetStringWidth(const UTF16String& text, int length = -1) const;
    const UTF16String& GetName() const { return mName; }
    int GetStyle() const { return mStyle; }
    float GetSize() const { return mSize; }

private:
    UTF16String mName;
    int mStyle;
    float mSize;
};

using BrushP = utility::SharedPImpl<BrushInterface>;
using PathP = utility::SharedPImpl<PathInterface>;
using PenP = utility::SharedPImpl<PenInterface>;
using ShaderP = utility::SharedPImpl<ShaderInterface>;
using FontP = utility::SharedPImpl<FontInterface>;

class SupplierInterface;

// A drawing surface; counted. Null resource arguments draw nothing (and are
// journalled as such).
class SurfaceInterface : public orvcore::utility::RefCountedObject {
public:
    SurfaceInterface(cairo_surface_t* target, Journal journal);
    ~SurfaceInterface() override;

    void PushStateStack();
    // Restores the last saved state; without one, nothing changes.
    void PopStateStack();
    void SetAntiAliasPolicy(AntiAliasPolicy policy);
    AntiAliasPolicy GetAntiAliasPolicy() const { return mPolicy; }
    void PaintRect(const RectF& rect, const ColorRGBA& color);
    void StrokePath(const PathInterface* path, const PenInterface* pen);
    // winding: true for the non-zero rule, false for even-odd.
    void FillPath(const PathInterface* path, const BrushInterface* brush, bool winding);
    void ShadePath(const PathInterface* path, const ShaderInterface* shader, bool winding);
    void Clip(const PathInterface* path, bool winding);
    RectI GetClipBounds() const;
    bool IsWithinClipBounds(const RectI& rect) const;
    void Transform(const MatrixF& matrix);
    MatrixF GetTransform() const;
    void DrawImage(const ImageInterface* image, const PointF& at, float opacity);
    void DrawImage(const ImageInterface* image, const RectF& destination, const RectF* source, float opacity,
                   const SupplierInterface* supplier);
    void DrawString(const UTF16String& text, const BrushInterface* brush, const FontInterface* font, const PointF& at,
                    TextAlignment alignment, int, int);

    int GetStateDepth() const { return static_cast<int>(mPolicies.size()); }
    const Journal& GetJournal() const { return mJournal; }
    cairo_t* GetCairo() const { return mCr; }
    void Note(const std::string& line) const;

private:
    cairo_t* mCr;
    Journal mJournal;
    AntiAliasPolicy mPolicy = kAntiAliasPolicy_High;
    std::vector<AntiAliasPolicy> mPolicies;
};

// Makes the drawing resources. New objects come with a count of 0: wrap them
// in their handle type or delete them.
class SupplierInterface {
public:
    explicit SupplierInterface(Journal journal) : mJournal(std::move(journal)) {}
    virtual ~SupplierInterface() = default;
    BrushInterface* NewSolidBrush(const ColorRGBA& color) const;
    PathInterface* NewPath() const;
    PenInterface* NewPen(const ColorRGBA& color, float width) const;
    ShaderInterface* NewLinearShader(const PointF& start, const PointF& end, const std::vector<ColorStop>& stops) const;
    ShaderInterface* NewRadialShader(const PointF& a, const PointF& b, const ColorRGBA& ca, const ColorRGBA& cb) const;
    FontInterface* NewFont(const UTF16String& name, int style, float size) const;
    // A fresh surface drawing on the same target as the given one.
    SurfaceInterface* NewDerivedSurface(const SurfaceInterface* surface) const;
    const Journal& GetJournal() const { return mJournal; }

private:
    void Note(const std::string& line) const;
    Journal mJournal;
};

// A drawing context: a supplier and the surface it draws on.
class Drawbot {
public:
    Drawbot(const SupplierInterface* supplier, SurfaceInterface* surface) : mSupplier(supplier), mSurface(surface) {}
    const SupplierInterface* GetSupplier() const { return mSupplier; }
    SurfaceInterface* GetSurface() const { return mSurface.get(); }

private:
    const SupplierInterface* mSupplier;
    boost::intrusive_ptr<SurfaceInterface> mSurface;
};

void SetRedrawDebugFlashDelay(unsigned delay);
unsigned GetRedrawDebugFlashDelay();

// Text form of the values as the journal writes them.
std::string JournalText(const RectF& r);
std::string JournalText(const ColorRGBA& c);

}  // namespace drawbot

namespace utils {
// The outline of the rectangle's chosen edges, `width` wide, corners rounded by `radius`.
void DrawOutline(drawbot::Drawbot* drawbot, const drawbot::RectF& rect, const drawbot::ColorRGBA& color, float radius,
                 unsigned edges, float width);
void DrawRoundedFill(drawbot::Drawbot* drawbot, const drawbot::RectF& rect, const drawbot::ColorRGBA& color,
                     float radius, unsigned edges);
// Makes the path (which must hold one) the outline of the rectangle.
void FormRect(drawbot::PathP& path, const drawbot::RectF& rect);
}  // namespace utils
}  // namespace orvui

namespace orvhost {

// A drawing target of the test side: an ARGB image of the given size (clear
// to transparent), its supplier, its surface and a drawing context on them.
class Canvas {
public:
    Canvas(int width, int height);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    orvui::drawbot::Drawbot* GetDrawbot() { return mDrawbot.get(); }
    const orvui::drawbot::SupplierInterface* GetSupplier() const { return mSupplier.get(); }
    orvui::drawbot::SurfaceInterface* GetSurface() const { return mSurface.get(); }
    const std::vector<std::string>& GetJournal() const { return *mJournal; }
    void ClearJournal() { mJournal->clear(); }
    // Unpremultiplied colour of one pixel (components 0 to 1); transparent
    // black outside the image.
    orvui::drawbot::ColorRGBA Pixel(int x, int y) const;
    bool SavePNG(const std::string& path) const;
    int Width() const { return mWidth; }
    int Height() const { return mHeight; }

private:
    int mWidth, mHeight;
    cairo_surface_t* mImage;
    orvui::drawbot::Journal mJournal;
    std::unique_ptr<orvui::drawbot::SupplierInterface> mSupplier;
    boost::intrusive_ptr<orvui::drawbot::SurfaceInterface> mSurface;
    std::unique_ptr<orvui::drawbot::Drawbot> mDrawbot;
};

}  // namespace orvhost

#endif
