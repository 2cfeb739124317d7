#include "zelkit/src/zel1_xy_curve.h"

#include <memory>

float zel1_xy_edit_curve::_ejt = 3.0f;

namespace {

// Every working curve is held by one of these until it is handed out.
using owned = std::unique_ptr<zel1_xy_edit_curve>;

owned empty_like(const zel1_xy_edit_curve* kind)
{
    return owned(kind->construct());
}

owned copy_of(const zel1_xy_edit_curve* a)
{
    return owned(a->construct(a));
}

float gap(const zel1_xy_point& p, const zel1_xy_point& q)
{
    return zel1_xy_length(p - q);
}

zel1_xy_point end_point(const zel1_xy_edit_curve* c)
{
    return c->point(c->length());
}

// Product of the tangent estimates of a at la and b at lb.
float tangent_product(const zel1_xy_edit_curve* a, float la, const zel1_xy_edit_curve* b, float lb, float window)
{
    return zel1_xy_dot(zel1_xy_edit_curve::derivative(a, la, window), zel1_xy_edit_curve::derivative(b, lb, window));
}

// Where the stroke's ends fall on the curve and whether the curve captures them.
struct capture {
    float ta;
    float tb;
    float lo;
    float hi;
    bool start;
    bool end;
};

capture capture_ends(const zel1_xy_edit_curve* curve, const zel1_xy_edit_curve* stroke, float start_capture,
                     float end_capture)
{
    const zel1_xy_point s0 = stroke->point(0.0f);
    const zel1_xy_point s1 = end_point(stroke);
    capture c;
    c.ta = curve->find(s0);
    c.tb = curve->find(s1);
    c.start = gap(curve->point(c.ta), s0) < start_capture;
    c.end = gap(curve->point(c.tb), s1) < end_capture;
    c.lo = c.ta < c.tb ? c.ta : c.tb;
    c.hi = c.ta < c.tb ? c.tb : c.ta;
    return c;
}

// The stroke runs with the curve at its start (resp. end); a product of
// exactly 0 counts as running with it.
bool with_curve_at_start(const zel1_xy_edit_curve* curve, const zel1_xy_edit_curve* stroke, const capture& c,
                         float window)
{
    return !(tangent_product(stroke, 0.0f, curve, c.ta, window) < 0.0f);
}

bool with_curve_at_end(const zel1_xy_edit_curve* curve, const zel1_xy_edit_curve* stroke, const capture& c,
                       float window)
{
    return !(tangent_product(stroke, stroke->length(), curve, c.tb, window) < 0.0f);
}

// Closed curve, both ends captured: leaves in t the arc nearer the stroke and
// in r the other one, both running in the curve's direction, r then t going
// once around the loop. r holds a copy of the curve on entry, t is empty.
void choose_covered_arc(const zel1_xy_edit_curve* stroke, const capture& c, zel1_xy_edit_curve* r,
                        zel1_xy_edit_curve* t)
{
    const float x = r->split(c.lo, c.hi);
    r->split(x, t, 0.0f);
    // Both arcs from the point nearest the stroke's start to the one nearest its end.
    if (c.tb <= c.ta)
        r->reverse(0.0f);
    else
        t->reverse(0.0f);
    const float dr = stroke->distance(r);
    const float dt = stroke->distance(t);
    const bool swapped = dr < dt;
    if (swapped)
        r->swap(t);
    if (swapped == (c.ta < c.tb))
        r->reverse(0.0f);
    else
        t->reverse(0.0f);
}

// Derivative at the start of b when a, the kept part before it, has length;
// else free.
zel1_xy_point start_tangent(const zel1_xy_edit_curve* a, const zel1_xy_edit_curve* b)
{
    return a->length() > 0.0f ? b->upper_derivative(0.0f) : zel1_xy_point{};
}

// Derivative at the end of a when b, the kept part after it, has length; else free.
zel1_xy_point end_tangent(const zel1_xy_edit_curve* a, const zel1_xy_edit_curve* b)
{
    return b->length() > 0.0f ? a->lower_derivative(a->length()) : zel1_xy_point{};
}

}  // namespace

zel1_xy_point zel1_xy_edit_curve::derivative(const zel1_xy_edit_curve* curve, float l, float window)
{
    const float lo = l - 2.0f * window > 0.0f ? l - 2.0f * window : 0.0f;
    const float hi = l + 2.0f * window > curve->length() ? curve->length() : l + 2.0f * window;
    if (lo == hi) {
        const zel1_xy_point u = curve->upper_derivative(lo);
        const zel1_xy_point w = curve->lower_derivative(lo);
        return {0.5f * (u.x + w.x), 0.5f * (u.y + w.y)};
    }
    const zel1_xy_point ph = curve->point(hi);
    const zel1_xy_point pl = curve->point(lo);
    return {(ph.x - pl.x) / (hi - lo), (ph.y - pl.y) / (hi - lo)};
}

