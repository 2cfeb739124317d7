#include "zelkit/src/zel1_xy_curve.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

namespace {

constexpr const char* k_file = "zelkit/src/zel1_xy_curve";

using curve_ptr = std::unique_ptr<zel1_xy_curve>;

// Square of a distance, formed from the rounded root like every distance of
// the library.
float squared_distance(const zel1_xy_point& p, const zel1_xy_point& q)
{
    const float d = zel1_xy_distance(p, q);
    return d * d;
}

// After cutting a curve at l, a position x before l moves to the same
// fraction of the shortened curve.
float rescale(float x, float l, float length)
{
    return l != 0.0f ? x / l * length : x * length;
}

void append_positions(const std::vector<zel1_lb_xy_point>& s, std::vector<zel1_xy_point>& out)
{
    out.reserve(out.size() + s.size());
    for (const zel1_lb_xy_point& q : s)
        out.push_back(q.p);
}

// The stretch from the start of `before` to the end of `after`, with the gap
// between them bridged by a fillet (sampled with ft and lt), refitted as one
// chain of degree d that keeps the outer end derivatives.
zel1_xy_bezier transition(const zel1_xy_curve& before, const zel1_xy_curve& after, float ft, float lt, int d, float pt,
                          float ct, float st, int fn)
{
    const zel1_xy_point pa = before.point(before.length());
    const zel1_xy_point da = before.lower_derivative(before.length());
    const zel1_xy_point pb = after.point(0.0f);
    const zel1_xy_point db = after.upper_derivative(0.0f);
    std::vector<zel1_xy_point> f;
    zel1_xy_curve::fillet(pa, da, pb, db, f);
    std::vector<zel1_lb_xy_point> bridge;
    zel1_xy_bezier(f, 3).sample_points(ft, lt, bridge);

    std::vector<zel1_xy_point> p;
    append_positions(before._s, p);
    append_positions(bridge, p);
    append_positions(after._s, p);
    const zel1_xy_point t0 = before.upper_derivative(0.0f);
    const zel1_xy_point t1 = after.lower_derivative(after.length());
    return zel1_xy_bezier(p, t0, t1, d, pt, ct, st, fn);
}

// The smaller value is y when x > y, else x; the larger y when x < y, else x.
template <class T>
T smaller(T x, T y)
{
    return x > y ? y : x;
}

template <class T>
T larger(T x, T y)
{
    return x < y ? y : x;
}

}  // namespace

// ---- construction ---------------------------------------------------------------

zel1_xy_curve::zel1_xy_curve() : _bezier(), _open(true), _pt(0.0f), _ct(0.0f), _st(0.0f), _fn(0), _ft(0.0f), _lt(0.0f)
{
    resample();
}

zel1_xy_curve::zel1_xy_curve(const std::vector<zel1_lcd_xy_point>& s, int d, bool open, float pt, float ct, float st,
                             int fn, float ft, float lt)
    : _bezier(s, d, pt, ct, st, fn), _open(open), _pt(pt), _ct(ct), _st(st), _fn(fn), _ft(ft), _lt(lt)
{
    resample();
}

zel1_xy_curve::zel1_xy_curve(const std::vector<zel1_xy_point>& p, const zel1_xy_point& t0, const zel1_xy_point& t1,
                             int d, bool open, float pt, float ct, float st, int fn, float ft, float lt)
    : _bezier(p, t0, t1, d, pt, ct, st, fn), _open(open), _pt(pt), _ct(ct), _st(st), _fn(fn), _ft(ft), _lt(lt)
{
    resample();
}

zel1_xy_curve::zel1_xy_curve(const std::vector<zel1_xy_point>& p, int d, bool open, float pt, float ct, float st,
                             int fn, float ft, float lt)
    : _bezier(p, d), _open(open), _pt(pt), _ct(ct), _st(st), _fn(fn), _ft(ft), _lt(lt)
{
    resample();
}

void zel1_xy_curve::resample()
{
    std::vector<zel1_lb_xy_point> s;
    sample(s);
    _s.swap(s);
}

void zel1_xy_curve::swap_fields(zel1_xy_curve& a) noexcept
{
    _bezier.swap(a._bezier);
    std::swap(_open, a._open);
    _s.swap(a._s);
    std::swap(_pt, a._pt);
    std::swap(_ct, a._ct);
    std::swap(_st, a._st);
    std::swap(_fn, a._fn);
    std::swap(_ft, a._ft);
    std::swap(_lt, a._lt);
}

