// Fonts: the face catalogue (installed DejaVu faces, the Windows face-name map, fonts added at run time) and
// realised fonts with their metrics and glyph cache.
#pragma once

#include "gdi/wingdi.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct FT_FaceRec_;

namespace telvio::gdi {

struct Glyph {
    int left = 0; // bitmap origin relative to the pen position
    int top = 0;  // rows above the baseline
    int width = 0;
    int rows = 0;
    int advance = 0;                    // whole pixels
    std::vector<std::uint8_t> coverage; // rows x width, 0..255
};

class FontInstance {
public:
    FontInstance(FT_FaceRec_* face, double ppemX, double ppemY, const LOGFONTA& lf, bool synthBold, bool synthItalic,
                 std::string family, bool indicators = false);
    ~FontInstance();
    FontInstance(const FontInstance&) = delete;
    FontInstance& operator=(const FontInstance&) = delete;

    const Glyph& GlyphOf(unsigned char c);
    int Advance(unsigned char c) { return GlyphOf(c).advance; }
    const TEXTMETRICA& Metrics() const { return tm_; }
    const std::string& Family() const { return family_; }
    int UnderlinePos() const { return underlinePos_; } // rows below the baseline
    int UnderlineThickness() const { return underlineThickness_; }
    int StrikeoutPos() const { return strikeoutPos_; } // rows above the baseline

    // What a PDF of printed text needs to show the same glyphs: the face's file, the em size in pixels, the
    // synthesised styles and each character's glyph.
    void SetSource(std::string path, long index) {
        path_ = std::move(path);
        index_ = index;
    }
    const std::string& SourcePath() const { return path_; }
    long SourceIndex() const { return index_; }
    double PpemX() const { return ppemX_; }
    double PpemY() const { return ppemY_; }
    bool SynthBold() const { return synthBold_; }
    bool SynthItalic() const { return synthItalic_; }
    unsigned GlyphIndexOf(unsigned char c) { return GlyphIndex(c); }

private:
    unsigned GlyphIndex(unsigned char c);
    FT_FaceRec_* face_;
    bool synthBold_;
    bool synthItalic_;
    bool mono_;
    bool symbol_ = false;
    bool indicators_ = false; // the indicator font's face
    std::string family_;
    std::string path_;
    long index_ = 0;
    double ppemX_ = 0, ppemY_ = 0;
    TEXTMETRICA tm_{};
    int underlinePos_ = 1;
    int underlineThickness_ = 1;
    int strikeoutPos_ = 1;
    std::array<std::unique_ptr<Glyph>, 256> cache_;
};

// A code page 1252 character's Unicode code point.
unsigned Cp1252ToUnicode(unsigned char c);

// The font a LOGFONT realises to (cached), or null when no face can be loaded (no fonts installed).
std::shared_ptr<FontInstance> RealizeFont(const LOGFONTA& lf);
// Changes whenever fonts are added or removed, so that realised fonts are looked up again.
unsigned FontGeneration();

int AddFontFile(const std::string& hostPath);
bool RemoveFontFile(const std::string& hostPath);

} // namespace telvio::gdi
