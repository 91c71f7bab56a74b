#include "TunerTables.h"

#include <algorithm>
#include <string>

namespace setup {

// The countries' entries name the slot-definition key by their standards. Sound standards are names of the
// card API's audio-processor table.
const TunerCountry kTunerCountries[] = {
    {"USA", "_MN_,NTSC_STEREO"},
    {"Canada", "_MN_,NTSC_STEREO"},
    {"Mexico", "_MN_,NTSC_STEREO"},
    {"Germany", "_BG_,BG_DUAL_FM"},
    {"Austria", "_BG_,BG_DUAL_FM"},
    {"Switzerland", "_BG_,BG_DUAL_FM"},
    {"Netherlands", "_BG_,BG_DUAL_FM"},
    {"Belgium", "_BG_,BG_FM_NICAM"},
    {"Denmark", "_BG_,BG_FM_NICAM"},
    {"Finland", "_BG_,BG_FM_NICAM"},
    {"Norway", "_BG_,BG_FM_NICAM"},
    {"Sweden", "_BG_,BG_FM_NICAM"},
    {"Spain", "_BG_,BG_FM_NICAM"},
    {"United Kingdom", "_I_,I_FM_NICAM"},
    {"Ireland", "_I_,I_FM_NICAM"},
    {"France", "_L_,L_AM_NICAM"},
    {"Poland", "_DK_,DK_FM_NICAM"},
    {"Hungary", "_DK_,DK_FM_NICAM"},
    {"Czech Republic", "_DK_,DK1_DUAL_FM"},
    {"Russia", "_DK_,DK1_DUAL_FM"},
};
const std::size_t kTunerCountryCount = sizeof kTunerCountries / sizeof kTunerCountries[0];

namespace {

constexpr DWORD kHz = 10; // 100 Hz units per kHz
constexpr DWORD kSlotBelowCarrier = 1250 * kHz;

struct Channel {
    std::string air;   // identifier in the air list ("" when not on the air)
    std::string cable; // identifier in the cable list ("" when not on cable)
    DWORD carrierKhz;
};

// One group of standards: its slots and its default lists, in frequency order.
class Plan {
public:
    Plan(std::string standards, DWORD widthKhz, bool european)
        : standards_(std::move(standards)), width_(widthKhz * kHz), european_(european) {}

    // Channels first..last of a band, carriers spaced evenly from the first's.
    void Add(const char* airPrefix, const char* cablePrefix, int first, int last, DWORD firstKhz, DWORD stepKhz) {
        for (int n = first; n <= last; ++n) {
            const std::string number = std::to_string(n);
            channels_.push_back({airPrefix ? airPrefix + number : "", cablePrefix ? cablePrefix + number : "",
                                 firstKhz + static_cast<DWORD>(n - first) * stepKhz});
        }
    }
    void AddOne(const std::string& air, const std::string& cable, DWORD carrierKhz) {
        channels_.push_back({air, cable, carrierKhz});
    }

