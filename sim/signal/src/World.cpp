/*
 * Checks and holds a list of stations, and works out what a receiver tuned to a given frequency
 * gets from it. Make is the gate for a list: one bad station, or a clash between two, refuses the
 * whole list. Load reads the world file through LoadFile, which hands the text to Parse, and falls
 * back to Default. The lookups only read stations_ and give out pointers into it, so a result must
 * not outlive the World it came from.
 */
#include "sim/signal/World.h"

#include "sim/signal/Captions.h"
#include "sim/signal/Font.h"

#include "win32/prefix.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace telvio::sim {

namespace {

constexpr std::uintmax_t kMaxWorldFileBytes = 1 << 20;

// The size test must come first, because std::equal reads as many characters from b as a has. The
// casts keep toupper defined for characters above 127.
bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

// Four significant digits: 55250000 Hz reads "55.25 MHz", but 471260000 Hz reads "471.3 MHz".
std::string Label(const Station& s) {
    char mhz[32];
    std::snprintf(mhz, sizeof mhz, "%.4g MHz", static_cast<double>(s.frequencyHz) / 1e6);
    return s.noiseOnly ? std::string("noise carrier at ") + mhz : "station \"" + s.name + "\" at " + mhz;
}

// Returns false in every case, so a check can report and refuse in one statement; error may be
// null.
bool Fail(std::string* error, std::string message) {
    if (error)
        *error = std::move(message);
    return false;
}

// Stops at the first broken rule, so error names one fault even if the station has several.
bool CheckStation(const Station& s, std::string* error) {
    const StandardInfo& info = Describe(s.standard);
    if (s.frequencyHz < kMinFrequencyHz || s.frequencyHz > kMaxFrequencyHz)
        return Fail(error, Label(s) + ": frequency outside 40-1000 MHz");
    if (s.strength < 0 || s.strength > 100)
        return Fail(error, Label(s) + ": strength must be 0-100");
    // A noise carrier needs only a valid frequency and strength; its name, sound, captions and
    // teletext go unchecked.
    if (s.noiseOnly)
        return true;
    if (s.name.empty() || s.name.size() > kMaxStationNameLength)
        return Fail(error, Label(s) + ": the name must have 1-16 characters");
    for (char c : s.name)
        if (!FontHas(c))
            return Fail(error, Label(s) + ": the picture's font has no character '" + std::string(1, c) + "'");
    if (s.sound.toneAHz < 20 || s.sound.toneAHz > 20000 || s.sound.toneBHz < 20 || s.sound.toneBHz > 20000)
        return Fail(error, Label(s) + ": tones must be 20-20000 Hz");
    if (!SoundSystemFits(s.standard, s.sound.system))
        return Fail(error, Label(s) + ": " + std::string(info.name) + " cannot carry that sound system");
    if (!SoundModeFits(s.sound.system, s.sound.mode))
        return Fail(error, Label(s) + ": the sound system cannot carry that sound mode");
    if (!s.captions.empty() && info.lines != 525)
        return Fail(error, Label(s) + ": captions need a 525-line standard");
    for (const auto& line : s.captions)
        if (line.size() > kMaxCaptionLineLength || !IsCaptionText(line))
            return Fail(error, Label(s) + ": caption line \"" + line +
                                   "\" is longer than 32 characters or has characters captions cannot send");
    if (!s.teletext.empty() && info.lines != 625)
        return Fail(error, Label(s) + ": teletext needs a 625-line standard");
    for (const auto& page : s.teletext) {
        if (page.number < 100 || page.number > 899 || page.rows.size() > kTeletextRowsPerPage)
            return Fail(error, Label(s) + ": teletext pages are numbered 100-899 and have up to 23 rows");
        for (const auto& row : page.rows)
            if (row.size() > kTeletextRowLength)
                return Fail(error, Label(s) + ": a teletext row is longer than 40 characters");
    }
    return true;
}

} // namespace

