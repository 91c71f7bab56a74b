// A week of programmes per station, from small fixed tables picked by station and slot.
#include "sim/signal/Schedule.h"

#include <cctype>
#include <cstddef>

namespace telvio::sim {
namespace {

// Absent texts are empty strings, not null, because MakeSchedule dereferences about and assigns
// the others to the broadcast as they are.
struct Show {
    const char* title;
    const char* genre;    // "" when none
    const char* subGenre; // "" when none
    const char* rating;   // "" when none
    const char* about;    // "" when the guide has no description
};

const Show kShows[] = {
    {"Morning Report", "News", "Current Affairs", "General Audience", "The day's headlines, weather and traffic."},
    {"Valley Mysteries", "Drama", "Crime", "Parental Guidance", "A detective returns to her home town."},
    {"Garden Hour", "Leisure", "Gardening", "General Audience", "Planting bulbs before the first frost."},
    {"Summit Sports", "Sports", "Football", "", "Live coverage of the regional league."},
    {"Kitchen Stories", "Leisure", "Cooking", "General Audience", ""},
    {"Night Movie", "Movie", "Thriller", "Parents Strongly Cautioned", "A storm traps six strangers in a lodge."},
    {"Cartoon Corner", "Children", "Animation", "All Children", "Three short cartoons."},
    {"Test Card", "", "", "", ""},
    {"Science Now", "Documentary", "Science", "General Audience", "How rivers shape the land around them."},
    {"Late Talk", "Entertainment", "Talk Show", "Parental Guidance", "Guests, music and a studio audience."},
};
constexpr std::size_t kShowCount = sizeof kShows / sizeof kShows[0];

// One pass through the ten lengths takes 540 minutes. Each must be above zero, or the loop in
// MakeSchedule would stop advancing.
const int kMinutes[] = {30, 60, 30, 90, 60, 120, 30, 45, 15, 60};
constexpr std::size_t kMinuteCount = sizeof kMinutes / sizeof kMinutes[0];

// Reads the digits at the very end of the name: "SUMMIT 13" gives 13, and a name that doesn't end
// in a digit gives 0.
int ChannelNumberOf(const std::string& name) {
    std::size_t end = name.size();
    std::size_t begin = end;
    while (begin > 0 && std::isdigit(static_cast<unsigned char>(name[begin - 1])))
        --begin;
    return begin == end ? 0 : std::stoi(name.substr(begin));
}

std::string LettersOf(const std::string& name) {
    std::string letters;
    for (char c : name)
        if (std::isalpha(static_cast<unsigned char>(c)) && letters.size() < 4)
            letters += c;
    return letters;
}

} // namespace

// Fills the span from startUtc to startUtc plus days for each station, with no gaps between
// broadcasts. The picks depend only on slot and station index, so the same arguments give the same
// guide. With zero days, a station still gets an entry, without broadcasts.
std::vector<StationSchedule> MakeSchedule(const World& world, std::int64_t startUtc, int days) {
    std::vector<StationSchedule> schedules;
    std::size_t index = 0;
    for (const Station& station : world.Stations()) {
        // Skipped before index advances, so a noise entry doesn't shift the programmes of the
        // stations after it.
        if (station.noiseOnly)
            continue;
        StationSchedule schedule;
        schedule.station = station.name;
        schedule.channelNumber = ChannelNumberOf(station.name);
        schedule.callLetters = LettersOf(station.name);
        schedule.logo = schedule.callLetters + std::to_string(schedule.channelNumber);
        const std::int64_t end = startUtc + static_cast<std::int64_t>(days) * 86'400;
        std::size_t slot = 0;
        for (std::int64_t t = startUtc; t < end; ++slot) {
            // Stepping by 3 through ten shows visits each once in ten slots. Station index 1
            // starts at show 7, then wraps to show 0 in slot 1.
            const Show& show = kShows[(slot * 3 + index * 7) % kShowCount];
            Broadcast b;
            b.startUtc = t;
            b.minutes = kMinutes[(slot + index * 3) % kMinuteCount];
            // Cuts the last broadcast to finish exactly at the end. For one day at index 0, slot
            // 25 starts at minute 1350 and shrinks from 120 minutes to 90. The division is exact,
            // since all steps are whole minutes.
            if (t + b.minutes * 60 > end)
                b.minutes = static_cast<int>((end - t) / 60);
            // A show comes round every ten slots, so this counts its airings: slots 3 and 13 carry
            // the same show as episodes 1 and 2.
            const int part = static_cast<int>(slot / kShowCount) + 1;
            b.title = show.title;
            if (*show.about)
                b.description = std::string("Episode ") + std::to_string(part) + ". " + show.about;
            b.genre = show.genre;
            b.subGenre = show.subGenre;
            b.rating = show.rating;
            b.captions = !station.captions.empty();
            b.stereo = station.sound.mode != SoundMode::Mono;
            b.rerun = slot % 4 == 3;
            t += b.minutes * 60;
            schedule.broadcasts.push_back(std::move(b));
        }
        schedules.push_back(std::move(schedule));
        ++index;
    }
    return schedules;
}

} // namespace telvio::sim