    // A slot's name gives its identifier in each band: outside European mode "A<n>" is air only, "S<n>" cable
    // only and "A<n>\S<n>" both; in European mode "E<n>\E<n>" is both, "S<n>" cable only.
    void Keys(std::vector<TunerKey>& keys) const {
        TunerKey slots{standards_, {{"Bandwidth", width_}}}, air{standards_ + "\\Air", {}},
            cable{standards_ + "\\Cable", {}};
        std::vector<const Channel*> ordered;
        for (const Channel& c : channels_)
            ordered.push_back(&c);
        std::stable_sort(ordered.begin(), ordered.end(),
                         [](const Channel* a, const Channel* b) { return a->carrierKhz < b->carrierKhz; });
        int airNumber = 0, cableNumber = 0;
        DWORD airMin = 0, airMax = 0, cableMin = 0, cableMax = 0;
        for (const Channel* c : ordered) {
            const DWORD carrier = c->carrierKhz * kHz;
            std::string name;
            if (european_)
                name = c->air.empty() ? c->cable : c->air + "\\" + c->cable;
            else
                name = c->cable.empty() ? c->air : c->air.empty() ? c->cable : c->air + "\\" + c->cable;
            slots.values.push_back({name, carrier - kSlotBelowCarrier});
            // European lists count programmes in frequency order; elsewhere the channel number is the number.
            if (!c->air.empty()) {
                const DWORD n = european_ ? ++airNumber : static_cast<DWORD>(std::stoul(c->air.substr(1)));
                air.values.push_back({"F" + std::to_string(n), carrier});
                airMin = airMin == 0 || n < airMin ? n : airMin;
                airMax = n > airMax ? n : airMax;
            }
            if (!c->cable.empty()) {
                const DWORD n = european_ ? ++cableNumber : static_cast<DWORD>(std::stoul(c->cable.substr(1)));
                cable.values.push_back({"F" + std::to_string(n), carrier});
                cableMin = cableMin == 0 || n < cableMin ? n : cableMin;
                cableMax = n > cableMax ? n : cableMax;
            }
        }
        air.values.push_back({"MinChannel", airMin});
        air.values.push_back({"MaxChannel", airMax});
        cable.values.push_back({"MinChannel", cableMin});
        cable.values.push_back({"MaxChannel", cableMax});
        keys.push_back(std::move(slots));
        keys.push_back(std::move(air));
        keys.push_back(std::move(cable));
    }

private:
    std::string standards_;
    DWORD width_;
    bool european_;
    std::vector<Channel> channels_;
};

} // namespace

std::vector<TunerKey> TunerTableKeys() {
    std::vector<TunerKey> keys;

    // System M: the VHF channels are the same on the air and on cable; UHF 14-69 on the air; cable 14-125
    // (standard frequency assignment).
    Plan m("_MN_", 6000, false);
    m.AddOne("A2", "S2", 55250);
    m.AddOne("A3", "S3", 61250);
    m.AddOne("A4", "S4", 67250);
    m.AddOne("A5", "S5", 77250);
    m.AddOne("A6", "S6", 83250);
    for (int n = 7; n <= 13; ++n)
        m.AddOne("A" + std::to_string(n), "S" + std::to_string(n), 175250 + static_cast<DWORD>(n - 7) * 6000);
    m.Add("A", nullptr, 14, 69, 471250, 6000);
    // Cable 1 (73.25 MHz) shares 76-78 MHz with channel 5 and is left out.
    m.Add(nullptr, "S", 14, 22, 121250, 6000);
    m.Add(nullptr, "S", 23, 36, 217250, 6000);
    m.Add(nullptr, "S", 37, 64, 301250, 6000);
    m.Add(nullptr, "S", 65, 94, 469250, 6000);
    m.Add(nullptr, "S", 95, 99, 91250, 6000);
    m.Add(nullptr, "S", 100, 125, 649250, 6000);
    m.Keys(keys);

    // Systems B and G of western Europe: E2-E4, E5-E12 (7 MHz), E21-E69 (8 MHz) on the air and on cable, and
    // the cable special channels S1-S20 (7 MHz) and the hyperband S21-S41 (8 MHz).
    Plan bg("_BG_", 8000, true);
    bg.AddOne("E2", "E2", 48250);
    bg.AddOne("E3", "E3", 55250);
    bg.AddOne("E4", "E4", 62250);
    bg.Add("E", "E", 5, 12, 175250, 7000);
    bg.Add("E", "E", 21, 69, 471250, 8000);
    bg.Add(nullptr, "S", 1, 10, 105250, 7000);
    bg.Add(nullptr, "S", 11, 20, 231250, 7000);
    bg.Add(nullptr, "S", 21, 41, 303250, 8000);
    bg.Keys(keys);

    // System I: UHF 21-68.
    Plan i("_I_", 8000, true);
    i.Add("E", "E", 21, 68, 471250, 8000);
    i.Keys(keys);

    // System L: VHF 5-10 (band III) and UHF 21-69.
    Plan l("_L_", 8000, true);
    l.Add("E", "E", 5, 10, 176000, 8000);
    l.Add("E", "E", 21, 69, 471250, 8000);
    l.Keys(keys);

    // Systems D and K of eastern Europe: R1-R12 (VHF) and UHF 21-69.
    Plan dk("_DK_", 8000, true);
    dk.AddOne("E1", "E1", 49750);
    dk.AddOne("E2", "E2", 59250);
    dk.AddOne("E3", "E3", 77250);
    dk.AddOne("E4", "E4", 85250);
    dk.AddOne("E5", "E5", 93250);
    dk.Add("E", "E", 6, 12, 175250, 8000);
    dk.Add("E", "E", 21, 69, 471250, 8000);
    dk.Keys(keys);
    return keys;
}

} // namespace setup
