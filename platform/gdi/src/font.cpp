/*
 * Turns a LOGFONT into a FreeType face at a pixel size and renders its characters into coverage
 * bitmaps. RealizeFont scans the installed faces on first use, resolves the asked name to a
 * family, picks the nearest face by score and builds a FontInstance, which works out its metrics
 * at once and its glyphs on demand. The catalogue, the library handle and the instance cache are
 * one process-wide state. Adding or removing a font file edits that catalogue, raises the
 * generation number and empties the cache, so later lookups see the new set of faces.
 */
#include "font.h"

#include "objects.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <strings.h>

namespace telvio::gdi {

namespace {

const char* const kFontDir = "/usr/share/fonts/truetype/dejavu";
const char* const kDefaultFamily = "DejaVu Sans";
const char* const kIndicatorFace = "Vorkel Video Indicators";
constexpr unsigned kMusicNote = 0x266A;

// One face of one font file. A collection file gives several entries with the same path and a
// different index. The defaults, weight 400 and width class 5, are the regular weight and normal
// width, and stand where the OS/2 table has no better value.
struct FaceEntry {
    std::string path;
    long index = 0;
    std::string family;
    int weight = 400;
    bool italic = false;
    int widthClass = 5;
    bool fixed = false;
    std::string addedFrom; // host path given to AddFontResource; empty for installed faces
};

// addedRefs counts AddFontFile calls by canonical path, and its keys match the addedFrom of the
// faces. The generation starts at 1 and goes up when the face list is changed by an add or a final
// remove, not by the scan.
struct Catalogue {
    FT_Library lib = nullptr;
    bool scanned = false;
    std::vector<FaceEntry> faces;
    std::map<std::string, int> addedRefs;
    unsigned generation = 1;
    std::map<std::string, std::shared_ptr<FontInstance>> cache;
};

Catalogue& Cat() {
    static Catalogue* c = new Catalogue; // fonts stay loaded for the process
    if (!c->lib)
        FT_Init_FreeType(&c->lib);
    return *c;
}

// Opens face 0 just to learn how many faces the file holds, then opens each in turn to read its
// names and style. The result says whether out holds anything at all, so it tells about this file
// only when the caller passes an empty vector, as AddFontFile does.
bool ReadFaces(const std::string& path, std::vector<FaceEntry>& out) {
    Catalogue& cat = Cat();
    FT_Face face = nullptr;
    if (FT_New_Face(cat.lib, path.c_str(), 0, &face) != 0)
        return false;
    long count = face->num_faces;
    FT_Done_Face(face);
    for (long i = 0; i < count; ++i) {
        // A face that fails to open is passed over, so the others of the collection still count.
        if (FT_New_Face(cat.lib, path.c_str(), i, &face) != 0)
            continue;
        FaceEntry e;
        e.path = path;
        e.index = i;
        e.family = face->family_name ? face->family_name : "";
        e.italic = (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
        e.fixed = FT_IS_FIXED_WIDTH(face);
        e.weight = (face->style_flags & FT_STYLE_FLAG_BOLD) ? 700 : 400;
        // The bold flag gives just 400 or 700; the OS/2 weight class is finer and replaces it when
        // nonzero. Version 0xFFFF marks a table FreeType could not find in the file.
        if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2)); os2 && os2->version != 0xFFFF) {
            if (os2->usWeightClass)
                e.weight = os2->usWeightClass;
            e.widthClass = os2->usWidthClass ? os2->usWidthClass : 5;
        }
        FT_Done_Face(face);
        // Families are matched by name, so a nameless face could not be chosen and is dropped.
        if (!e.family.empty())
            out.push_back(std::move(e));
    }
    return !out.empty();
}

void Scan() {
    Catalogue& cat = Cat();
    if (cat.scanned)
        return;
    // Set before the directory is read: a missing font directory leaves the catalogue empty and is
    // not tried again on each lookup.
    cat.scanned = true;
    std::error_code ec;
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(kFontDir, ec)) {
        std::string p = entry.path().string();
        if (p.size() > 4 && strcasecmp(p.c_str() + p.size() - 4, ".ttf") == 0)
            files.push_back(p);
    }
    // Directory order is unspecified. Sorting fixes the order of the entries, and with it which of
    // two equally scored faces PickFace takes.
    std::sort(files.begin(), files.end());
    for (const std::string& f : files)
        ReadFaces(f, cat.faces);
}

