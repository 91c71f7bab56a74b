/*
 * Converts between field counts and time in integers, with the field rate kept as a fraction, so
 * rounding never builds up.
 */
#include "sim/signal/FieldTime.h"

namespace telvio::sim {

namespace {

// The second remainder lifts negative values: Wrap(-1, 86400) is 86399.
std::int64_t Wrap(std::int64_t v, std::int64_t m) {
    return ((v % m) + m) % m;
}

} // namespace

std::int64_t HundredthsOfDay(const FieldTime& t, VideoStandard standard) {
    const StandardInfo& info = Describe(standard);
    // At 60000/1001 fields a second, field 60000 gives 100100 hundredths; the 128-bit product
    // cannot overflow.
    __int128 hundredths = static_cast<__int128>(t.field) * 100 * info.fieldsDenominator / info.fieldsNumerator;
    auto elapsed = static_cast<std::int64_t>(hundredths % 8640000);
    return Wrap(Wrap(t.startSecondsOfDay, 86400) * 100 + elapsed, 8640000);
}

std::int64_t SecondsOfDay(const FieldTime& t, VideoStandard standard) {
    return HundredthsOfDay(t, standard) / 100;
}

FieldTime FieldTimeFromWallClock(std::int64_t wallNanoseconds, VideoStandard standard) {
    const StandardInfo& info = Describe(standard);
    if (wallNanoseconds < 0)
        wallNanoseconds = 0;
    __int128 fields = static_cast<__int128>(wallNanoseconds) * info.fieldsNumerator /
                      (static_cast<__int128>(1'000'000'000) * info.fieldsDenominator);
    return FieldTime{static_cast<std::uint64_t>(fields), 0};
}

} // namespace telvio::sim
