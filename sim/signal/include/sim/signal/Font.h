// The test picture's bitmap font: 5 x 7 glyphs for upper-case letters, digits and common signs.
#pragma once

#include <array>
#include <cstdint>

namespace telvio::sim {

inline constexpr int kGlyphWidth = 5;
inline constexpr int kGlyphHeight = 7;

// One row per entry, top first; bit 4 is the leftmost column.
using GlyphRows = std::array<std::uint8_t, kGlyphHeight>;

// The glyph of a character (lower-case letters use the upper-case glyphs); null when the font lacks it.
const GlyphRows* FindGlyph(char c);
bool FontHas(char c);

// The (upper-case) character drawn by a glyph, or '\0' for a pattern that is no glyph of the font.
char CharacterOfGlyph(const GlyphRows& rows);

} // namespace telvio::sim