// Windows face names and the installed family of the same metrics class.
const char* MappedFamily(const std::string& name) {
    static const std::pair<const char*, const char*> kMap[] = {
        {"Arial", "DejaVu Sans"},
        {"MS Sans Serif", "DejaVu Sans"},
        {"Microsoft Sans Serif", "DejaVu Sans"},
        {"MS Shell Dlg", "DejaVu Sans"},
        {"MS Shell Dlg 2", "DejaVu Sans"},
        {"Tahoma", "DejaVu Sans"},
        {"Verdana", "DejaVu Sans"},
        {"Helvetica", "DejaVu Sans"},
        {"System", "DejaVu Sans"},
        {"Times New Roman", "DejaVu Serif"},
        {"Times", "DejaVu Serif"},
        {"MS Serif", "DejaVu Serif"},
        {"Courier New", "DejaVu Sans Mono"},
        {"Courier", "DejaVu Sans Mono"},
        {"Fixedsys", "DejaVu Sans Mono"},
        {"Terminal", "DejaVu Sans Mono"},
        {"Lucida Console", "DejaVu Sans Mono"},
        // The program's indicator font: its glyphs are the letters of a sans face, its "M" the music note.
        {kIndicatorFace, "DejaVu Sans"},
    };
    // Compared without regard to case, on the whole name: "arial" matches, "Arial Bold" does not
    // and is left to the suffix handling in ResolveFamily.
    for (const auto& [win, family] : kMap)
        if (strcasecmp(win, name.c_str()) == 0)
            return family;
    return nullptr;
}

bool HasFamily(const std::string& family) {
    for (const FaceEntry& e : Cat().faces)
        if (strcasecmp(e.family.c_str(), family.c_str()) == 0)
            return true;
    return false;
}

// The family a LOGFONT asks for, after the name map and the fallbacks; may add bold or italic from the name.
std::string ResolveFamily(const LOGFONTA& lf, int& weight, bool& italic) {
    // A name may fill all LF_FACESIZE bytes without a terminator, so its length is bounded here.
    std::string name(lf.lfFaceName, strnlen(lf.lfFaceName, LF_FACESIZE));
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    // Two rounds: the name as given, then once more with its style suffix cut off. "Courier New
    // Bold" fails the first round, loses " Bold" and raises the weight to 700; "Courier New" then
    // maps to "DejaVu Sans Mono" in the second. An installed family wins over the name map, so an
    // added font called "Arial" is used as itself.
    for (int round = 0; round < 2 && !name.empty(); ++round) {
        if (HasFamily(name))
            return name;
        if (const char* mapped = MappedFamily(name); mapped && HasFamily(mapped))
            return mapped;
        // "Courier New Bold": the style is part of the name.
        bool changed = false;
        // The longest suffix comes first; otherwise " Italic" would match "X Bold Italic" and
        // leave "X Bold" for the last round.
        for (const char* suffix : {" Bold Italic", " Italic", " Bold"}) {
            size_t n = std::strlen(suffix);
            if (name.size() > n && strcasecmp(name.c_str() + name.size() - n, suffix) == 0) {
                // The weight is only ever raised: a request for 900 with "Bold" in the name stays
                // 900. Weight and italic keep these changes even when the family falls back below.
                if (std::strstr(suffix, "Bold"))
                    weight = std::max(weight, 700);
                if (std::strstr(suffix, "Italic"))
                    italic = true;
                name.resize(name.size() - n);
                changed = true;
                break;
            }
        }
        if (!changed)
            break;
    }
    // No name matched, so pitch and family bits decide. These families are returned without
    // checking that they are installed; RealizeFont tries the default family when PickFace finds
    // none.
    int family = lf.lfPitchAndFamily & 0xF0;
    if ((lf.lfPitchAndFamily & 0x03) == FIXED_PITCH || family == FF_MODERN)
        return "DejaVu Sans Mono";
    if (family == FF_ROMAN)
        return "DejaVu Serif";
    return kDefaultFamily;
}