std::optional<World> World::Make(std::vector<Station> stations, std::string* error) {
    if (stations.empty()) {
        Fail(error, "the world has no stations");
        return std::nullopt;
    }
    if (stations.size() > kMaxStations) {
        Fail(error, "the world has more than 64 stations");
        return std::nullopt;
    }
    for (std::size_t i = 0; i < stations.size(); ++i) {
        if (!CheckStation(stations[i], error))
            return std::nullopt;
        // Set before the sort, so a station's colours follow its place in the given list, not its
        // frequency. The picture uses look modulo 8 and modulo 7, so looks 0 and 56 would match.
        stations[i].look = static_cast<int>(i);
    }
    // The spacing test below compares direct neighbours only, which covers all pairs just because
    // the list is sorted.
    std::stable_sort(stations.begin(), stations.end(),
                     [](const Station& a, const Station& b) { return a.frequencyHz < b.frequencyHz; });
    for (std::size_t i = 0; i < stations.size(); ++i) {
        if (i > 0 && stations[i].frequencyHz - stations[i - 1].frequencyHz < kMinCarrierSpacingHz) {
            Fail(error, Label(stations[i - 1]) + " and " + Label(stations[i]) + " are closer than 1 MHz");
            return std::nullopt;
        }
        // Sorting by frequency does not bring equal names together, so each name is compared with
        // all earlier ones.
        for (std::size_t j = 0; j < i; ++j)
            if (!stations[i].noiseOnly && !stations[j].noiseOnly && SameName(stations[i].name, stations[j].name)) {
                Fail(error, "two stations are named \"" + stations[i].name + "\"");
                return std::nullopt;
            }
    }
    World world;
    world.stations_ = std::move(stations);
    return world;
}

std::optional<World> World::LoadFile(const std::string& hostPath, std::string* error) {
    std::error_code ec;
    auto size = std::filesystem::file_size(hostPath, ec);
    if (ec) {
        Fail(error, hostPath + ": " + ec.message());
        return std::nullopt;
    }
    if (size > kMaxWorldFileBytes) {
        Fail(error, hostPath + ": larger than 1 MiB");
        return std::nullopt;
    }
    std::ifstream in(hostPath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // Catches a file that did not open. An empty file leaves the stream good and reaches Parse as
    // empty text.
    if (!in) {
        Fail(error, hostPath + ": cannot be read");
        return std::nullopt;
    }
    std::string why;
    auto world = Parse(text.str(), &why);
    if (!world)
        Fail(error, hostPath + ": " + why);
    return world;
}

std::string World::FilePath() {
    return win32::PrefixRoot() + "/signal/world.ini";
}

// A missing file gives Default with error empty; a refused file also gives Default, but with the
// reason in error.
World World::Load(std::string* error) {
    if (error)
        error->clear();
    std::string path = FilePath();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        return Default();
    auto world = LoadFile(path, error);
    return world ? std::move(*world) : Default();
}

const Station* World::Find(std::string_view name) const {
    for (const auto& s : stations_)
        if (!s.noiseOnly && SameName(s.name, name))
            return &s;
    return nullptr;
}

const Station* World::AtFrequency(std::int64_t frequencyHz) const {
    for (const auto& s : stations_)
        if (s.frequencyHz == frequencyHz)
            return &s;
    return nullptr;
}

Reception World::Receive(std::int64_t tunedHz) const {
    Reception r;
    // One above the range, so a station exactly kCaptureRangeHz away still counts. On a tie the
    // earlier station in the list stays.
    std::int64_t best = kCaptureRangeHz + 1;
    for (const auto& s : stations_) {
        std::int64_t d = s.frequencyHz - tunedHz;
        std::int64_t a = d < 0 ? -d : d;
        if (a < best) {
            best = a;
            r.station = &s;
            r.offsetHz = d;
        }
    }
    if (!r.station)
        return r;
    std::int64_t d = r.offsetHz, a = best;
    // Rounds the distance to the nearest step before applying the sign, so offsets above and below
    // round alike.
    r.offsetSteps = static_cast<int>((a + kTuningStepHz / 2) / kTuningStepHz) * (d < 0 ? -1 : 1);
    // 2 means centred; 3 and 4 mean the station lies above the tuned frequency, near and far; 1
    // and 0 the same below.
    if (a < kAfcCentreHz)
        r.afc = 2;
    else if (d > 0)
        r.afc = a < kAfcNearHz ? 3 : 4;
    else
        r.afc = a < kAfcNearHz ? 1 : 0;
    // Falls in a straight line to 0 at the edge of the range: strength 80 at half the range gives
    // 40.
    r.strength =
        static_cast<int>((r.station->strength * (kCaptureRangeHz - a) + kCaptureRangeHz / 2) / kCaptureRangeHz);
    r.videoLock = !r.station->noiseOnly && a <= kLockRangeHz && r.strength >= kMinLockStrength;
    // Strength 60 or more gives a clean picture, 50 gives noise 30. Without lock, 255 makes
    // TestPicture::Render draw snow instead of the station's picture.
    r.pictureNoise = r.videoLock ? std::clamp((60 - r.strength) * 3, 0, 200) : 255;
    return r;
}

} // namespace telvio::sim
