#pragma once

// Material 3 colour roles derived from a single seed colour.
//
// Qt 6.4 ships the Material 2 style, so the app computes its own Material 3
// roles: the seed is converted to HCT (CAM16 hue and chroma + CIE L* tone),
// six tonal palettes are built from it with the "tonal spot" rule (the
// default Material 3 style), and each role picks a tone from one palette,
// nudged where needed so that it keeps a minimum contrast ratio against the
// colour it sits on. Results are 32-bit ARGB (0xAARRGGBB), alpha always 0xFF.
//
// Only the standard contrast level is implemented.

#include <cstdint>
#include <span>

struct ColorScheme
{
    // A colour in the HCT space: hue in degrees [0, 360), chroma >= 0
    // (CAM16 units), tone = CIE L* in [0, 100].
    struct Hct
    {
        double hue = 0.0;
        double chroma = 0.0;
        double tone = 0.0;
    };

    // Every tone of one hue at one chroma. Tones that cannot reach the
    // requested chroma inside sRGB get the most chromatic colour that fits.
    class TonalPalette
    {
    public:
        TonalPalette(double hue, double chroma);
        // Palette with the hue and chroma of an existing colour.
        static TonalPalette fromArgb(uint32_t argb);

        uint32_t tone(double tone) const;
        double hue() const { return m_hue; }
        double chroma() const { return m_chroma; }

    private:
        double m_hue;
        double m_chroma;
    };

    // The roles, in ARGB.
    uint32_t primary = 0;
    uint32_t onPrimary = 0;
    uint32_t primaryContainer = 0;
    uint32_t onPrimaryContainer = 0;
    uint32_t secondary = 0;
    uint32_t onSecondary = 0;
    uint32_t secondaryContainer = 0;
    uint32_t onSecondaryContainer = 0;
    uint32_t tertiary = 0;
    uint32_t onTertiary = 0;
    uint32_t tertiaryContainer = 0;
    uint32_t onTertiaryContainer = 0;
    uint32_t error = 0;
    uint32_t onError = 0;
    uint32_t errorContainer = 0;
    uint32_t onErrorContainer = 0;
    uint32_t surface = 0;
    uint32_t onSurface = 0;
    uint32_t surfaceVariant = 0;
    uint32_t onSurfaceVariant = 0;
    uint32_t surfaceContainerLowest = 0;
    uint32_t surfaceContainerLow = 0;
    uint32_t surfaceContainer = 0;
    uint32_t surfaceContainerHigh = 0;
    uint32_t surfaceContainerHighest = 0;
    uint32_t outline = 0;
    uint32_t outlineVariant = 0;
    uint32_t inverseSurface = 0;
    uint32_t inverseOnSurface = 0;
    uint32_t inversePrimary = 0;

    // Builds the light (dark = false) or dark scheme for a seed colour.
    static ColorScheme fromSeed(uint32_t seedArgb, bool dark);

    // Role name (as spelled above) to member, so callers such as the QML
    // theme object or tests can walk all roles without listing them again.
    struct RoleField
    {
        const char *name;
        uint32_t ColorScheme::*member;
    };
    static std::span<const RoleField> roleFields();

    // HCT conversions. hctToArgb reduces chroma (keeping hue and tone) when
    // the requested colour lies outside sRGB.
    static Hct argbToHct(uint32_t argb);
    static uint32_t hctToArgb(double hue, double chroma, double tone);
    static uint32_t hctToArgb(const Hct &hct) { return hctToArgb(hct.hue, hct.chroma, hct.tone); }
};