zel1_xy_edit_curve* zel1_xy_edit_curve::refit(const zel1_xy_edit_curve* curve, float /*tolerance*/)
{
    owned r = copy_of(curve);
    r->refit(zel1_xy_point{}, zel1_xy_point{});
    return r.release();
}

zel1_xy_edit_curve* zel1_xy_edit_curve::refit(const zel1_xy_edit_curve* curve, const zel1_xy_edit_curve* stroke,
                                              float window, float start_capture, float end_capture)
{
    const capture c = capture_ends(curve, stroke, start_capture, end_capture);
    owned r = copy_of(curve);
    owned t = empty_like(curve);
    const zel1_xy_point free{};

    if (!c.start && !c.end)
        return r.release();

    if (!curve->open()) {
        if (c.start && c.end) {
            choose_covered_arc(stroke, c, r.get(), t.get());
            t->refit(t->upper_derivative(0.0f), t->lower_derivative(t->length()));
            r->join(t.get());
            r->join();
            // Start again at the point nearest the given curve's start.
            r->split(r->find(curve->point(0.0f)), 0.0f);
            r->rejoin();
        } else {
            r->refit(free, free);
        }
        return r.release();
    }

    if (c.start && c.end) {
        owned u = empty_like(curve);
        const float x = r->split(c.lo, u.get(), c.hi);
        u->split(x, t.get(), 0.0f);
        u->refit(start_tangent(r.get(), u.get()), end_tangent(u.get(), t.get()));
        r->join(u.get());
        r->join(t.get());
        return r.release();
    }

    // One end: refit the part the stroke leaves into or arrives from.
    const bool at_start = c.start;
    r->split(at_start ? c.ta : c.tb, t.get(), 0.0f);
    const bool with =
        at_start ? with_curve_at_start(curve, stroke, c, window) : with_curve_at_end(curve, stroke, c, window);
    if (with == at_start)
        t->refit(start_tangent(r.get(), t.get()), free);
    else
        r->refit(free, end_tangent(r.get(), t.get()));
    r->join(t.get());
    return r.release();
}

zel1_xy_edit_curve::erase_result zel1_xy_edit_curve::erase(const zel1_xy_edit_curve* curve,
                                                           const zel1_xy_edit_curve* stroke, float window,
                                                           float start_capture, float end_capture)
{
    const capture c = capture_ends(curve, stroke, start_capture, end_capture);
    owned r = copy_of(curve);
    owned t = empty_like(curve);

    if (!c.start && !c.end)
        return {r.release(), nullptr};

    if (!curve->open()) {
        if (!(c.start && c.end))
            return {nullptr, nullptr};
        choose_covered_arc(stroke, c, r.get(), t.get());
        return {r.release(), nullptr};
    }

    if (c.start && c.end) {
        owned u = empty_like(curve);
        const float x = r->split(c.lo, u.get(), c.hi);
        u->split(x, t.get(), 0.0f);
        return {r.release(), t.release()};
    }

    const bool at_start = c.start;
    r->split(at_start ? c.ta : c.tb, t.get(), 0.0f);
    const bool with =
        at_start ? with_curve_at_start(curve, stroke, c, window) : with_curve_at_end(curve, stroke, c, window);
    // Kept: the part behind a stroke leaving forwards, or ahead of one arriving.
    if (with == at_start)
        return {r.release(), nullptr};
    return {t.release(), nullptr};
}

zel1_xy_edit_curve* zel1_xy_edit_curve::edit(const zel1_xy_edit_curve* curve, float window, float close_distance)
{
    const float ejt = _ejt;
    owned r = copy_of(curve);
    const float g = gap(curve->point(0.0f), end_point(curve));
    if (g < close_distance && curve->length() > close_distance * ejt &&
        tangent_product(curve, curve->length(), curve, 0.0f, window) >= 0.0f)
        r->join();
    return r.release();
}