// Returns the face of the family with the lowest score, or null if the family has none. The
// pointer goes into the catalogue's vector and must not be kept across AddFontFile or
// RemoveFontFile, which may move or erase entries.
const FaceEntry* PickFace(const std::string& family, int weight, bool italic) {
    const FaceEntry* best = nullptr;
    int bestScore = 0;
    // Faces added at run time win over installed ones of the same family.
    for (const FaceEntry& e : Cat().faces) {
        if (strcasecmp(e.family.c_str(), family.c_str()) != 0)
            continue;
        // A wrong slant costs more than a wrong width, and that more than usual weight gaps. For
        // bold upright, an installed 400 upright face scores 300 + 1 = 301, an installed 700
        // italic one 1000 + 1 = 1001. The last term lets an added face beat an installed one that
        // is otherwise equal.
        int score = std::abs(e.weight - weight) + (e.italic != italic ? 1000 : 0) + (e.widthClass != 5 ? 500 : 0) +
                    (e.addedFrom.empty() ? 1 : 0);
        // Strictly less, so the earlier entry wins a tie.
        if (!best || score < bestScore) {
            best = &e;
            bestScore = score;
        }
    }
    return best;
}

} // namespace

// Only 0x80 to 0x9F differ from Latin-1, where the code equals the code point: 0x80 gives 0x20AC,
// 0xE9 stays 0xE9. Codes without an assigned character, such as 0x81, map to themselves.
unsigned Cp1252ToUnicode(unsigned char c) {
    static const std::uint16_t k80[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                          0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                          0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                          0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
    return c >= 0x80 && c < 0xA0 ? k80[c - 0x80] : c;
}

// Takes ownership of the face, which the destructor closes. The size is set on the face itself, so
// a face must not be shared between instances. The LOGFONT passed by RealizeFont already carries
// the resolved weight and italic.
FontInstance::FontInstance(FT_FaceRec_* face, double ppemX, double ppemY, const LOGFONTA& lf, bool synthBold,
                           bool synthItalic, std::string family, bool indicators)
    : face_(face), synthBold_(synthBold), synthItalic_(synthItalic), mono_(lf.lfQuality == NONANTIALIASED_QUALITY),
      indicators_(indicators), family_(std::move(family)), ppemX_(ppemX), ppemY_(ppemY) {
    // A face without a Unicode map is tried as a symbol font; symbol_ then changes both the glyph
    // lookup and the reported character set.
    if (FT_Select_Charmap(face_, FT_ENCODING_UNICODE) != 0)
        symbol_ = FT_Select_Charmap(face_, FT_ENCODING_MS_SYMBOL) == 0;
    // FreeType takes sizes in 1/64 point; at 72 dpi a point is a pixel, so 16 pixels are passed as
    // 1024.
    FT_Set_Char_Size(face_, std::lround(ppemX * 64), std::lround(ppemY * 64), 72, 72);
    const double upem = face_->units_per_EM ? face_->units_per_EM : 2048;
    const double sy = ppemY / upem, sx = ppemX / upem;
    // Values in font units from the face itself, used where the OS/2 table is missing or holds
    // zeros. The face's descender is negative below the baseline, hence the sign change.
    double winAscent = face_->ascender, winDescent = -face_->descender, avg = 0, strike = face_->ascender / 3.0;
    auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face_, FT_SFNT_OS2));
    if (os2 && os2->version != 0xFFFF) {
        if (os2->usWinAscent + os2->usWinDescent > 0) {
            winAscent = os2->usWinAscent;
            winDescent = os2->usWinDescent;
        }
        avg = os2->xAvgCharWidth;
        if (os2->yStrikeoutPosition)
            strike = os2->yStrikeoutPosition;
    }
    auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(face_, FT_SFNT_HHEA));
    double gap = 0;
    // The line gap counts only as far as the Windows cell has not already used it up. With a gap
    // of 100, a Windows cell of 2400 and an hhea height of 2350 units, 50 units remain; a negative
    // rest becomes 0.
    if (hhea)
        gap = std::max(0.0, hhea->Line_Gap - ((winAscent + winDescent) - (hhea->Ascender - hhea->Descender)));
    tm_.tmAscent = static_cast<LONG>(std::lround(winAscent * sy));
    tm_.tmDescent = static_cast<LONG>(std::lround(winDescent * sy));
    // Ascent and descent are rounded separately and may miss the asked height by a pixel; the
    // descent takes up the difference.
    if (lf.lfHeight > 0)
        tm_.tmDescent = lf.lfHeight - tm_.tmAscent; // a cell height is met exactly
    tm_.tmHeight = tm_.tmAscent + tm_.tmDescent;
    // The part of the cell beyond the em: a cell of 20 with an em of 16 pixels gives 4.
    tm_.tmInternalLeading = std::max<LONG>(0, tm_.tmHeight - static_cast<LONG>(std::lround(ppemY)));
    tm_.tmExternalLeading = static_cast<LONG>(std::lround(gap * sy));
    // The rounded half em stands in where the font gives no average width.
    tm_.tmAveCharWidth = static_cast<LONG>(avg > 0 ? std::lround(avg * sx) : std::lround(ppemX / 2));
    tm_.tmMaxCharWidth = static_cast<LONG>(std::lround((face_->bbox.xMax - face_->bbox.xMin) * sx));
    tm_.tmWeight = lf.lfWeight ? lf.lfWeight : FW_NORMAL;
    tm_.tmDigitizedAspectX = tm_.tmDigitizedAspectY = 96;
    tm_.tmFirstChar = 0x1E;
    tm_.tmLastChar = 0xFF;
    tm_.tmDefaultChar = 0x1F;
    tm_.tmBreakChar = 0x20;
    tm_.tmItalic = lf.lfItalic ? 1 : 0;
    tm_.tmUnderlined = lf.lfUnderline ? 1 : 0;
    tm_.tmStruckOut = lf.lfStrikeOut ? 1 : 0;
    bool fixed = FT_IS_FIXED_WIDTH(face_);
    BYTE familyBits = fixed ? FF_MODERN : (family_.find("Serif") != std::string::npos ? FF_ROMAN : FF_SWISS);
    // TMPF_FIXED_PITCH means the opposite of its name in TEXTMETRIC: the bit is set for variable
    // pitch fonts.
    tm_.tmPitchAndFamily = static_cast<BYTE>(TMPF_TRUETYPE | TMPF_VECTOR | (fixed ? 0 : TMPF_FIXED_PITCH) | familyBits);
    tm_.tmCharSet = symbol_ ? SYMBOL_CHARSET : (lf.lfCharSet == DEFAULT_CHARSET ? ANSI_CHARSET : lf.lfCharSet);
    // FreeType's underline position is negative below the baseline, so it is negated into rows
    // downwards. The floor of 1 keeps the lines visible in small sizes.
    underlinePos_ = std::max(1, static_cast<int>(std::lround(-face_->underline_position * sy)));
    underlineThickness_ = std::max(1, static_cast<int>(std::lround(face_->underline_thickness * sy)));
    strikeoutPos_ = std::max(1, static_cast<int>(std::lround(strike * sy)));
}

