// Run (Node 20) from the repository's root, R=$PWD:
//   D=$(mktemp -d) && cp tools/m3-fixture/generate.mjs "$D" && cd "$D" &&
//   npm i @material/material-color-utilities@0.3.0 && node generate.mjs > "$R/tests/data/m3_scheme_673ab7.json"
import {
  Hct,
  SchemeTonalSpot,
  TonalPalette,
} from '@material/material-color-utilities';

const SEED = 0xff673ab7;
const ROLES = [
  'primary', 'onPrimary', 'primaryContainer', 'onPrimaryContainer',
  'secondary', 'onSecondary', 'secondaryContainer', 'onSecondaryContainer',
  'tertiary', 'onTertiary', 'tertiaryContainer', 'onTertiaryContainer',
  'error', 'onError', 'errorContainer', 'onErrorContainer',
  'surface', 'onSurface', 'surfaceVariant', 'onSurfaceVariant',
  'surfaceContainerLowest', 'surfaceContainerLow', 'surfaceContainer',
  'surfaceContainerHigh', 'surfaceContainerHighest',
  'outline', 'outlineVariant', 'inverseSurface', 'inverseOnSurface',
  'inversePrimary',
];

const hex = (argb) => '#' + (argb >>> 0).toString(16).toUpperCase().padStart(8, '0');

function roles(seed, dark) {
  // Standard contrast (0), 2021 colour rules: the classic tonal-spot theme.
  // (0.3.0 ignores the last argument; 0.4.0 needs it to pick the same rules.)
  const scheme = new SchemeTonalSpot(Hct.fromInt(seed), dark, 0.0, '2021');
  const out = {};
  for (const role of ROLES) out[role] = hex(scheme[role]);
  return out;
}

// Colours whose HCT coordinates are checked (argb -> hue/chroma/tone).
const hctColors = [
  0xff673ab7, 0xff000000, 0xffffffff, 0xff808080, 0xffff0000, 0xff00ff00,
  0xff0000ff, 0xffffff00, 0xff00ffff, 0xffff00ff, 0xff4285f4, 0xfff82506,
  0xff6750a4, 0xff123456, 0xffb00020, 0xff2e7d32,
];

// hue/chroma/tone -> argb requests, including ones far outside the sRGB gamut
// so the chroma-reduction path is exercised.
const solverRequests = [
  [282.8, 36, 40], [282.8, 36, 90], [0, 0, 50], [25, 84, 40], [25, 84, 80],
  [120, 200, 50], [209.5, 100, 70], [300, 150, 20], [60, 48, 95], [100, 120, 90],
  [250, 80, 10], [150, 60, 99], [330, 16, 5], [45.5, 30.25, 55.5], [359.9, 90, 60],
  [-30, 40, 50], [400, 40, 50], [180, 10, 0], [180, 10, 100],
];

const paletteTones = [0, 4, 5, 6, 10, 12, 15, 17, 20, 22, 24, 25, 30, 35, 40, 50, 60, 70, 80, 87, 90, 92, 94, 95, 96, 98, 100];
const paletteSeeds = [0xff673ab7, 0xff4285f4, 0xfff82506, 0xff2e7d32, 0xff795548, 0xff00bcd4];
const palettesFromHueChroma = [[282.8, 36], [342.8, 24], [25, 84], [282.8, 6], [282.8, 8], [90, 48]];

const fixture = {
  generator: '@material/material-color-utilities 0.3.0, SchemeTonalSpot, contrast 0, 2021 colour rules',
  seed: hex(SEED),
  light: roles(SEED, false),
  dark: roles(SEED, true),
  extraSchemes: [0xff4285f4, 0xfff82506, 0xff2e7d32, 0xffffeb3b, 0xff000000].map((s) => ({
    seed: hex(s), light: roles(s, false), dark: roles(s, true),
  })),
  hct: hctColors.map((argb) => {
    const h = Hct.fromInt(argb);
    // roundTrip: the colour the solver returns for the colour's own coordinates.
    const roundTrip = hex(Hct.from(h.hue, h.chroma, h.tone).toInt());
    return { argb: hex(argb), hue: h.hue, chroma: h.chroma, tone: h.tone, roundTrip };
  }),
  solver: solverRequests.map(([hue, chroma, tone]) => ({
    hue, chroma, tone, argb: hex(Hct.from(hue, chroma, tone).toInt()),
  })),
  palettes: [
    ...paletteSeeds.map((s) => {
      const p = TonalPalette.fromInt(s);
      return { seed: hex(s), tones: Object.fromEntries(paletteTones.map((t) => [t, hex(p.tone(t))])) };
    }),
    ...palettesFromHueChroma.map(([hue, chroma]) => {
      const p = TonalPalette.fromHueAndChroma(hue, chroma);
      return { hue, chroma, tones: Object.fromEntries(paletteTones.map((t) => [t, hex(p.tone(t))])) };
    }),
  ],
};

console.log(JSON.stringify(fixture, null, 2));
