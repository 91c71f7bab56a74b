// The test controls of the multimedia module: which sound card the prefix has (the fault cases: none, one
// without line in, one whose mixer refuses to open), and what each mixer source sends to the speakers.
#pragma once

#include <string>

namespace telvio::testing {

enum class SoundCardLayout { Full, NoCard, NoLineIn, MixerRefuses };

// For the whole prefix (every process of it); every control goes back to its default.
void SetSoundCardLayout(SoundCardLayout layout);

// The peak level (0-32767) that a source ("Wave Out", "Line In", "CD Audio", "Aux", "Microphone") contributes
// at the speakers now; -1 for a source the card does not have.
int SoundSourceLevel(const std::string& source);

} // namespace telvio::testing