const zel1_xy_curve* zel1_xy_curve::as_curve(const zel1_xy_edit_curve* a)
{
    const zel1_xy_curve* c = dynamic_cast<const zel1_xy_curve*>(a);
    ZEL1_REQUIRE(c != nullptr, "dynamic_cast<const zel1_xy_curve*>(a) != 0", k_file, __LINE__);
    return c;
}

zel1_xy_curve* zel1_xy_curve::as_curve(zel1_xy_edit_curve* a)
{
    zel1_xy_curve* c = dynamic_cast<zel1_xy_curve*>(a);
    ZEL1_REQUIRE(c != nullptr, "dynamic_cast<zel1_xy_curve*>(a) != 0", k_file, __LINE__);
    return c;
}

// ---- copies ---------------------------------------------------------------------

zel1_xy_edit_curve* zel1_xy_curve::construct() const
{
    return new zel1_xy_curve();
}

zel1_xy_edit_curve* zel1_xy_curve::construct(const zel1_xy_edit_curve* a) const
{
    return new zel1_xy_curve(*as_curve(a));
}

void zel1_xy_curve::assign(const zel1_xy_edit_curve* a)
{
    const zel1_xy_curve* c = as_curve(a);
    if (c == this)
        return;
    zel1_xy_curve copy(*c);
    swap_fields(copy);
}

void zel1_xy_curve::swap(zel1_xy_edit_curve* a)
{
    swap_fields(*as_curve(a));
}

// ---- evaluation -------------------------------------------------------------------

float zel1_xy_curve::l_to_b(float l) const
{
    ZEL1_REQUIRE(0 <= l && l <= length(), "0 <= l && l <= length()", k_file, 343);
    zel1_lb_xy_point key;
    key.l = l;
    const auto f = std::lower_bound(_s.begin(), _s.end(), key, zel1_lb_xy_point_l_less());
    ZEL1_REQUIRE(_s.begin() <= f && f < _s.end(), "_s.begin() <= f && f < _s.end()", k_file, 347);
    if (f == _s.begin())
        return f->b;
    const auto e = f - 1;
    if (e->l == f->l)
        return f->b;
    const float b = e->b + (l - e->l) / (f->l - e->l) * (f->b - e->b);
    // Rounding must not carry the parameter past the sample that bounds it
    // (past the end of the chain at the last sample).
    return std::min(b, f->b);
}

zel1_xy_point zel1_xy_curve::point(float l) const
{
    return _bezier.point(l_to_b(l));
}

zel1_xy_point zel1_xy_curve::lower_derivative(float l) const
{
    return _bezier.lower_derivative(l_to_b(l));
}

zel1_xy_point zel1_xy_curve::upper_derivative(float l) const
{
    return _bezier.upper_derivative(l_to_b(l));
}

float zel1_xy_curve::joint_l(float k) const
{
    zel1_lb_xy_point key;
    key.b = k;
    const auto f = std::lower_bound(_s.begin(), _s.end(), key, zel1_lb_xy_point_b_less());
    return f != _s.end() ? f->l : length();
}

float zel1_xy_curve::lower_l(float l) const
{
    ZEL1_REQUIRE(0 <= l && l <= length(), "0 <= l && l <= length()", k_file, 357);
    return joint_l(std::floor(l_to_b(l)));
}

float zel1_xy_curve::upper_l(float l) const
{
    ZEL1_REQUIRE(0 <= l && l <= length(), "0 <= l && l <= length()", k_file, 367);
    return joint_l(std::ceil(l_to_b(l)));
}

float zel1_xy_curve::find(const zel1_xy_point& p) const
{
    // Rounding of the interpolation must not leave the curve's range.
    return std::clamp(zel1_lb_xy_point_nearest_l(_s.begin(), _s.end(), p), 0.0f, length());
}

float zel1_xy_curve::distance(const zel1_xy_point& p, float d) const
{
    const zel1_xy_point q = point(find(p));
    const float e = zel1_xy_distance(q, p);
    return d <= e ? d : e;
}

