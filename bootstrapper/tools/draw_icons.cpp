// draw_icons: draws the window's status icons into a folder at build time.
//   draw_icons <folder>   writes <folder>/Error.png and <folder>/Warning.png
// Error: a red disc with a white cross; Warning: an amber triangle with a
// dark exclamation mark. 32 x 32 pixels, transparent around the shape.
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace {

constexpr int kSize = 32;

// Cairo keeps failures inside its objects, so the drawing code checks nothing and a surface that
// could not be created also ends up here as a failed write. The target folder must already exist;
// it is not created.
bool Write(cairo_surface_t* surface, const std::string& path)
{
    const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    if (!ok)
        std::fprintf(stderr, "draw_icons: cannot write %s\n", path.c_str());
    return ok;
}

bool DrawError(const std::string& path)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSize, kSize);
    cairo_t* cr = cairo_create(surface);
    cairo_arc(cr, 16, 16, 14, 0, 2 * M_PI);
    cairo_set_source_rgb(cr, 0.80, 0.10, 0.10);
    // Filling with preserve keeps the circle as the current path, so the stroke below outlines the
    // same shape. Half of the 1.5 line lies outside radius 14, so the disc ends 14.75 from the
    // centre and fits the 16 available.
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.45, 0.02, 0.02);
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 4);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(cr, 10.5, 10.5);
    cairo_line_to(cr, 21.5, 21.5);
    cairo_move_to(cr, 21.5, 10.5);
    cairo_line_to(cr, 10.5, 21.5);
    cairo_stroke(cr);
    const bool ok = Write(surface, path);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return ok;
}

bool DrawWarning(const std::string& path)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSize, kSize);
    cairo_t* cr = cairo_create(surface);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_move_to(cr, 16, 2.5);
    cairo_line_to(cr, 30, 28.5);
    cairo_line_to(cr, 2, 28.5);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 0.98, 0.75, 0.12);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.55, 0.38, 0.02);
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0.15, 0.12, 0.05);
    cairo_set_line_width(cr, 3.5);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(cr, 16, 11);
    cairo_line_to(cr, 16, 19);
    cairo_stroke(cr);
    // The stroke has cleared the path, so the dot is not joined to the bar. The bar's round cap
    // ends at 19 + 1.75 = 20.75 and the dot begins at 24 - 2 = 22, leaving a gap of 1.25.
    cairo_arc(cr, 16, 24, 2, 0, 2 * M_PI);
    cairo_fill(cr);
    const bool ok = Write(surface, path);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: draw_icons <folder>\n", stderr);
        return 2;
    }
    const std::string folder = argv[1];
    // The && stops at the first failure: without Error.png, Warning.png is not attempted and the
    // exit code is 1.
    return DrawError(folder + "/Error.png") && DrawWarning(folder + "/Warning.png") ? 0 : 1;
}
