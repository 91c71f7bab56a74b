// The processor the library reports: the prefix's machine when the test controls set one (a small text file in
// the prefix, read on every call so that every process of the prefix sees a change at once), else the host's.
#include "cpuinfo/cpuinfo.h"

#include "win32/prefix.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace telvio::cpuinfo {

namespace {

std::string MachineFile() {
    return telvio::win32::PrefixRoot() + "/cpuinfo.machine";
}

bool ReadPrefixIdentity(CpuIdentity& out) {
    std::ifstream in(MachineFile());
    if (!in)
        return false;
    CpuIdentity id;
    if (!(in >> id.vendor >> id.family >> id.model >> id.mhz))
        return false;
    out = id;
    return true;
}

// A "name : value" line of /proc/cpuinfo (first processor).
std::string ProcField(const std::string& name) {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string key = line.substr(0, colon);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t'))
            key.pop_back();
        if (key == name) {
            std::string value = line.substr(colon + 1);
            const auto start = value.find_first_not_of(" \t");
            return start == std::string::npos ? std::string() : value.substr(start);
        }
    }
    return {};
}

std::uint32_t HostMhz() {
    // The rated clock first: the current one moves with the load.
    std::ifstream rated("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq");
    unsigned long khz = 0;
    if (rated >> khz && khz >= 1000)
        return static_cast<std::uint32_t>(khz / 1000);
    const std::string mhz = ProcField("cpu MHz");
    if (!mhz.empty())
        return static_cast<std::uint32_t>(std::stod(mhz) + 0.5);
    return 0;
}

std::uint32_t VendorCode(const std::string& vendor) {
    if (vendor == "GenuineIntel")
        return kVendorIntel;
    if (vendor == "AuthenticAMD")
        return kVendorAmd;
    return kVendorOther;
}

} // namespace

CpuIdentity HostIdentity() {
    CpuIdentity id;
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(0, &a, &b, &c, &d)) {
        char vendor[13] = {};
        std::memcpy(vendor, &b, 4);
        std::memcpy(vendor + 4, &d, 4);
        std::memcpy(vendor + 8, &c, 4);
        id.vendor = VendorCode(vendor);
    }
    if (__get_cpuid(1, &a, &b, &c, &d)) {
        id.family = (a >> 8) & 0xF;
        id.model = (a >> 4) & 0xF;
    }
#else
    id.vendor = VendorCode(ProcField("vendor_id"));
    try {
        id.family = static_cast<std::uint32_t>(std::stoul(ProcField("cpu family"))) & 0xF;
        id.model = static_cast<std::uint32_t>(std::stoul(ProcField("model"))) & 0xF;
    } catch (...) {
        id.family = id.model = 0;
    }
#endif
    id.mhz = HostMhz();
    return id;
}

CpuIdentity CurrentIdentity() {
    CpuIdentity id;
    if (ReadPrefixIdentity(id))
        return id;
    return HostIdentity();
}

bool SetPrefixIdentity(const CpuIdentity& identity) {
    const std::string path = MachineFile();
    const std::string temp = path + ".new";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << identity.vendor << ' ' << identity.family << ' ' << identity.model << ' ' << identity.mhz << '\n';
        if (!out)
            return false;
    }
    // Whole or not at all for a reader in another process.
    return std::rename(temp.c_str(), path.c_str()) == 0;
}

void ClearPrefixIdentity() {
    std::remove(MachineFile().c_str());
}

} // namespace telvio::cpuinfo