float zel1_xy_curve::distance(const zel1_xy_edit_curve* a) const
{
    const zel1_xy_curve* c = as_curve(a);
    const float lt = length();
    const float la = c->length();
    const auto fas = c->_s.begin();
    const auto las = c->_s.end();
    auto j = fas;
    float sum = 0.0f;
    for (const zel1_lb_xy_point& s : _s) {
        ZEL1_REQUIRE(fas != las, "fas != las", k_file, 216);
        const float u = lt != 0.0f ? s.l / lt : s.l;
        while (j + 1 != las && u > (la != 0.0f ? (j + 1)->l / la : (j + 1)->l))
            ++j;
        ZEL1_REQUIRE(fas <= j && j < las, "fas != las", k_file, 223);
        zel1_xy_point q = j->p;
        if (j + 1 != las && (j + 1)->l != j->l) {
            const float t = (u * la - j->l) / ((j + 1)->l - j->l);
            q = j->p + t * ((j + 1)->p - j->p);
        }
        sum = sum + squared_distance(s.p, q);
    }
    return sum;
}

// ---- editing ------------------------------------------------------------------------

float zel1_xy_curve::reverse(float m)
{
    const float len = length();
    zel1_xy_curve c(*this);
    c._bezier.reverse();
    c.resample();
    swap_fields(c);
    float r = len - m;
    if (len != 0.0f)
        r /= len;
    return r * length();
}

float zel1_xy_curve::split(float l, float m)
{
    ZEL1_REQUIRE(!open() && 0 <= m && m <= length(), "!open() && 0 <= m && m <= length()", k_file, 283);
    const float len = length();
    const float b = l_to_b(l);
    zel1_xy_curve c(*this);
    zel1_xy_bezier t;
    c._bezier.split(b, t);
    c._bezier.swap(t);
    c._bezier.join(t);
    c.resample();
    c._open = true;
    swap_fields(c);
    float r = l <= m ? m - l : m - l + len;
    if (len != 0.0f)
        r /= len;
    return r * length();
}

float zel1_xy_curve::split(float l, zel1_xy_edit_curve* a, float m)
{
    zel1_xy_curve* rest = as_curve(a);
    ZEL1_REQUIRE(rest != this, "a != this", k_file, __LINE__);
    ZEL1_REQUIRE(open() && 0 <= m && m <= length(), "open() && 0 <= m && m <= length()", k_file, 296);
    const float len = length();
    const float b = l_to_b(l);
    zel1_xy_curve c(*this);
    zel1_xy_bezier t;
    c._bezier.split(b, t);
    c.resample();
    zel1_xy_curve tail(t._p, t._d, true, _pt, _ct, _st, _fn, _ft, _lt);
    // Nothing below throws: both curves change together or not at all.
    swap_fields(c);
    rest->swap_fields(tail);
    if (l > m)
        return m / l * length();
    float r = m - l;
    if (len - l != 0.0f)
        r /= len - l;
    return r * rest->length();
}

void zel1_xy_curve::raise_degree(int d)
{
    if (d == degree())
        return;
    zel1_xy_curve c(*this);
    c._bezier.raise_degree(d);
    c.resample();
    swap_fields(c);
}

void zel1_xy_curve::lower_degree(int d, float t)
{
    if (d == degree())
        return;
    zel1_xy_curve c(*this);
    c._bezier.lower_degree(d, t);
    c.resample();
    swap_fields(c);
}

void zel1_xy_curve::transform(const zel1_xy_matrix& m)
{
    zel1_xy_curve c(*this);
    c._bezier.transform(m);
    c.resample();
    swap_fields(c);
}

void zel1_xy_curve::samples(std::vector<zel1_lb_xy_point>& s) const
{
    s = _s;
}

void zel1_xy_curve::points(std::vector<zel1_xy_point>& p) const
{
    p = _bezier._p;
}

void zel1_xy_curve::sample_lower_derivatives(std::vector<zel1_lb_xy_point>& s) const
{
    _bezier.sample_lower_derivatives(_ft, _lt, s);
}

void zel1_xy_curve::sample_upper_derivatives(std::vector<zel1_lb_xy_point>& s) const
{
    _bezier.sample_upper_derivatives(_ft, _lt, s);
}

void zel1_xy_curve::fillet(const zel1_xy_point& p0, const zel1_xy_point& d0, const zel1_xy_point& p1,
                           const zel1_xy_point& d1, std::vector<zel1_xy_point>& out)
{
    out.clear();
    out.push_back(p0);
    const float h = zel1_xy_distance(p1, p0) * 0.5f;
    const float l0 = zel1_xy_length(d0);
    const zel1_xy_point u0 = l0 != 0.0f ? zel1_xy_point{d0.x / l0, d0.y / l0} : d0;
    out.push_back(p0 + h * u0);
    const float l1 = zel1_xy_length(d1);
    const zel1_xy_point u1 = l1 != 0.0f ? zel1_xy_point{d1.x / l1, d1.y / l1} : d1;
    out.push_back(p1 - h * u1);
    out.push_back(p1);
}