FontInstance::~FontInstance() {
    FT_Done_Face(face_);
}

unsigned FontInstance::GlyphIndex(unsigned char c) {
    // In the indicator font "M" shows the music note. If the face has no such glyph, the letter
    // itself is looked up below.
    if (indicators_ && c == 'M')
        if (unsigned note = FT_Get_Char_Index(face_, kMusicNote))
            return note;
    if (symbol_) {
        // Symbol fonts usually place their characters at 0xF000 to 0xF0FF, so 0x41 is sought at
        // 0xF041 first and then at 0x41.
        unsigned i = FT_Get_Char_Index(face_, 0xF000u | c);
        return i ? i : FT_Get_Char_Index(face_, c);
    }
    return FT_Get_Char_Index(face_, Cp1252ToUnicode(c));
}

// Renders a character on first use and keeps it for the life of the instance, so the returned
// reference stays valid that long. The slot is filled before loading starts: a glyph that fails to
// load is remembered as empty and not tried again.
const Glyph& FontInstance::GlyphOf(unsigned char c) {
    std::unique_ptr<Glyph>& slot = cache_[c];
    if (slot)
        return *slot;
    slot = std::make_unique<Glyph>();
    Glyph& g = *slot;
    if (c < 0x20)
        return g; // control characters take no room
    FT_Int32 flags = FT_LOAD_DEFAULT | (mono_ ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL);
    if (FT_Load_Glyph(face_, GlyphIndex(c), flags) != 0)
        return g;
    FT_GlyphSlot s = face_->glyph;
    // Slant and bolding must come between load and render, as they change the outline. The advance
    // is read after them so that it includes the width that bolding adds.
    if (synthItalic_)
        FT_GlyphSlot_Oblique(s);
    if (synthBold_)
        FT_GlyphSlot_Embolden(s);
    // Advances are in 1/64 pixel; adding 32 rounds to the nearest whole one: 480 (7.5 pixels)
    // gives 512 >> 6 = 8. It is set before rendering, so a glyph that cannot be rendered still
    // moves the pen.
    g.advance = static_cast<int>((s->advance.x + 32) >> 6);
    if (FT_Render_Glyph(s, mono_ ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL) != 0)
        return g;
    const FT_Bitmap& bm = s->bitmap;
    g.left = s->bitmap_left;
    g.top = s->bitmap_top;
    g.width = static_cast<int>(bm.width);
    g.rows = static_cast<int>(bm.rows);
    g.coverage.assign(static_cast<size_t>(g.width) * static_cast<size_t>(g.rows), 0);
    for (int y = 0; y < g.rows; ++y) {
        // FreeType's pitch is signed and may be wider than the row, so rows are reached through it
        // and not through the width.
        const unsigned char* row = bm.buffer + static_cast<std::ptrdiff_t>(y) * bm.pitch;
        for (int x = 0; x < g.width; ++x) {
            // Mono bitmaps hold eight pixels per byte, leftmost in the top bit: x = 10 is byte 1,
            // shift 5. They are spread to 0 or 255 so that callers see one format.
            std::uint8_t v =
                bm.pixel_mode == FT_PIXEL_MODE_MONO ? (((row[x >> 3] >> (7 - (x & 7))) & 1) ? 255 : 0) : row[x];
            g.coverage[static_cast<size_t>(y * g.width + x)] = v;
        }
    }
    return g;
}

