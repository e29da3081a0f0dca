/*
 * Undoes the sRGB transfer curve, mixes the linear channels into XYZ and compands those into
 * CIELAB, then weighs the differences in lightness, chroma and hue into one number. The overload
 * for sRGB colours only converts both and hands them to the CIELAB one, where the formula lives.
 * Angles stay in degrees throughout and become radians just for the trigonometric calls. Nothing
 * is kept between calls.
 */
#include "colour_difference.h"

#include <cmath>
#include <numbers>

namespace kg_test {
namespace {

constexpr double pi = std::numbers::pi;

double radians(double degrees) { return degrees * pi / 180; }
double degrees(double radians) { return radians * 180 / pi; }

// An sRGB channel, 0 to 255, as linear light from 0 to 1.
double linear(std::uint8_t channel)
{
    const double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// CIELAB's companding of a tristimulus value relative to the white.
double lab_f(double t)
{
    constexpr double epsilon = 216.0 / 24389, kappa = 24389.0 / 27;
    // The straight piece meets the cube root at epsilon, both giving 6/29, and yields 16/116 at 0,
    // so that black comes out with l = 0.
    return t > epsilon ? std::cbrt(t) : (kappa * t + 16) / 116;
}

// The hue angle of (a, b) in degrees, 0 to 360; 0 for a neutral colour.
double hue(double a, double b)
{
    if (a == 0 && b == 0)
        return 0;
    const double h = degrees(std::atan2(b, a));
    // atan2 returns -180 to 180, so (0, -82.7) gives -90 and becomes 270.
    return h < 0 ? h + 360 : h;
}

} // namespace

cielab_t cielab_of(kg_colour::rgb_t colour)
{
    const double r = linear(colour.r), g = linear(colour.g), b = linear(colour.b);
    // sRGB's primaries to XYZ, relative to the D65 white (0.95047, 1, 1.08883).
    const double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047;
    const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
    const double z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / 1.08883;
    const double fx = lab_f(x), fy = lab_f(y), fz = lab_f(z);
    return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

double ciede2000(const cielab_t& x, const cielab_t& y)
{
    const double pow25_7 = std::pow(25.0, 7);
    const double c_mean = (std::hypot(x.a, x.b) + std::hypot(y.a, y.b)) / 2;
    // Falls from 0.5 for neutral colours towards 0 for vivid ones, stretching a alone; chroma and
    // hue must therefore be taken again from a1 and a2.
    const double g = 0.5 * (1 - std::sqrt(std::pow(c_mean, 7) / (std::pow(c_mean, 7) + pow25_7)));
    const double a1 = (1 + g) * x.a, a2 = (1 + g) * y.a;
    const double c1 = std::hypot(a1, x.b), c2 = std::hypot(a2, y.b);
    const double h1 = hue(a1, x.b), h2 = hue(a2, y.b);

    const double dl = y.l - x.l, dc = c2 - c1;
    double dh = 0;
    if (c1 * c2 != 0) {
        dh = h2 - h1;
        // Go the short way round: hues 350 and 10 differ by 20, not -340.
        if (dh > 180)
            dh -= 360;
        else if (dh < -180)
            dh += 360;
    }
    const double dh_big = 2 * std::sqrt(c1 * c2) * std::sin(radians(dh / 2));

    const double l_bar = (x.l + y.l) / 2, c_bar = (c1 + c2) / 2;
    // A neutral colour has hue 0, so the plain sum is the other colour's hue and must not be
    // halved.
    double h_bar = h1 + h2;
    if (c1 * c2 != 0) {
        if (std::abs(h1 - h2) <= 180)
            h_bar = (h1 + h2) / 2;
        else
            h_bar = h1 + h2 < 360 ? (h1 + h2 + 360) / 2 : (h1 + h2 - 360) / 2;
    }
    const double t = 1 - 0.17 * std::cos(radians(h_bar - 30)) + 0.24 * std::cos(radians(2 * h_bar)) +
                     0.32 * std::cos(radians(3 * h_bar + 6)) - 0.20 * std::cos(radians(4 * h_bar - 63));
    const double d_theta = 30 * std::exp(-std::pow((h_bar - 275) / 25, 2));
    const double r_c = 2 * std::sqrt(std::pow(c_bar, 7) / (std::pow(c_bar, 7) + pow25_7));
    const double s_l = 1 + 0.015 * std::pow(l_bar - 50, 2) / std::sqrt(20 + std::pow(l_bar - 50, 2));
    const double s_c = 1 + 0.045 * c_bar;
    const double s_h = 1 + 0.015 * c_bar * t;
    const double r_t = -std::sin(radians(2 * d_theta)) * r_c;
    const double l_term = dl / s_l, c_term = dc / s_c, h_term = dh_big / s_h;
    // Swapping the colours flips the sign of all three terms, which leaves the squares and the
    // product unchanged.
    return std::sqrt(l_term * l_term + c_term * c_term + h_term * h_term + r_t * c_term * h_term);
}

double ciede2000(kg_colour::rgb_t x, kg_colour::rgb_t y) { return ciede2000(cielab_of(x), cielab_of(y)); }

} // namespace kg_test