zel1_xy_edit_curve::edit_result zel1_xy_edit_curve::edit(const zel1_xy_edit_curve* curve,
                                                         const zel1_xy_edit_curve* stroke, float window,
                                                         float first_capture, float second_capture)
{
    const float ejt = _ejt;
    owned a = copy_of(curve);
    owned b = copy_of(stroke);
    bool rev = false;

    // Where B's start meets A; A turned to run the way the stroke leaves it.
    auto meet_start = [&](float& s, float& gs) {
        s = a->find(b->point(0.0f));
        gs = gap(a->point(s), b->point(0.0f));
        if (tangent_product(b.get(), 0.0f, a.get(), s, window) < 0.0f) {
            s = a->reverse(s);
            rev = !rev;
        }
    };
    auto attached = [&](float s, float gs) { return gs < first_capture && gs * ejt < s; };

    float s = 0.0f;
    float gs = 0.0f;
    meet_start(s, gs);
    if (!attached(s, gs)) {
        // Try the stroke the other way round.
        b->reverse(0.0f);
        meet_start(s, gs);
        if (!attached(s, gs))
            return {b.release(), false, false};
    }

    const zel1_xy_point b_end = end_point(b.get());
    const float e = a->find(b_end);
    const float ge = gap(a->point(e), b_end);
    owned r = copy_of(a.get());
    owned t = empty_like(a.get());
    float m = 0.0f;
    float l = 0.0f;
    if (!a->open()) {
        m = r->split(s, e);
        l = a->length();
    } else {
        m = r->split(s, t.get(), e);
        l = s > e ? (s - e) + b->length() : a->length() - e;
    }

    const bool other =
        ge < second_capture && ge * ejt < l && !(tangent_product(b.get(), b->length(), a.get(), e, window) < 0.0f);
    owned result;
    if (!other) {
        // The stroke continues the curve from s; the rest is dropped.
        result = copy_of(r.get());
        result->join(b.get());
        if (rev)
            result->reverse(0.0f);
        return {result.release(), true, false};
    }

    owned u = empty_like(a.get());
    if (a->open() && s <= e) {
        // The stroke replaces the part from s to e.
        t->split(m, u.get(), 0.0f);
        result = copy_of(r.get());
        result->join(b.get());
        result->join(u.get());
    } else {
        // A closed curve: the stroke replaces the arc from s to e. An open
        // one: the stroke comes back behind its start, a loop of the part
        // from e to s and the stroke.
        r->split(m, u.get(), 0.0f);
        result = copy_of(u.get());
        result->join(b.get());
        result->join();
    }
    if (rev)
        result->reverse(0.0f);
    if (!a->open()) {
        // Start again at the point nearest the given curve's start.
        result->split(result->find(curve->point(0.0f)), 0.0f);
        result->rejoin();
    }
    return {result.release(), true, true};
}

zel1_xy_edit_curve::edit_result zel1_xy_edit_curve::edit(const zel1_xy_edit_curve* first,
                                                         const zel1_xy_edit_curve* second,
                                                         const zel1_xy_edit_curve* stroke, float window,
                                                         float first_capture, float second_capture)
{
    const float ejt = _ejt;
    const zel1_xy_point c0 = stroke->point(0.0f);
    const zel1_xy_point c1 = end_point(stroke);

    // The piece of first that ends at sa, running the way the stroke leaves.
    const float sa = first->find(c0);
    owned ra = copy_of(first);
    float la = sa;
    {
        owned ta = empty_like(first);
        if (!first->open())
            ra->split(sa, 0.0f);
        else
            ra->split(sa, ta.get(), 0.0f);
        if (tangent_product(stroke, 0.0f, first, sa, window) < 0.0f) {
            la = first->length() - sa;
            ra->reverse(0.0f);
            if (first->open()) {
                ta->reverse(0.0f);
                ra->swap(ta.get());
            }
        }
        if (!first->open())
            la = first->length();
    }

    // The piece of second that starts at sb, running the way the stroke arrives.
    const float sb = second->find(c1);
    owned rb = copy_of(second);
    float lb = 0.0f;
    {
        owned tb = empty_like(second);
        if (!second->open()) {
            rb->split(sb, 0.0f);
        } else {
            rb->split(sb, tb.get(), 0.0f);
            rb->swap(tb.get());
        }
        if (tangent_product(stroke, stroke->length(), second, sb, window) < 0.0f) {
            rb->reverse(0.0f);
            lb = sb;
            if (second->open()) {
                tb->reverse(0.0f);
                rb->swap(tb.get());
            }
        } else {
            lb = second->length() - sb;
        }
        if (!second->open())
            lb = second->length();
    }

    owned result(stroke->construct());
    edit_result out{nullptr, false, false};
    const float ga = gap(first->point(sa), c0);
    if (ga < first_capture && la > ga * ejt) {
        result->join(ra.get());
        out.first = true;
    }
    result->join(stroke);
    const float gb = gap(second->point(sb), c1);
    if (gb < second_capture && lb > gb * ejt) {
        result->join(rb.get());
        out.second = true;
    }
    out.curve = result.release();
    return out;
}
