/*
 * Lets a test reshape the simulated sound card and read a source line's output level. Both
 * functions act on whichever card is current; without one, the layout call does nothing and the
 * level is -1, as for an unknown name.
 */
#include "testing/Sound.h"

#include "sim/sound/SoundCard.h"

namespace telvio::testing {

void SetSoundCardLayout(SoundCardLayout layout) {
    sim::SoundCard* card = sim::SoundCard::Current();
    if (!card)
        return;
    switch (layout) {
    case SoundCardLayout::Full:
        card->SetLayoutForTesting(sim::SoundLayout::Full);
        break;
    case SoundCardLayout::NoCard:
        card->SetLayoutForTesting(sim::SoundLayout::NoCard);
        break;
    case SoundCardLayout::NoLineIn:
        card->SetLayoutForTesting(sim::SoundLayout::NoLineIn);
        break;
    case SoundCardLayout::MixerRefuses:
        card->SetLayoutForTesting(sim::SoundLayout::MixerRefuses);
        break;
    }
}

int SoundSourceLevel(const std::string& source) {
    sim::SoundCard* card = sim::SoundCard::Current();
    if (!card)
        return -1;
    for (const sim::MixerLineInfo& l : card->Lines()) {
        // Only sources under destination 0 count, so a same-named line elsewhere is passed over;
        // the first match wins.
        if (l.destination == 0 && l.kind == sim::MixerLineKind::Source && l.name == source)
            return card->OutputLevel(l.signal);
    }
    return -1;
}

} // namespace telvio::testing
