#include "ProgramMode.h"

ProgramMode::ProgramMode(HKEY primary, HKEY fallback, const CString& key)
    : m_nVideoInput(primary, fallback, key, "Video input", ToNumber(VideoInput::Tuner)) {}

// An input out of range is read as composite, which the start-up then stores in its place.
VideoInput ProgramMode::Input() const {
    return InputOf(m_nVideoInput).value_or(VideoInput::Composite);
}