// ---- closing, joining and refitting ----------------------------------------------------
//
// Every operation below builds its result in a separate curve and takes it over
// only once nothing more can throw, so a failure leaves the curve as it was.

void zel1_xy_curve::rejoin()
{
    ZEL1_REQUIRE(open(), "open()", k_file, 246);
    zel1_xy_curve c(*this);
    c._bezier.join();
    c.resample();
    c._open = false;
    swap_fields(c);
}

void zel1_xy_curve::join()
{
    ZEL1_REQUIRE(open(), "open()", k_file, 253);
    const curve_ptr c(length() > 0.0f ? join1(this) : new zel1_xy_curve(*this));
    c->resample();
    c->_open = false;
    swap_fields(*c);
}

void zel1_xy_curve::join(const zel1_xy_edit_curve* a)
{
    const zel1_xy_curve* b = as_curve(a);
    ZEL1_REQUIRE(open() && a->open(), "open() && a->open()", k_file, 266);
    if (length() == 0.0f) {
        zel1_xy_curve c(*b);
        c.resample();
        swap_fields(c);
        return;
    }
    if (b->length() == 0.0f) {
        resample();
        return;
    }
    ZEL1_REQUIRE(degree() == b->degree(), "degree() == a->degree()", k_file, 273);
    const curve_ptr c(join1(this, b));
    c->resample();
    swap_fields(*c);
}

zel1_xy_curve* zel1_xy_curve::join1(const zel1_xy_curve* a)
{
    const curve_ptr c(new zel1_xy_curve(*a));
    const float gap = zel1_xy_distance(c->point(0.0f), c->point(c->length()));
    float len = c->length();
    float r = 3.0f * gap > c->_pt ? 3.0f * gap : c->_pt;
    // With a wide gap, three gaps of reach would let the dropped and
    // transition stretches eat the whole curve (a closed point, or a shrunken
    // loop round a long cubic bridge). At most a sixth of the length keeps a
    // third of the curve unchanged and the bridge short enough to follow it.
    const float cap = len / 6.0f;
    if (r > cap)
        r = cap > c->_pt ? cap : c->_pt;
    float afp = len - r > 0.0f ? len - r : 0.0f;
    float bfp = r > len ? len : r;
    // On a short curve the two dropped stretches would overlap.
    if (bfp > afp)
        afp = bfp = (afp + bfp) * 0.5f;
    // asp and bsp are joints; their indices are kept so that the cuts below
    // land on the joints exactly (see the cutting).
    float kasp = std::floor(c->l_to_b(afp - r > 0.0f ? afp - r : 0.0f));
    float kbsp = std::ceil(c->l_to_b(bfp + r > len ? len : bfp + r));
    float asp = c->joint_l(kasp);
    float bsp = c->joint_l(kbsp);
    if (bsp > asp) {
        // The transition stretches overlap (a curve of few long pieces): give
        // the curve a joint in the middle and take the stretches from there.
        const curve_ptr t(new zel1_xy_curve());
        len = c->length();
        const float mid = (afp + bfp) * 0.5f;
        c->split(mid, t.get(), 0.0f);
        afp = afp / mid * c->length();
        bfp = (bfp - mid) / (len - mid) * c->length() + c->length();
        c->_bezier.join(t->_bezier);
        c->resample();
        kasp = std::floor(c->l_to_b(afp));
        kbsp = std::ceil(c->l_to_b(bfp));
        asp = c->joint_l(kasp);
        bsp = c->joint_l(kbsp);
    }
    ZEL1_REQUIRE(asp <= afp, "asp <= afp", k_file, 410);
    ZEL1_REQUIRE(bfp <= bsp, "bfp <= bsp", k_file, 411);
    ZEL1_REQUIRE(bsp <= asp, "bsp <= asp", k_file, 412);

    // Five parts: c2 = start to bfp (dropped), e4 = bfp to bsp (transition),
    // e3 = bsp to asp (kept), e2 = asp to afp (transition), e1 = afp to end
    // (dropped). Each cut removes the end of c2; a position still to be cut is
    // carried over by rescaling, but a joint by its index: the pieces before a
    // cut are unchanged, while a rescaled arc length lands a rounding step
    // off the joint and would leave a sliver piece at the seam of the kept
    // middle.
    const curve_ptr c2(new zel1_xy_curve(*c));
    const curve_ptr e1(new zel1_xy_curve());
    const curve_ptr e2(new zel1_xy_curve());
    const curve_ptr e3(new zel1_xy_curve());
    const curve_ptr e4(new zel1_xy_curve());
    c2->split(afp, e1.get(), 0.0f);
    asp = c2->joint_l(kasp);
    bsp = c2->joint_l(kbsp);
    bfp = rescale(bfp, afp, c2->length());
    c2->split(asp, e2.get(), 0.0f);
    bsp = c2->joint_l(kbsp);
    bfp = rescale(bfp, asp, c2->length());
    c2->split(bsp, e3.get(), 0.0f);
    bfp = rescale(bfp, bsp, c2->length());
    c2->split(bfp, e4.get(), 0.0f);

    const zel1_xy_bezier g = transition(*e2, *e4, c->_ft, c->_lt, c->degree(), c->_pt, c->_ct, c->_st, c->_fn);

    zel1_xy_bezier q(e3->_bezier);
    q.join(g);
    return new zel1_xy_curve(q._p, q._d, false, c->_pt, c->_ct, c->_st, c->_fn, c->_ft, c->_lt);
}

