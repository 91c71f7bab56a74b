// The capture device's inputs and recording formats under their names; the numbers are the ones the card's video
// modes, the registry's "Video input" and the record settings' video type use.
#pragma once

#include <optional>

enum class VideoInput : int { Composite = 0, SVideo = 1, Tuner = 2 };
enum class RecordFormat : int { Mjpeg = 0, Rgb = 1, Mpeg = 2 };

constexpr int ToNumber(VideoInput input) {
    return static_cast<int>(input);
}
constexpr int ToNumber(RecordFormat format) {
    return static_cast<int>(format);
}
// The input of a number from outside (a request, the command line, the registry); none when out of range.
constexpr std::optional<VideoInput> InputOf(int number) {
    if (number < ToNumber(VideoInput::Composite) || number > ToNumber(VideoInput::Tuner))
        return std::nullopt;
    return static_cast<VideoInput>(number);
}
// Any number that is no other format is the uncompressed one, as the record settings read it.
constexpr RecordFormat RecordFormatOf(int number) {
    return number == ToNumber(RecordFormat::Mjpeg)  ? RecordFormat::Mjpeg
           : number == ToNumber(RecordFormat::Mpeg) ? RecordFormat::Mpeg
                                                    : RecordFormat::Rgb;
}