// Name, weight and slant are resolved before the cache is consulted, because the key is built from
// the result. Callers share the instance, and with it the glyph cache.
std::shared_ptr<FontInstance> RealizeFont(const LOGFONTA& lf) {
    Catalogue& cat = Cat();
    Scan();
    int weight = lf.lfWeight ? static_cast<int>(lf.lfWeight) : FW_NORMAL;
    bool italic = lf.lfItalic != 0;
    std::string family = ResolveFamily(lf, weight, italic);
    const bool indicators = strncasecmp(lf.lfFaceName, kIndicatorFace, LF_FACESIZE) == 0;
    const FaceEntry* face = PickFace(family, weight, italic);
    // The resolved family may not be installed; the default one is the last resort before null.
    if (!face)
        face = PickFace(kDefaultFamily, weight, italic);
    if (!face)
        return nullptr;
    // The key holds the resolved weight and slant, so "Arial Bold" at normal weight and "Arial" at
    // 700 share an instance. The indicator mark is needed since that font uses the same face as
    // Arial but another glyph for "M".
    std::string key = face->path + "#" + std::to_string(face->index) + "|" + std::to_string(lf.lfHeight) + "|" +
                      std::to_string(lf.lfWidth) + "|" + std::to_string(weight) + "|" + std::to_string(italic) + "|" +
                      std::to_string(lf.lfUnderline) + std::to_string(lf.lfStrikeOut) + "|" +
                      std::to_string(lf.lfQuality == NONANTIALIASED_QUALITY) + "|" + std::to_string(lf.lfCharSet) +
                      (indicators ? "|indicators" : "");
    auto it = cat.cache.find(key);
    if (it != cat.cache.end())
        return it->second;
    // Each instance opens its own FT_Face, as size and glyph slot are state of the face.
    FT_Face ft = nullptr;
    if (FT_New_Face(cat.lib, face->path.c_str(), face->index, &ft) != 0)
        return nullptr;
    const double upem = ft->units_per_EM ? ft->units_per_EM : 2048;
    double cellUnits = ft->ascender - ft->descender, avgUnits = 0;
    if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2)); os2 && os2->version != 0xFFFF) {
        if (os2->usWinAscent + os2->usWinDescent > 0)
            cellUnits = os2->usWinAscent + os2->usWinDescent;
        avgUnits = os2->xAvgCharWidth;
    }
    // Negative heights are character (em) heights, positive ones cell heights, 0 a default cell.
    double ppemY =
        lf.lfHeight < 0 ? -static_cast<double>(lf.lfHeight) : (lf.lfHeight > 0 ? lf.lfHeight : 16) * upem / cellUnits;
    // With 2048 units per em and a cell of 2560, lfHeight 20 gives an em of 16 pixels, while -20
    // gives 20. The floor keeps tiny requests at one pixel or more.
    ppemY = std::max(1.0, ppemY);
    double ppemX = ppemY;
    // A given width is the average character width: 10 pixels at an average of 1024 of 2048 units
    // make a horizontal em of 20. Without it the glyphs keep their proportions.
    if (lf.lfWidth > 0 && avgUnits > 0)
        ppemX = std::abs(static_cast<double>(lf.lfWidth)) * upem / avgUnits;
    // Bolding is added only if bold was asked for and the chosen face is lighter than 600; a real
    // bold face is not thickened again.
    bool synthBold = weight >= 600 && face->weight < 600;
    bool synthItalic = italic && !face->italic;
    LOGFONTA eff = lf;
    eff.lfWeight = weight;
    eff.lfItalic = italic;
    auto inst = std::make_shared<FontInstance>(ft, ppemX, ppemY, eff, synthBold, synthItalic, face->family, indicators);
    inst->SetSource(face->path, face->index);
    // Bounds the cache by dropping it whole. Holders of an instance keep it alive through their
    // shared pointer.
    if (cat.cache.size() >= 256)
        cat.cache.clear();
    cat.cache.emplace(key, inst);
    return inst;
}

