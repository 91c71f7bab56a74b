// The world file: [station] and [noise] sections of "key = value" lines.
#include "sim/signal/World.h"

#include "sim/signal/Captions.h"

#include <cctype>
#include <charconv>
#include <set>

namespace telvio::sim {

namespace {

// Narrows the view from both ends without copying, so the result points into the caller's text and
// lasts only as long as that text does. It also drops the '\r' of a CRLF line. The cast matters
// because isspace has no defined result for a negative char.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

// Section kinds, keys, units and yes/no words pass through here before they are compared, which is
// what makes them case-insensitive.
std::string Lower(std::string_view s) {
    std::string out;
    for (char c : s)
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string Upper(std::string_view s) {
    std::string out;
    for (char c : s)
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Accepts a number only if it takes up the whole trimmed text and lies in [lo, hi]: "80%", "+5"
// and an empty value all fail. On failure out keeps its old value, so a caller can pass a field
// that already holds a default.
bool ParseInt(std::string_view s, int lo, int hi, int& out) {
    s = Trim(s);
    int v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

// "61.25 MHz", "61250 kHz", "61250000" or "61250000 Hz": a whole number of hertz.
bool ParseFrequency(std::string_view s, std::int64_t& hz) {
    s = Trim(s);
    std::size_t i = 0;
    std::int64_t whole = 0;
    int wholeDigits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
        // Ten digits at most keep whole below 10^10, so whole * 1'000'000 for MHz stays far inside
        // 64 bits.
        if (++wholeDigits > 10)
            return false;
        whole = whole * 10 + (s[i++] - '0');
    }
    std::int64_t fraction = 0, scale = 1;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
            // Nine fraction digits at most, for the same reason: fraction * multiplier stays below
            // 10^15.
            if (scale >= 1'000'000'000)
                return false;
            fraction = fraction * 10 + (s[i++] - '0');
            scale *= 10;
        }
    }
    // One digit on either side of the point is enough: ".5 MHz" and "61. MHz" pass, a lone "."
    // does not.
    if (wholeDigits == 0 && scale == 1)
        return false;
    std::string unit = Lower(Trim(s.substr(i)));
    std::int64_t multiplier;
    if (unit.empty() || unit == "hz")
        multiplier = 1;
    else if (unit == "khz")
        multiplier = 1'000;
    else if (unit == "mhz")
        multiplier = 1'000'000;
    else
        return false;
    // The fraction must come to whole hertz. "61.25 MHz" has fraction 25 and scale 100: 25'000'000
    // divides by 100 and adds 250'000 to 61'000'000. "1.5 Hz" leaves 5 % 10 and is refused instead
    // of rounded.
    if ((fraction * multiplier) % scale != 0)
        return false;
    hz = whole * multiplier + fraction * multiplier / scale;
    return true;
}

// Returns false and leaves out alone for any other word. The "captions" key relies on that to tell
// a flag from caption text.
bool ParseYesNo(std::string_view s, bool& out) {
    std::string v = Lower(Trim(s));
    if (v == "yes" || v == "true" || v == "on" || v == "1")
        out = true;
    else if (v == "no" || v == "false" || v == "off" || v == "0")
        out = false;
    else
        return false;
    return true;
}

// The name's length is not limited when it is read, so each line built from it is cut to what one
// caption line holds.
std::vector<std::string> DefaultCaptions(const std::string& name) {
    std::string upper = Upper(name);
    return {("WELCOME TO " + upper).substr(0, kMaxCaptionLineLength),
            ("CAPTIONS BY " + upper).substr(0, kMaxCaptionLineLength), "THE SIMULATED WORLD IS ON AIR"};
}

// One section while its lines are being read. The flags record what the file said, so that Finish
// can fill in the rest once all keys are known, whatever order they came in.
struct Section {
    int line = 0;
    bool noise = false;
    Station station;
    // Lower-cased keys seen so far; used both to refuse repeats and to check that the required
    // ones are there.
    std::set<std::string> keys;
    bool hasSystem = false;
    bool captionsByDefault = false;
    bool teletext = false;
    bool hasTone = false;
};

// Reads line by line: a header closes the section before it through Finish and opens a new one,
// and the other lines go through Apply into the open section. The first error stops the run, since
// every step returns false up to Run.
class Parser {
public:
    std::optional<World> Run(std::string_view text, std::string* error) {
        int number = 0;
        while (!text.empty()) {
            std::size_t end = text.find('\n');
            std::string_view raw = text.substr(0, end);
            // A last line without '\n' gives npos: substr has then taken all the rest, and the
            // whole text is removed so that the loop ends.
            text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
            ++number;
            if (!Line(number, Trim(raw)))
                return Failed(error);
        }
        // No header follows the last section, so it has to be closed here or its station would be
        // lost.
        if (!Finish())
            return Failed(error);
        std::string why;
        auto world = World::Make(std::move(stations_), &why);
        if (!world && error)
            *error = why;
        return world;
    }

private:
    std::optional<World> Failed(std::string* error) {
        if (error)
            *error = error_;
        return std::nullopt;
    }

    // Always returns false, so a caller can record the message and fail in one return statement.
    bool Error(int line, std::string message) {
        error_ = "line " + std::to_string(line) + ": " + std::move(message);
        return false;
    }

    bool Line(int number, std::string_view line) {
        // A comment has to start its line. After a value, '#' is part of the value, so "strength =
        // 80 # loud" is refused.
        if (line.empty() || line.front() == '#' || line.front() == ';')
            return true;
        if (line.front() == '[') {
            // This also catches a lone "[", whose last character is '[', so the substr below
            // always has two brackets to take off.
            if (line.back() != ']')
                return Error(number, "a section header ends with ']'");
            std::string kind = Lower(Trim(line.substr(1, line.size() - 2)));
            if (kind != "station" && kind != "noise")
                return Error(number, "unknown section [" + kind + "]; sections are [station] and [noise]");
            // Close the previous section before counting: Finish adds its station to stations_,
            // and its own errors are reported before any about the new header.
            if (!Finish())
                return false;
            if (stations_.size() >= kMaxStations)
                return Error(number, "more than 64 stations");
            current_ = Section{};
            current_->line = number;
            current_->noise = kind == "noise";
            current_->station.noiseOnly = current_->noise;
            current_->station.strength = current_->noise ? 30 : 80;
            return true;
        }
        if (!current_)
            return Error(number, "\"key = value\" outside a [station] or [noise] section");
        // Only the first '=' separates, so "name = A=B" gives the name "A=B".
        std::size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            return Error(number, "expected \"key = value\"");
        std::string key = Lower(Trim(line.substr(0, equals)));
        std::string_view value = Trim(line.substr(equals + 1));
        // Keys are compared in lower case, so "Name" after "name" counts as a repeat.
        if (!current_->keys.insert(key).second)
            return Error(number, "\"" + key + "\" given twice in one section");
        return Apply(number, key, value);
    }

    bool Apply(int number, const std::string& key, std::string_view value) {
        Station& s = current_->station;
        if (key == "frequency") {
            if (!ParseFrequency(value, s.frequencyHz))
                return Error(number, "frequency \"" + std::string(value) +
                                         "\" is not a whole number of Hz (write e.g. 61.25 MHz, 61250 kHz)");
            return true;
        }
        if (key == "strength") {
            if (!ParseInt(value, 0, 100, s.strength))
                return Error(number, "strength must be a whole number 0-100");
            return true;
        }
        if (key == "standard") {
            auto standard = ParseVideoStandard(value);
            if (!standard)
                return Error(number, "unknown standard \"" + std::string(value) +
                                         "\" (NTSC-M, PAL-M, PAL-B/G, PAL-I, PAL-D/K, SECAM-L, SECAM-D/K)");
            s.standard = *standard;
            return true;
        }
        // The keys above are shared by both kinds of section; the ones below are for stations
        // only, so a new key's place relative to this check decides whether [noise] accepts it.
        if (current_->noise)
            return Error(number, "unknown key \"" + key + "\" in [noise] (frequency, strength, standard)");
        if (key == "name") {
            if (value.empty())
                return Error(number, "the name is empty");
            s.name = std::string(value);
            return true;
        }
        if (key == "sound") {
            auto mode = ParseSoundMode(value);
            if (!mode)
                return Error(number, "sound is mono, stereo or bilingual");
            s.sound.mode = *mode;
            return true;
        }
        if (key == "sound-system") {
            auto system = ParseSoundSystem(value);
            if (!system)
                return Error(number, "sound-system is fm, am, btsc, a2 or nicam");
            s.sound.system = *system;
            current_->hasSystem = true;
            return true;
        }
        if (key == "tone") {
            // The two tones may be parted by blanks, a comma or both. "500 , 750" splits at the
            // blank and leaves ", 750", whose comma is dropped below; "500,750" splits at the
            // comma itself.
            std::size_t space = value.find_first_of(" \t,");
            std::string_view first = value.substr(0, space);
            std::string_view second = space == std::string_view::npos ? std::string_view{} : value.substr(space + 1);
            second = Trim(second);
            if (!second.empty() && second.front() == ',')
                second = Trim(second.substr(1));
            if (!ParseInt(first, 20, 20000, s.sound.toneAHz) ||
                (!second.empty() && !ParseInt(second, 20, 20000, s.sound.toneBHz)))
                return Error(number, "tone is one or two whole numbers of Hz, 20-20000");
            // With one tone given, the second is half as high again: 500 gives 750.
            if (second.empty())
                s.sound.toneBHz = s.sound.toneAHz * 3 / 2;
            current_->hasTone = true;
            return true;
        }
        if (key == "sync") {
            if (!ParseInt(value, 1, 3600, s.sound.syncSeconds))
                return Error(number, "sync is a whole number of seconds, 1-3600");
            return true;
        }
        if (key == "captions") {
            bool flag;
            // Flag words are tried first, so "captions = on" asks for the default lines and is not
            // a caption reading "on".
            if (ParseYesNo(value, flag)) {
                current_->captionsByDefault = flag;
                return true;
            }
            std::string_view rest = value;
            // Each pass takes the text up to the next '|'. "A | B" gives two lines; an empty
            // value, "A||B" and a trailing '|' each reach an empty item and are refused.
            while (true) {
                std::size_t bar = rest.find('|');
                std::string_view item = Trim(rest.substr(0, bar));
                if (item.empty())
                    return Error(number, "an empty caption line");
                if (item.size() > kMaxCaptionLineLength || !IsCaptionText(item))
                    return Error(number, "caption line \"" + std::string(item) +
                                             "\" is longer than 32 characters or has characters captions cannot send");
                s.captions.emplace_back(item);
                if (bar == std::string_view::npos)
                    break;
                rest = rest.substr(bar + 1);
            }
            return true;
        }
        if (key == "teletext") {
            // Only the wish is kept here: the pages are made from the name, which may come later
            // in the section.
            if (!ParseYesNo(value, current_->teletext))
                return Error(number, "teletext is yes or no");
            return true;
        }
        if (key == "xds") {
            if (!ParseYesNo(value, s.extendedData))
                return Error(number, "xds is yes or no");
            return true;
        }
        return Error(number,
                     "unknown key \"" + key +
                         "\" in [station] (name, frequency, standard, sound, sound-system, tone, sync, strength, "
                         "captions, teletext, xds)");
    }

    // Completes the open section: required keys, then what follows from the others.
    bool Finish() {
        // Nothing is open before the first header, nor at the end of a file without sections.
        if (!current_)
            return true;
        Section section = std::move(*current_);
        current_.reset();
        Station& s = section.station;
        if (!section.keys.count("frequency"))
            return Error(section.line, "the section has no frequency");
        if (!section.noise) {
            if (!section.keys.count("name"))
                return Error(section.line, "the station has no name");
            if (!section.keys.count("standard"))
                return Error(section.line, "the station has no standard");
            // The default depends on both standard and sound, so it can only be chosen after the
            // last key.
            if (!section.hasSystem)
                s.sound.system = DefaultSoundSystem(s.standard, s.sound.mode);
            if (!section.hasTone) {
                // stations_ does not hold this section yet, so its size is this section's index,
                // noise sections included. Index 0 gets 500 and 750 Hz, index 3 gets 800 and 1200,
                // and index 16 starts again at 500.
                s.sound.toneAHz = 500 + 100 * static_cast<int>(stations_.size() % 16);
                s.sound.toneBHz = s.sound.toneAHz * 3 / 2;
            }
            if (section.captionsByDefault && s.captions.empty())
                s.captions = DefaultCaptions(s.name);
            if (section.teletext)
                s.teletext = DefaultTeletextPages(Upper(s.name));
        }
        stations_.push_back(std::move(s));
        return true;
    }

    // Empty until the first header and again after each Finish.
    std::optional<Section> current_;
    std::vector<Station> stations_;
    std::string error_;
};

} // namespace

std::optional<World> World::Parse(std::string_view text, std::string* error) {
    return Parser().Run(text, error);
}

} // namespace telvio::sim
