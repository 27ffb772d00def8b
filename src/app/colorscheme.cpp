#include "colorscheme.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;

constexpr double kPi = std::numbers::pi;

Vec3 multiply(const Mat3 &m, const Vec3 &v)
{
    return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
            m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

Mat3 multiply(const Mat3 &a, const Mat3 &b)
{
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    return r;
}

Mat3 inverse(const Mat3 &m)
{
    const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
    const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    const double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
    const double k = 1.0 / det;
    return {{{c00 * k, (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * k, (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * k},
             {c01 * k, (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * k, (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * k},
             {c02 * k, (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * k, (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * k}}};
}

double signum(double x)
{
    return x < 0.0 ? -1.0 : (x > 0.0 ? 1.0 : 0.0);
}

double sanitizeDegrees(double degrees)
{
    degrees = std::fmod(degrees, 360.0);
    return degrees < 0.0 ? degrees + 360.0 : degrees;
}

// Maps any angle into [0, 2*pi); inputs are never below -8*pi here.
double sanitizeRadians(double angle)
{
    return std::fmod(angle + kPi * 8.0, kPi * 2.0);
}

// ---------------------------------------------------------------------------
// sRGB, linear RGB, XYZ and L*. Linear RGB and XYZ use a 0..100 scale.

// sRGB primaries with a D65 white.
constexpr Mat3 kXyzFromLinrgb = {
    {{0.41233895, 0.35762064, 0.18051042}, {0.2126, 0.7152, 0.0722}, {0.01932141, 0.11916382, 0.95034478}}};
constexpr Vec3 kYFromLinrgb = {0.2126, 0.7152, 0.0722};
constexpr Vec3 kWhiteD65 = {95.047, 100.0, 108.883};

// CAM16's cone-like response space, reached from XYZ.
constexpr Mat3 kCam16RgbFromXyz = {
    {{0.401288, 0.650173, -0.051461}, {-0.250268, 1.204414, 0.045854}, {-0.002079, 0.048952, 0.953127}}};

double linearizedUnit(double normalized)
{
    return normalized <= 0.040449936 ? normalized / 12.92 : std::pow((normalized + 0.055) / 1.055, 2.4);
}

double linearized(int component)
{
    return linearizedUnit(component / 255.0) * 100.0;
}

// Linear 0..100 to an unrounded 0..255 sRGB value.
double delinearizedExact(double linear)
{
    const double normalized = linear / 100.0;
    const double encoded =
        normalized <= 0.0031308 ? normalized * 12.92 : 1.055 * std::pow(normalized, 1.0 / 2.4) - 0.055;
    return encoded * 255.0;
}

int delinearized(double linear)
{
    // Round half up, then clamp: out-of-range values only come from float noise.
    const double rounded = std::floor(delinearizedExact(linear) + 0.5);
    return static_cast<int>(std::clamp(rounded, 0.0, 255.0));
}

uint32_t argbFromRgb(int r, int g, int b)
{
    return 0xFF000000u | (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
}

uint32_t argbFromLinrgb(const Vec3 &linrgb)
{
    return argbFromRgb(delinearized(linrgb[0]), delinearized(linrgb[1]), delinearized(linrgb[2]));
}

Vec3 linrgbFromArgb(uint32_t argb)
{
    return {linearized(int((argb >> 16) & 0xFF)), linearized(int((argb >> 8) & 0xFF)), linearized(int(argb & 0xFF))};
}

constexpr double kLabEpsilon = 216.0 / 24389.0;
constexpr double kLabKappa = 24389.0 / 27.0;

double labF(double t)
{
    return t > kLabEpsilon ? std::pow(t, 1.0 / 3.0) : (kLabKappa * t + 16.0) / 116.0;
}

double labInvF(double ft)
{
    const double ft3 = ft * ft * ft;
    return ft3 > kLabEpsilon ? ft3 : (116.0 * ft - 16.0) / kLabKappa;
}

double yFromLstar(double lstar)
{
    return 100.0 * labInvF((lstar + 16.0) / 116.0);
}

double lstarFromY(double y)
{
    return labF(y / 100.0) * 116.0 - 16.0;
}

double lstarFromArgb(uint32_t argb)
{
    return lstarFromY(multiply(kXyzFromLinrgb, linrgbFromArgb(argb))[1]);
}

uint32_t argbFromLstar(double lstar)
{
    const int c = delinearized(yFromLstar(lstar));
    return argbFromRgb(c, c, c);
}

// ---------------------------------------------------------------------------
// CAM16 under fixed viewing conditions: D65 white, an average surround, a
// mid-grey (L* 50) background and the adapting luminance of that grey under a
// 200 lux room light. HCT always uses these, so they are computed once.

struct ViewingConditions
{
    double n = 0, aw = 0, nbb = 0, ncb = 0, c = 0, nc = 0, fl = 0, flRoot = 0, z = 0;
    Vec3 rgbD{};

    // Derived for the HCT solver: the CAM16 pipeline up to (but excluding)
    // the non-linear compression is linear, so it folds into one matrix.
    Mat3 scaledDiscountFromLinrgb{};
    Mat3 linrgbFromScaledDiscount{};
    // Linear values halfway between neighbouring 8-bit sRGB codes; the
    // boundary search only needs to stop at these.
    std::array<double, 255> criticalPlanes{};

    static const ViewingConditions &standard()
    {
        static const ViewingConditions vc = make();
        return vc;
    }

private:
    static ViewingConditions make()
    {
        const double adaptingLuminance = (200.0 / kPi) * yFromLstar(50.0) / 100.0;
        const double backgroundLstar = 50.0;
        const double surround = 2.0;

        ViewingConditions v;
        const Vec3 rgbW = multiply(kCam16RgbFromXyz, kWhiteD65);
        const double f = 0.8 + surround / 10.0;
        v.c = f >= 0.9 ? std::lerp(0.59, 0.69, (f - 0.9) * 10.0) : std::lerp(0.525, 0.59, (f - 0.8) * 10.0);
        double d = f * (1.0 - (1.0 / 3.6) * std::exp((-adaptingLuminance - 42.0) / 92.0));
        d = std::clamp(d, 0.0, 1.0);
        v.nc = f;
        for (int i = 0; i < 3; ++i)
            v.rgbD[i] = d * (100.0 / rgbW[i]) + 1.0 - d;
        const double k = 1.0 / (5.0 * adaptingLuminance + 1.0);
        const double k4 = k * k * k * k;
        const double k4F = 1.0 - k4;
        v.fl = k4 * adaptingLuminance + 0.1 * k4F * k4F * std::cbrt(5.0 * adaptingLuminance);
        v.flRoot = std::pow(v.fl, 0.25);
        v.n = yFromLstar(backgroundLstar) / kWhiteD65[1];
        v.z = 1.48 + std::sqrt(v.n);
        v.nbb = 0.725 / std::pow(v.n, 0.2);
        v.ncb = v.nbb;
        Vec3 rgbA{};
        for (int i = 0; i < 3; ++i) {
            const double factor = std::pow(v.fl * v.rgbD[i] * rgbW[i] / 100.0, 0.42);
            rgbA[i] = 400.0 * factor / (factor + 27.13);
        }
        v.aw = (2.0 * rgbA[0] + rgbA[1] + 0.05 * rgbA[2]) * v.nbb;

        Mat3 discount{};
        for (int i = 0; i < 3; ++i)
            discount[i][i] = v.rgbD[i] * v.fl / 100.0;
        v.scaledDiscountFromLinrgb = multiply(discount, multiply(kCam16RgbFromXyz, kXyzFromLinrgb));
        v.linrgbFromScaledDiscount = inverse(v.scaledDiscountFromLinrgb);
        for (int i = 0; i < 255; ++i)
            v.criticalPlanes[i] = linearizedUnit((i + 0.5) / 255.0) * 100.0;
        return v;
    }
};

// CAM16's compressed cone response (post-adaptation) and its inverse.
double adaptedResponse(double scaledDiscount)
{
    const double af = std::pow(std::abs(scaledDiscount), 0.42);
    return signum(scaledDiscount) * 400.0 * af / (af + 27.13);
}

double inverseAdaptedResponse(double adapted)
{
    const double absAdapted = std::abs(adapted);
    const double base = std::max(0.0, 27.13 * absAdapted / (400.0 - absAdapted));
    return signum(adapted) * std::pow(base, 1.0 / 0.42);
}

struct HueChroma
{
    double hue;
    double chroma;
};

HueChroma cam16FromArgb(uint32_t argb)
{
    const ViewingConditions &vc = ViewingConditions::standard();
    const Vec3 scaled = multiply(vc.scaledDiscountFromLinrgb, linrgbFromArgb(argb));
    const double rA = adaptedResponse(scaled[0]);
    const double gA = adaptedResponse(scaled[1]);
    const double bA = adaptedResponse(scaled[2]);

    // Opponent axes: red-green (a) and yellow-blue (b).
    const double a = (11.0 * rA - 12.0 * gA + bA) / 11.0;
    const double b = (rA + gA - 2.0 * bA) / 9.0;
    const double u = (20.0 * rA + 20.0 * gA + 21.0 * bA) / 20.0;
    const double p2 = (40.0 * rA + 20.0 * gA + bA) / 20.0;

    double hue = std::atan2(b, a) * 180.0 / kPi;
    if (hue < 0.0)
        hue += 360.0;
    else if (hue >= 360.0)
        hue -= 360.0;

    const double ac = p2 * vc.nbb;
    const double j = 100.0 * std::pow(ac / vc.aw, vc.c * vc.z);
    const double eHue = 0.25 * (std::cos(hue * kPi / 180.0 + 2.0) + 3.8);
    const double p1 = 50000.0 / 13.0 * eHue * vc.nc * vc.ncb;
    const double t = p1 * std::hypot(a, b) / (u + 0.305);
    const double alpha = std::pow(t, 0.9) * std::pow(1.64 - std::pow(0.29, vc.n), 0.73);
    return {hue, alpha * std::sqrt(j / 100.0)};
}

// ---------------------------------------------------------------------------
// HCT to sRGB. For a fixed hue and tone, CAM16 lightness J is found by Newton
// iteration so the colour's luminance matches the tone. If the requested
// chroma does not fit in sRGB, the answer is the most chromatic in-gamut colour
// with that hue and tone, found on the surface of the RGB cube.

double hueOfLinrgb(const Vec3 &linrgb)
{
    const Vec3 scaled = multiply(ViewingConditions::standard().scaledDiscountFromLinrgb, linrgb);
    const double rA = adaptedResponse(scaled[0]);
    const double gA = adaptedResponse(scaled[1]);
    const double bA = adaptedResponse(scaled[2]);
    const double a = (11.0 * rA - 12.0 * gA + bA) / 11.0;
    const double b = (rA + gA - 2.0 * bA) / 9.0;
    return std::atan2(b, a);
}

bool inCyclicOrder(double a, double b, double c)
{
    return sanitizeRadians(b - a) < sanitizeRadians(c - a);
}

Vec3 lerpPoint(const Vec3 &from, double t, const Vec3 &to)
{
    return {from[0] + (to[0] - from[0]) * t, from[1] + (to[1] - from[1]) * t, from[2] + (to[2] - from[2]) * t};
}

// Point on segment from..to whose coordinate on `axis` equals `value`.
Vec3 pointAtCoordinate(const Vec3 &from, double value, const Vec3 &to, int axis)
{
    const double t = (value - from[axis]) / (to[axis] - from[axis]);
    return lerpPoint(from, t, to);
}

bool inUnitRange(double x)
{
    return 0.0 <= x && x <= 100.0;
}

// The plane of constant luminance y cuts the 12 edges of the RGB cube; the
// n-th edge fixes two channels at 0 or 100 and solves for the third.
// Returns {-1,-1,-1} when that edge is not cut.
Vec3 nthVertex(double y, int n)
{
    const double kR = kYFromLinrgb[0], kG = kYFromLinrgb[1], kB = kYFromLinrgb[2];
    const double coordA = n % 4 <= 1 ? 0.0 : 100.0;
    const double coordB = n % 2 == 0 ? 0.0 : 100.0;
    if (n < 4) {
        const double r = (y - coordA * kG - coordB * kB) / kR;
        return inUnitRange(r) ? Vec3{r, coordA, coordB} : Vec3{-1.0, -1.0, -1.0};
    }
    if (n < 8) {
        const double g = (y - coordB * kR - coordA * kB) / kG;
        return inUnitRange(g) ? Vec3{coordB, g, coordA} : Vec3{-1.0, -1.0, -1.0};
    }
    const double b = (y - coordA * kR - coordB * kG) / kB;
    return inUnitRange(b) ? Vec3{coordA, coordB, b} : Vec3{-1.0, -1.0, -1.0};
}

// Finds the edge of the constant-luminance polygon that the target hue ray
// crosses, as its two end vertices.
std::array<Vec3, 2> bisectToSegment(double y, double targetHue)
{
    Vec3 left{-1.0, -1.0, -1.0};
    Vec3 right = left;
    double leftHue = 0.0;
    double rightHue = 0.0;
    bool initialized = false;
    bool uncut = true;
    for (int n = 0; n < 12; ++n) {
        const Vec3 mid = nthVertex(y, n);
        if (mid[0] < 0.0)
            continue;
        const double midHue = hueOfLinrgb(mid);
        if (!initialized) {
            left = right = mid;
            leftHue = rightHue = midHue;
            initialized = true;
            continue;
        }
        if (uncut || inCyclicOrder(leftHue, midHue, rightHue)) {
            uncut = false;
            if (inCyclicOrder(leftHue, targetHue, midHue)) {
                right = mid;
                rightHue = midHue;
            } else {
                left = mid;
                leftHue = midHue;
            }
        }
    }
    return {left, right};
}

int criticalPlaneBelow(double x)
{
    return static_cast<int>(std::floor(x - 0.5));
}

int criticalPlaneAbove(double x)
{
    return static_cast<int>(std::ceil(x - 0.5));
}

// Narrows the segment down on each channel, stopping only at 8-bit code
// boundaries, since finer steps cannot change the rounded result.
Vec3 bisectToLimit(double y, double targetHue)
{
    const auto &planes = ViewingConditions::standard().criticalPlanes;
    auto [left, right] = bisectToSegment(y, targetHue);
    double leftHue = hueOfLinrgb(left);
    for (int axis = 0; axis < 3; ++axis) {
        if (left[axis] == right[axis])
            continue;
        int lPlane, rPlane;
        if (left[axis] < right[axis]) {
            lPlane = criticalPlaneBelow(delinearizedExact(left[axis]));
            rPlane = criticalPlaneAbove(delinearizedExact(right[axis]));
        } else {
            lPlane = criticalPlaneAbove(delinearizedExact(left[axis]));
            rPlane = criticalPlaneBelow(delinearizedExact(right[axis]));
        }
        for (int i = 0; i < 8; ++i) {
            if (std::abs(rPlane - lPlane) <= 1)
                break;
            const int mPlane = static_cast<int>(std::floor((lPlane + rPlane) / 2.0));
            const Vec3 mid = pointAtCoordinate(left, planes[size_t(mPlane)], right, axis);
            const double midHue = hueOfLinrgb(mid);
            if (inCyclicOrder(leftHue, targetHue, midHue)) {
                right = mid;
                rPlane = mPlane;
            } else {
                left = mid;
                leftHue = midHue;
                lPlane = mPlane;
            }
        }
    }
    return {(left[0] + right[0]) / 2.0, (left[1] + right[1]) / 2.0, (left[2] + right[2]) / 2.0};
}

// Inverse CAM16 for fixed hue and chroma, iterating on J until the
// luminance matches y. Returns 0 (not a valid opaque colour) when the
// colour falls outside sRGB, so the caller falls back to the gamut boundary.
uint32_t findResultByJ(double hueRadians, double chroma, double y)
{
    const ViewingConditions &vc = ViewingConditions::standard();
    double j = std::sqrt(y) * 11.0; // luminance grows roughly with J squared
    const double tInnerCoeff = 1.0 / std::pow(1.64 - std::pow(0.29, vc.n), 0.73);
    const double eHue = 0.25 * (std::cos(hueRadians + 2.0) + 3.8);
    const double p1 = eHue * (50000.0 / 13.0) * vc.nc * vc.ncb;
    const double hSin = std::sin(hueRadians);
    const double hCos = std::cos(hueRadians);
    for (int round = 0; round < 5; ++round) {
        const double jNormalized = j / 100.0;
        const double alpha = (chroma == 0.0 || j == 0.0) ? 0.0 : chroma / std::sqrt(jNormalized);
        const double t = std::pow(alpha * tInnerCoeff, 1.0 / 0.9);
        const double ac = vc.aw * std::pow(jNormalized, 1.0 / vc.c / vc.z);
        const double p2 = ac / vc.nbb;
        const double gamma = 23.0 * (p2 + 0.305) * t / (23.0 * p1 + 11.0 * t * hCos + 108.0 * t * hSin);
        const double a = gamma * hCos;
        const double b = gamma * hSin;
        const double rA = (460.0 * p2 + 451.0 * a + 288.0 * b) / 1403.0;
        const double gA = (460.0 * p2 - 891.0 * a - 261.0 * b) / 1403.0;
        const double bA = (460.0 * p2 - 220.0 * a - 6300.0 * b) / 1403.0;
        const Vec3 scaled = {inverseAdaptedResponse(rA), inverseAdaptedResponse(gA), inverseAdaptedResponse(bA)};
        const Vec3 linrgb = multiply(vc.linrgbFromScaledDiscount, scaled);
        if (linrgb[0] < 0.0 || linrgb[1] < 0.0 || linrgb[2] < 0.0)
            return 0;
        const double fnj = kYFromLinrgb[0] * linrgb[0] + kYFromLinrgb[1] * linrgb[1] + kYFromLinrgb[2] * linrgb[2];
        if (fnj <= 0.0)
            return 0;
        if (round == 4 || std::abs(fnj - y) < 0.002) {
            if (linrgb[0] > 100.01 || linrgb[1] > 100.01 || linrgb[2] > 100.01)
                return 0;
            return argbFromLinrgb(linrgb);
        }
        // Newton step, with 2 * fn(J) / J standing in for the derivative.
        j = j - (fnj - y) * j / (2.0 * fnj);
    }
    return 0;
}

uint32_t solveHct(double hueDegrees, double chroma, double lstar)
{
    // Greys, black and white need no search.
    if (chroma < 0.0001 || lstar < 0.0001 || lstar > 99.9999)
        return argbFromLstar(lstar);
    const double hueRadians = sanitizeDegrees(hueDegrees) / 180.0 * kPi;
    const double y = yFromLstar(lstar);
    if (const uint32_t exact = findResultByJ(hueRadians, chroma, y))
        return exact;
    return argbFromLinrgb(bisectToLimit(y, hueRadians));
}

// ---------------------------------------------------------------------------
// Contrast ratios between tones (the WCAG formula on relative luminance).

double ratioOfYs(double y1, double y2)
{
    const double lighter = std::max(y1, y2);
    const double darker = lighter == y2 ? y1 : y2;
    return (lighter + 5.0) / (darker + 5.0);
}

double ratioOfTones(double a, double b)
{
    return ratioOfYs(yFromLstar(std::clamp(a, 0.0, 100.0)), yFromLstar(std::clamp(b, 0.0, 100.0)));
}

// Tone lighter than `tone` reaching `ratio`, or -1 if none exists. The
// 0.4 margin keeps the ratio once the tone is rounded to an sRGB colour.
double lighterTone(double tone, double ratio)
{
    if (tone < 0.0 || tone > 100.0)
        return -1.0;
    const double darkY = yFromLstar(tone);
    const double lightY = ratio * (darkY + 5.0) - 5.0;
    const double real = ratioOfYs(lightY, darkY);
    if (real < ratio && std::abs(real - ratio) > 0.04)
        return -1.0;
    const double result = lstarFromY(lightY) + 0.4;
    return (result < 0.0 || result > 100.0) ? -1.0 : result;
}

double darkerTone(double tone, double ratio)
{
    if (tone < 0.0 || tone > 100.0)
        return -1.0;
    const double lightY = yFromLstar(tone);
    const double darkY = (lightY + 5.0) / ratio - 5.0;
    const double real = ratioOfYs(lightY, darkY);
    if (real < ratio && std::abs(real - ratio) > 0.04)
        return -1.0;
    const double result = lstarFromY(darkY) - 0.4;
    return (result < 0.0 || result > 100.0) ? -1.0 : result;
}

// Tones below 60 read better with light text on top of them.
bool prefersLightForeground(double tone)
{
    return std::round(tone) < 60.0;
}

// The tone with at least `ratio` contrast against `bgTone`, lighter or darker
// depending on what the background favours and what is reachable.
double foregroundTone(double bgTone, double ratio)
{
    // Unreachable ratios fall back to the extremes, white or black.
    const double lighterRaw = lighterTone(bgTone, ratio);
    const double lighter = lighterRaw < 0.0 ? 100.0 : lighterRaw;
    const double darkerRaw = darkerTone(bgTone, ratio);
    const double darker = darkerRaw < 0.0 ? 0.0 : darkerRaw;
    const double lighterRatio = ratioOfTones(lighter, bgTone);
    const double darkerRatio = ratioOfTones(darker, bgTone);
    if (prefersLightForeground(bgTone)) {
        const bool negligible =
            std::abs(lighterRatio - darkerRatio) < 0.1 && lighterRatio < ratio && darkerRatio < ratio;
        return (lighterRatio >= ratio || lighterRatio >= darkerRatio || negligible) ? lighter : darker;
    }
    return (darkerRatio >= ratio || darkerRatio >= lighterRatio) ? darker : lighter;
}

// ---------------------------------------------------------------------------
// Role rules of the tonal-spot scheme at standard contrast.

enum Palette { PrimaryP, SecondaryP, TertiaryP, NeutralP, NeutralVariantP, ErrorP, PaletteCount };

enum Role {
    Primary,
    OnPrimary,
    PrimaryContainer,
    OnPrimaryContainer,
    Secondary,
    OnSecondary,
    SecondaryContainer,
    OnSecondaryContainer,
    Tertiary,
    OnTertiary,
    TertiaryContainer,
    OnTertiaryContainer,
    Error,
    OnError,
    ErrorContainer,
    OnErrorContainer,
    Surface,
    OnSurface,
    SurfaceVariant,
    OnSurfaceVariant,
    SurfaceContainerLowest,
    SurfaceContainerLow,
    SurfaceContainer,
    SurfaceContainerHigh,
    SurfaceContainerHighest,
    Outline,
    OutlineVariant,
    InverseSurface,
    InverseOnSurface,
    InversePrimary,
    SurfaceDim,
    SurfaceBright,
    RoleCount
};

constexpr int kNoBackground = -1;
// Accent colours must stay legible on the most contrasting surface a
// component may sit on: surfaceDim in light mode, surfaceBright in dark.
constexpr int kHighestSurface = -2;

struct Rule
{
    Palette palette;
    double lightTone;
    double darkTone;
    bool isBackground;  // other roles are drawn on top of it
    int background;     // role it is drawn on, kNoBackground or kHighestSurface
    double minContrast; // required ratio against the background
};

constexpr std::array<Rule, RoleCount> kRules = {{
    {PrimaryP, 40, 80, true, kHighestSurface, 4.5},
    {PrimaryP, 100, 20, false, Primary, 7.0},
    {PrimaryP, 90, 30, true, kHighestSurface, 1.0},
    {PrimaryP, 30, 90, false, PrimaryContainer, 4.5},
    {SecondaryP, 40, 80, true, kHighestSurface, 4.5},
    {SecondaryP, 100, 20, false, Secondary, 7.0},
    {SecondaryP, 90, 30, true, kHighestSurface, 1.0},
    {SecondaryP, 30, 90, false, SecondaryContainer, 4.5},
    {TertiaryP, 40, 80, true, kHighestSurface, 4.5},
    {TertiaryP, 100, 20, false, Tertiary, 7.0},
    {TertiaryP, 90, 30, true, kHighestSurface, 1.0},
    {TertiaryP, 30, 90, false, TertiaryContainer, 4.5},
    {ErrorP, 40, 80, true, kHighestSurface, 4.5},
    {ErrorP, 100, 20, false, Error, 7.0},
    {ErrorP, 90, 30, true, kHighestSurface, 1.0},
    {ErrorP, 30, 90, false, ErrorContainer, 4.5},
    {NeutralP, 98, 6, true, kNoBackground, 1.0},
    {NeutralP, 10, 90, false, kHighestSurface, 7.0},
    {NeutralVariantP, 90, 30, true, kNoBackground, 1.0},
    {NeutralVariantP, 30, 80, false, kHighestSurface, 4.5},
    {NeutralP, 100, 4, true, kNoBackground, 1.0},
    {NeutralP, 96, 10, true, kNoBackground, 1.0},
    {NeutralP, 94, 12, true, kNoBackground, 1.0},
    {NeutralP, 92, 17, true, kNoBackground, 1.0},
    {NeutralP, 90, 22, true, kNoBackground, 1.0},
    {NeutralVariantP, 50, 60, false, kHighestSurface, 3.0},
    {NeutralVariantP, 80, 30, false, kHighestSurface, 1.0},
    {NeutralP, 20, 90, false, kNoBackground, 1.0},
    {NeutralP, 95, 20, false, InverseSurface, 7.0},
    {PrimaryP, 80, 40, false, InverseSurface, 4.5},
    {NeutralP, 87, 6, true, kNoBackground, 1.0},
    {NeutralP, 98, 24, true, kNoBackground, 1.0},
}};

// Each accent and its container are resolved together so that they stay at
// least this many tones apart, the container being the one nearer the surface.
constexpr double kContainerDelta = 10.0;

bool isContainerPair(int role, int &container, int &accent)
{
    switch (role) {
    case Primary:
    case PrimaryContainer:
        container = PrimaryContainer;
        accent = Primary;
        return true;
    case Secondary:
    case SecondaryContainer:
        container = SecondaryContainer;
        accent = Secondary;
        return true;
    case Tertiary:
    case TertiaryContainer:
        container = TertiaryContainer;
        accent = Tertiary;
        return true;
    case Error:
    case ErrorContainer:
        container = ErrorContainer;
        accent = Error;
        return true;
    default: return false;
    }
}

class Resolver
{
public:
    Resolver(const ColorScheme::Hct &seed, bool dark)
        : m_dark(dark)
        , m_palettes{{
              // Tonal spot: a calm primary in the seed's hue, a quieter
              // secondary, a tertiary a sixth of the hue circle away, and
              // near-grey neutrals tinted with the seed hue.
              {seed.hue, 36.0},
              {seed.hue, 16.0},
              {sanitizeDegrees(seed.hue + 60.0), 24.0},
              {seed.hue, 6.0},
              {seed.hue, 8.0},
              {25.0, 84.0},
          }}
    {
    }

    uint32_t argb(int role) const { return m_palettes[size_t(kRules[size_t(role)].palette)].tone(tone(role)); }

private:
    double initialTone(int role) const
    {
        const Rule &r = kRules[size_t(role)];
        return m_dark ? r.darkTone : r.lightTone;
    }

    double backgroundTone(int role) const
    {
        const int bg = kRules[size_t(role)].background;
        return tone(bg == kHighestSurface ? (m_dark ? SurfaceBright : SurfaceDim) : bg);
    }

    // Keeps the initial tone if it is contrasting enough, else moves it.
    double contrastingTone(int role, double bgTone) const
    {
        const double t = initialTone(role);
        const double ratio = kRules[size_t(role)].minContrast;
        return ratioOfTones(bgTone, t) >= ratio ? t : foregroundTone(bgTone, ratio);
    }

    double tone(int role) const
    {
        const Rule &rule = kRules[size_t(role)];
        int container = 0;
        int accent = 0;
        if (isContainerPair(role, container, accent)) {
            const double bgTone = backgroundTone(role);
            // Moving away from the surface: darker in light mode, lighter in dark.
            const double away = m_dark ? 1.0 : -1.0;
            double nearTone = contrastingTone(container, bgTone);
            double farTone = contrastingTone(accent, bgTone);
            if ((farTone - nearTone) * away < kContainerDelta) {
                farTone = std::clamp(nearTone + kContainerDelta * away, 0.0, 100.0);
                if ((farTone - nearTone) * away < kContainerDelta)
                    nearTone = std::clamp(farTone - kContainerDelta * away, 0.0, 100.0);
            }
            // Tones 50..59 contrast poorly with both black and white text.
            if (50.0 <= nearTone && nearTone < 60.0) {
                if (away > 0) {
                    nearTone = 60.0;
                    farTone = std::max(farTone, nearTone + kContainerDelta * away);
                } else {
                    nearTone = 49.0;
                    farTone = std::min(farTone, nearTone + kContainerDelta * away);
                }
            } else if (50.0 <= farTone && farTone < 60.0) {
                farTone = away > 0 ? 60.0 : 49.0;
            }
            return role == container ? nearTone : farTone;
        }

        double answer = initialTone(role);
        if (rule.background == kNoBackground)
            return answer;
        const double bgTone = backgroundTone(role);
        answer = contrastingTone(role, bgTone);
        if (rule.isBackground && 50.0 <= answer && answer < 60.0)
            answer = ratioOfTones(49.0, bgTone) >= rule.minContrast ? 49.0 : 60.0;
        return answer;
    }

    bool m_dark;
    std::array<ColorScheme::TonalPalette, PaletteCount> m_palettes;
};

constexpr std::array<ColorScheme::RoleField, 30> kRoleFields = {{
    {"primary", &ColorScheme::primary},
    {"onPrimary", &ColorScheme::onPrimary},
    {"primaryContainer", &ColorScheme::primaryContainer},
    {"onPrimaryContainer", &ColorScheme::onPrimaryContainer},
    {"secondary", &ColorScheme::secondary},
    {"onSecondary", &ColorScheme::onSecondary},
    {"secondaryContainer", &ColorScheme::secondaryContainer},
    {"onSecondaryContainer", &ColorScheme::onSecondaryContainer},
    {"tertiary", &ColorScheme::tertiary},
    {"onTertiary", &ColorScheme::onTertiary},
    {"tertiaryContainer", &ColorScheme::tertiaryContainer},
    {"onTertiaryContainer", &ColorScheme::onTertiaryContainer},
    {"error", &ColorScheme::error},
    {"onError", &ColorScheme::onError},
    {"errorContainer", &ColorScheme::errorContainer},
    {"onErrorContainer", &ColorScheme::onErrorContainer},
    {"surface", &ColorScheme::surface},
    {"onSurface", &ColorScheme::onSurface},
    {"surfaceVariant", &ColorScheme::surfaceVariant},
    {"onSurfaceVariant", &ColorScheme::onSurfaceVariant},
    {"surfaceContainerLowest", &ColorScheme::surfaceContainerLowest},
    {"surfaceContainerLow", &ColorScheme::surfaceContainerLow},
    {"surfaceContainer", &ColorScheme::surfaceContainer},
    {"surfaceContainerHigh", &ColorScheme::surfaceContainerHigh},
    {"surfaceContainerHighest", &ColorScheme::surfaceContainerHighest},
    {"outline", &ColorScheme::outline},
    {"outlineVariant", &ColorScheme::outlineVariant},
    {"inverseSurface", &ColorScheme::inverseSurface},
    {"inverseOnSurface", &ColorScheme::inverseOnSurface},
    {"inversePrimary", &ColorScheme::inversePrimary},
}};

} // namespace

// The role fields are listed in the same order as the Role enum.
static_assert(kRoleFields.size() == size_t(SurfaceDim));

ColorScheme::TonalPalette::TonalPalette(double hue, double chroma)
    : m_hue(hue)
    , m_chroma(chroma)
{
}

ColorScheme::TonalPalette ColorScheme::TonalPalette::fromArgb(uint32_t argb)
{
    const Hct hct = argbToHct(argb);
    return TonalPalette(hct.hue, hct.chroma);
}

uint32_t ColorScheme::TonalPalette::tone(double t) const
{
    return solveHct(m_hue, m_chroma, t);
}

ColorScheme::Hct ColorScheme::argbToHct(uint32_t argb)
{
    const HueChroma cam = cam16FromArgb(argb);
    return {cam.hue, cam.chroma, lstarFromArgb(argb)};
}

uint32_t ColorScheme::hctToArgb(double hue, double chroma, double tone)
{
    return solveHct(hue, chroma, tone);
}

std::span<const ColorScheme::RoleField> ColorScheme::roleFields()
{
    return kRoleFields;
}

ColorScheme ColorScheme::fromSeed(uint32_t seedArgb, bool dark)
{
    const Resolver resolver(argbToHct(seedArgb), dark);
    ColorScheme scheme;
    for (size_t i = 0; i < kRoleFields.size(); ++i)
        scheme.*(kRoleFields[i].member) = resolver.argb(int(i));
    return scheme;
}