unsigned FontGeneration() {
    return Cat().generation;
}

// Returns the number of faces the file contributes, or 0 on failure. The installed faces are
// scanned first so that they precede the added ones.
int AddFontFile(const std::string& hostPath) {
    Catalogue& cat = Cat();
    Scan();
    std::error_code ec;
    std::string canonical = std::filesystem::weakly_canonical(hostPath, ec).string();
    if (ec || canonical.empty())
        canonical = hostPath;
    // A file added again only gains a reference. The faces are already listed, so neither the
    // generation nor the cache changes.
    if (auto it = cat.addedRefs.find(canonical); it != cat.addedRefs.end()) {
        ++it->second;
        int n = 0;
        for (const FaceEntry& e : cat.faces)
            n += e.addedFrom == canonical;
        return n;
    }
    if (!std::filesystem::is_regular_file(canonical, ec))
        return Fail<int>(ERROR_FILE_NOT_FOUND, 0);
    std::vector<FaceEntry> faces;
    if (!ReadFaces(canonical, faces))
        return Fail<int>(ERROR_INVALID_DATA, 0);
    for (FaceEntry& e : faces)
        e.addedFrom = canonical;
    int n = static_cast<int>(faces.size());
    cat.faces.insert(cat.faces.end(), faces.begin(), faces.end());
    cat.addedRefs[canonical] = 1;
    // A new face may now be the better match for a cached request, so all cached results are
    // dropped.
    ++cat.generation;
    cat.cache.clear();
    return n;
}

bool RemoveFontFile(const std::string& hostPath) {
    Catalogue& cat = Cat();
    std::error_code ec;
    // The path is made canonical the same way as in AddFontFile, or the keys would not match.
    std::string canonical = std::filesystem::weakly_canonical(hostPath, ec).string();
    if (ec || canonical.empty())
        canonical = hostPath;
    auto it = cat.addedRefs.find(canonical);
    if (it == cat.addedRefs.end())
        return Fail<bool>(ERROR_FILE_NOT_FOUND, false);
    // Each add needs its own remove; the faces go with the last one.
    if (--it->second > 0)
        return true;
    cat.addedRefs.erase(it);
    std::erase_if(cat.faces, [&](const FaceEntry& e) { return e.addedFrom == canonical; });
    ++cat.generation;
    cat.cache.clear();
    return true;
}

} // namespace telvio::gdi
