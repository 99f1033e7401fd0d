#pragma once

#include <array>
#include <cstdint>

namespace qv {

// The 32 x 32 window icon: a rounded square with a diagonal blue-pink-orange gradient and a
// white ">_" prompt, computed at compile time so the pixels are constant data.
namespace icon_detail {

struct Rgb {
    double r, g, b;
};

constexpr double clamp01(double v) {
    return v < 0 ? 0 : (v > 1 ? 1 : v);
}

constexpr Rgb mix(Rgb a, Rgb b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Coverage of a pixel by the rounded square (radius 7), from 4x4 subsamples.
constexpr double square_coverage(int x, int y) {
    int inside = 0;
    for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx) {
            double px = x + (sx + 0.5) / 4, py = y + (sy + 0.5) / 4;
            double r = 7, lo = 1 + r, hi = 31 - r;
            double cx = px < lo ? lo : (px > hi ? hi : px);
            double cy = py < lo ? lo : (py > hi ? hi : py);
            double dx = px - cx, dy = py - cy;
            if (px >= 1 && px <= 31 && py >= 1 && py <= 31 && dx * dx + dy * dy <= r * r) ++inside;
        }
    return inside / 16.0;
}

// Distance from a point to a segment, for the strokes of the prompt.
constexpr double seg_dist2(double px, double py, double ax, double ay, double bx, double by) {
    double vx = bx - ax, vy = by - ay, wx = px - ax, wy = py - ay;
    double t = clamp01((wx * vx + wy * vy) / (vx * vx + vy * vy));
    double dx = px - (ax + t * vx), dy = py - (ay + t * vy);
    return dx * dx + dy * dy;
}

constexpr double glyph_coverage(int x, int y) {
    int inside = 0;
    for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx) {
            double px = x + (sx + 0.5) / 4, py = y + (sy + 0.5) / 4;
            const double w2 = 1.45 * 1.45;
            bool on = seg_dist2(px, py, 8.5, 10, 14.5, 16) <= w2 ||
                      seg_dist2(px, py, 14.5, 16, 8.5, 22) <= w2 ||
                      seg_dist2(px, py, 17, 22, 24, 22) <= w2;
            if (on) ++inside;
        }
    return inside / 16.0;
}

constexpr std::array<std::uint8_t, 32 * 32 * 4> make_icon() {
    std::array<std::uint8_t, 32 * 32 * 4> px{};
    const Rgb blue{0.23, 0.42, 0.96}, pink{0.93, 0.30, 0.62}, orange{0.98, 0.58, 0.20};
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            double t = (x + y) / 62.0;
            Rgb c = t < 0.5 ? mix(blue, pink, t * 2) : mix(pink, orange, (t - 0.5) * 2);
            double g = glyph_coverage(x, y);
            c = mix(c, Rgb{1, 1, 1}, g);
            double a = square_coverage(x, y);
            std::size_t i = static_cast<std::size_t>((y * 32 + x) * 4);
            px[i] = static_cast<std::uint8_t>(c.r * 255 + 0.5);
            px[i + 1] = static_cast<std::uint8_t>(c.g * 255 + 0.5);
            px[i + 2] = static_cast<std::uint8_t>(c.b * 255 + 0.5);
            px[i + 3] = static_cast<std::uint8_t>(a * 255 + 0.5);
        }
    return px;
}

} // namespace icon_detail

inline constexpr std::array<std::uint8_t, 32 * 32 * 4> kDefaultIconRgba = icon_detail::make_icon();

} // namespace qv