zel1_xy_curve* zel1_xy_curve::join1(const zel1_xy_curve* a, const zel1_xy_curve* b)
{
    const float gap = zel1_xy_distance(b->point(0.0f), a->point(a->length()));
    const float pt = smaller(a->_pt, b->_pt);
    float r = 3.0f * gap > pt ? 3.0f * gap : pt;
    // A reach beyond half the shorter curve leaves it no full transition
    // stretch, and beyond its length drops it whole.
    const float cap = smaller(a->length(), b->length()) * 0.5f;
    if (r > cap)
        r = cap > pt ? cap : pt;
    float afp = a->length() - r > 0.0f ? a->length() - r : 0.0f;
    float bfp = r > b->length() ? b->length() : r;
    const float kasp = std::floor(a->l_to_b(afp - r > 0.0f ? afp - r : 0.0f));
    float asp = a->joint_l(kasp);
    float bsp = b->upper_l(bfp + r > b->length() ? b->length() : bfp + r);
    ZEL1_REQUIRE(asp <= afp, "asp <= afp", k_file, 531);
    ZEL1_REQUIRE(bfp <= bsp, "bfp <= bsp", k_file, 532);

    // a: ac = start to asp (kept), e1 = asp to afp (transition); the end
    // from afp is dropped. The joint asp is found again by its index, as in
    // join1(a).
    const curve_ptr ac(new zel1_xy_curve(*a));
    const curve_ptr e(new zel1_xy_curve());
    const curve_ptr e1(new zel1_xy_curve());
    ac->split(afp, e.get(), 0.0f);
    asp = ac->joint_l(kasp);
    ac->split(asp, e1.get(), 0.0f);

    // b: the start to bfp is dropped, e3 = bfp to bsp (transition), e4 = bsp
    // to the end (kept).
    const curve_ptr bc(new zel1_xy_curve(*b));
    const curve_ptr e3(new zel1_xy_curve());
    const curve_ptr e4(new zel1_xy_curve());
    bc->split(bsp, e4.get(), 0.0f);
    bfp = rescale(bfp, bsp, bc->length());
    bc->split(bfp, e3.get(), 0.0f);

    const float ft = smaller(a->_ft, b->_ft);
    const float lt = smaller(a->_lt, b->_lt);
    const float ct = smaller(a->_ct, b->_ct);
    const float st = smaller(a->_st, b->_st);
    const int fn = larger(a->_fn, b->_fn);
    const zel1_xy_bezier g = transition(*e1, *e3, ft, lt, a->degree(), pt, ct, st, fn);

    zel1_xy_bezier q(ac->_bezier);
    q.join(g);
    q.join(e4->_bezier);
    return new zel1_xy_curve(q._p, q._d, true, pt, ct, st, fn, ft, lt);
}

void zel1_xy_curve::refit(const zel1_xy_point& t0, const zel1_xy_point& t1)
{
    std::vector<zel1_xy_point> p;
    append_positions(_s, p);
    zel1_xy_curve c(*this);
    zel1_xy_bezier g(p, t0, t1, degree(), _pt, _ct, _st, _fn);
    c._bezier.swap(g);
    c.resample();
    swap_fields(c);
}
