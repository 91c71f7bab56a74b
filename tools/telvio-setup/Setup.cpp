// telvio-setup: the install step. Lays out the prefix that TELVIO_PREFIX names, links the built deliverables
// into it under their Windows names, writes the machine values the installer owns, the version records of
// the linked files, and registers the COM servers. Running it again changes nothing.
#include "Drives.h"
#include "Layout.h"
#include "TunerTables.h"

#include "win32/errors.h"
#include "win32/file.h"
#include "win32/module.h"
#include "win32/prefix.h"
#include "win32/registry.h"
#include "win32/version.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const char kUsage[] = "usage: telvio-setup [--build DIR] [--guide-week-start YYYY-MM-DD]\n"
                      "       telvio-setup --drive [X=FOLDER[,fixed|removable|remote|cdrom][,label=TEXT][,ro]]\n"
                      "\n"
                      "Installs the built programs and modules into the prefix that TELVIO_PREFIX names.\n"
                      "DIR is the build output folder holding bin/ and lib/; by default the folder that holds\n"
                      "this program's bin/.\n"
                      "--guide-week-start makes the program guide hold the week from 00:00 UTC of that date;\n"
                      "by default it holds the week from the start of today, written again once it no\n"
                      "longer covers today.\n"
                      "--drive alone lists the prefix's drives; with X=FOLDER it makes FOLDER drive X (X= removes\n"
                      "it). Each --drive is done in turn and nothing is installed.\n";

// The audio processor's first volume, and the bass and treble values that the control driver scales to no
// boost or cut (step 96 of its 223 bass steps and of its 220 treble steps).
constexpr DWORD kAudioVolume = 49152;
// Taking 65536 as the whole range, 65536 * 96 / 223 is 28212.8 and 65536 * 96 / 220 is 28597.5.
// Both are rounded up, so scaling back and dropping the fraction gives 96: 28213 * 223 / 65536 is
// just over 96, while 28212 would land just under it.
constexpr DWORD kFlatBass = 28213, kFlatTreble = 28598;

// Does one install through a single call of Run. The helpers share the log and four counters: a
// step that fails reports itself and the run goes on, and the counters decide the summary and the
// exit status at the end.
class Installer {
public:
    // An empty guideWeekStart means that no date was given, which GuideWeek takes as "follow
    // today". The text is not checked here; main has passed it through IsDate.
    Installer(fs::path build, std::string guideWeekStart)
        : bin_(build / "bin"), lib_(build / "lib"), guideWeekStart_(std::move(guideWeekStart)) {}
    // log_ is stdout when the log file could not be opened, and stdout is not this object's to
    // close.
    ~Installer() {
        if (log_ && log_ != stdout)
            std::fclose(log_);
    }
    // A copy would hold the same log_, and both destructors would close it.
    Installer(const Installer&) = delete;
    Installer& operator=(const Installer&) = delete;

    // What the step does goes to a log in the prefix; the terminal gets errors and one summary line.
    int Run() {
        // The log lies directly in the prefix, so that folder has to exist by now; main calls
        // PrefixUsable first. Mode "w" empties the file, so it holds the latest run only.
        const std::string logPath = telvio::win32::PrefixRoot() + "/" + kLogName;
        log_ = std::fopen(logPath.c_str(), "w");
        if (!log_) {
            std::fprintf(stderr, "telvio-setup: cannot write %s (%s); the details follow here\n", logPath.c_str(),
                         std::strerror(errno));
            // From here on, log_ == stdout marks the fallback. The code that writes to both places
            // tests for it, so that a line does not come out twice on the terminal.
            log_ = stdout;
        }
        std::fprintf(log_, "telvio-setup: prefix %s, build %s\n", telvio::win32::PrefixRoot().c_str(),
                     bin_.parent_path().c_str());
        for (std::size_t i = 0; i < setup::kFolderCount; ++i)
            Folder(setup::kFolders[i]);
        // Holds the entries whose link is in place, whether new or left as it was. The steps below
        // work from this list, so an entry that was not built gets no version record, service key
        // or registration. The pointers go into the static kLayout table and stay valid.
        std::vector<const setup::LayoutEntry*> linked;
        for (std::size_t i = 0; i < setup::kLayoutCount; ++i)
            if (Link(setup::kLayout[i]))
                linked.push_back(&setup::kLayout[i]);
        Value("SOFTWARE\\Vorkel\\Vtpath", "AppPath", setup::kAppFolder);
        Value("SOFTWARE\\Vorkel\\Vtpath", "DrvPath", setup::kDriverFolder);
        // The capture layer's first capture driver is the card's.
        Value("Software\\Microsoft\\Windows NT\\CurrentVersion\\Drivers32", "msvideo", "VTVCAP32.dll");
        CardApi();
        // The record belongs to the installed file, so this has to come after the links are made.
        for (const auto* entry : linked)
            Version(*entry);
        Viewers(linked);
        // The drivers' keys come first: a server may load the card API, whose attach opens the drivers.
        Drivers(linked);
        // Has to come before the registrations, because the week is read while the store
        // registers.
        GuideWeek();
        for (const auto* entry : linked)
            if (entry->kind == setup::Kind::ComServer)
                Register(*entry);
            else if (entry->kind == setup::Kind::ClassLibrary)
                RegisterClasses(*entry);
        // The fixed text is about 60 characters and three ints add at most 33, so 160 is enough;
        // snprintf would cut a longer line rather than overrun.
        char summary[160];
        std::snprintf(summary, sizeof summary, "telvio-setup: %d changed, %d unchanged, %d not built%s", changed_,
                      unchanged_, notBuilt_, failed_ ? ", with errors" : "");
        std::fprintf(log_, "%s\n", summary);
        if (log_ != stdout)
            std::printf("%s; details in %s\n", summary, logPath.c_str());
        // Only failed_ makes the status 1. A run where some deliverables were not built still
        // returns 0 and shows them in the "not built" count.
        return failed_ ? 1 : 0;
    }

private:
    static std::string Join(const char* folder, const char* name) { return std::string(folder) + "\\" + name; }

    // The first column is padded to nine characters so that the details line up; the "error" lines
    // below carry the same width in their literal.
    void Changed(const char* what, const std::string& detail) {
        ++changed_;
        std::fprintf(log_, "%-9s %s\n", what, detail.c_str());
    }

    // An error goes to the terminal and to the log.
    void Error(const std::string& line) {
        // Prints only and counts nothing. Link uses it directly for a deliverable that was not
        // built, which must not turn the run into a failed one; real failures go through Failed.
        std::fprintf(stderr, "telvio-setup: %s\n", line.c_str());
        if (log_ != stdout)
            std::fprintf(log_, "error     %s\n", line.c_str());
    }

    // The number shown is GetLastError as it stands on entry, so nothing that may change it should
    // run between the failing call and this one. Registry functions return their code instead,
    // which is why SetValue stores it with SetLastError first.
    void Failed(const std::string& what) {
        ++failed_;
        Error(what + " (error " + std::to_string(static_cast<unsigned long>(GetLastError())) + ")");
    }

    // Creates a folder and the folders above it.
    void Folder(const std::string& path) {
        if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
            ++unchanged_;
            return;
        }
        // CreateDirectoryA makes one level at a time, so the path is built up from the top. The
        // search starts at index 3, after "C:\", so the drive root is never created. "C:\Program
        // Files\Vorkel\Telvio" gives "C:\Program Files", then "C:\Program Files\Vorkel", then the
        // whole path once find returns npos.
        for (std::size_t pos = path.find('\\', 3);; pos = path.find('\\', pos + 1)) {
            std::string part = path.substr(0, pos);
            if (GetFileAttributesA(part.c_str()) == INVALID_FILE_ATTRIBUTES &&
                !CreateDirectoryA(part.c_str(), nullptr)) {
                Failed("cannot create " + part);
                return;
            }
            // The whole path has just been handled. Without this exit, npos + 1 would wrap to 0
            // and the search would begin again at the start of the path.
            if (pos == std::string::npos)
                break;
        }
        // One line and one count for the requested path, even when several parents were made on
        // the way.
        Changed("folder", path);
    }

    // The build output of an entry, by the naming rules of Layout.h; empty when it was not built.
    fs::path BuildFile(const setup::LayoutEntry& e) const {
        // Builds a list of candidates in order of preference and takes the first that is a regular
        // file. For a library "VTVCAP32.dll" these are lib/libVTVCAP32.so, lib/VTVCAP32.so and
        // lib/VTVCAP32.dll. A name without a dot is its own stem, since substr with npos keeps
        // everything.
        std::string name = e.name;
        std::string stem = name.substr(0, name.rfind('.'));
        std::vector<fs::path> candidates;
        switch (e.kind) {
        case setup::Kind::Program:
            candidates = {bin_ / stem, bin_ / name};
            break;
        case setup::Kind::Resources:
            candidates = {lib_ / name, lib_ / (stem + ".res")};
            break;
        default:
            candidates = {lib_ / ("lib" + stem + ".so"), lib_ / (stem + ".so"), lib_ / name};
            break;
        }
        // An explicit build name is tried before the names made by rule, and in lib/ whatever the
        // kind. The rule names stay as a fallback.
        if (e.buildName)
            candidates.insert(candidates.begin(), lib_ / e.buildName);
        // The error_code overloads keep a missing or unreadable candidate from throwing. canonical
        // resolves symbolic links, so the installed link names the real file; if it fails it
        // returns an empty path, which the caller treats as not built.
        for (const auto& c : candidates) {
            std::error_code ec;
            if (fs::is_regular_file(c, ec))
                return fs::canonical(c, ec);
        }
        return {};
    }

    // Returns true when the deliverable is in place under its Windows name, which includes a link
    // that was already right. Run uses the result to build its list for the later steps.
    bool Link(const setup::LayoutEntry& e) {
        fs::path file = BuildFile(e);
        std::string target = Join(e.folder, e.name);
        if (file.empty()) {
            ++notBuilt_;
            Error("not built: " + target);
            return false;
        }
        switch (telvio::win32::InstallModuleLink(target, file.string())) {
        case telvio::win32::LinkResult::Unchanged:
            ++unchanged_;
            return true;
        case telvio::win32::LinkResult::Created:
        case telvio::win32::LinkResult::Replaced:
            Changed("link", target + " -> " + file.string());
            return true;
        // Leaves the switch for the failure report below; the other results have returned already.
        case telvio::win32::LinkResult::Failed:
            break;
        }
        Failed("cannot link " + target);
        return false;
    }

    // The terminating zero is part of the stored data, as REG_SZ expects, so "USA" is four bytes.
    // SetValue compares whole byte vectors, so leaving it out would make the value differ from a
    // properly ended one.
    void Value(const char* keyPath, const char* name, const std::string& text) {
        std::vector<BYTE> data(text.begin(), text.end());
        data.push_back(0);
        SetValue(keyPath, name, REG_SZ, data, "\"" + text + "\"");
    }

    // Takes the four bytes of the number as they lie in memory, which is the form the registry
    // calls read and write for REG_DWORD.
    void Value(const char* keyPath, const char* name, DWORD number) {
        std::vector<BYTE> data(reinterpret_cast<const BYTE*>(&number), reinterpret_cast<const BYTE*>(&number + 1));
        SetValue(keyPath, name, REG_DWORD, data, std::to_string(number));
    }

    // A REG_MULTI_SZ is a run of zero-terminated strings closed by one more zero: the items "A"
    // and "B" become the five bytes A 0 B 0 0. An empty item would look like the end of the list
    // to a reader.
    void MultiValue(const char* keyPath, const char* name, const std::vector<std::string>& items) {
        std::vector<BYTE> data;
        std::string shown;
        for (const auto& item : items) {
            data.insert(data.end(), item.begin(), item.end());
            data.push_back(0);
            shown += (shown.empty() ? "" : ", ") + item;
        }
        data.push_back(0);
        SetValue(keyPath, name, REG_MULTI_SZ, data, shown);
    }

    // Writes a machine value unless it already holds exactly that.
    void SetValue(const char* keyPath, const char* name, DWORD wantedType, const std::vector<BYTE>& wanted,
                  const std::string& shown) {
        HKEY key = nullptr;
        // Opens the key, or creates it together with any missing parents, so callers need not
        // prepare the path.
        LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr);
        if (rc != ERROR_SUCCESS) {
            SetLastError(static_cast<DWORD>(rc));
            Failed(std::string("cannot open HKLM\\") + keyPath);
            return;
        }
        // One byte more than wanted, so that a longer stored value cannot pass as equal. With four
        // bytes wanted, a stored value of five fits and differs in size, while one of nine makes
        // the query fail with ERROR_MORE_DATA. Both lead to a write, as does a missing value.
        std::vector<BYTE> current(wanted.size() + 1);
        DWORD type = 0, size = static_cast<DWORD>(current.size());
        rc = RegQueryValueExA(key, name, nullptr, &type, current.data(), &size);
        current.resize(rc == ERROR_SUCCESS ? size : 0);
        // The type has to match as well: the same bytes stored under another type are written
        // again.
        if (rc == ERROR_SUCCESS && type == wantedType && current == wanted) {
            ++unchanged_;
        } else if ((rc = RegSetValueExA(key, name, 0, wantedType, wanted.data(), static_cast<DWORD>(wanted.size()))) ==
                   ERROR_SUCCESS) {
            Changed("value", std::string("HKLM\\") + keyPath + " \"" + name + "\" = " + shown);
        } else {
            SetLastError(static_cast<DWORD>(rc));
            Failed(std::string("cannot write HKLM\\") + keyPath + " " + name);
        }
        RegCloseKey(key);
    }

    // Writes a machine value only when it is missing: values the system itself changes later (the tuner's
    // country and channel list, the defaults the card API writes back) stay as they are.
    void ValueIfMissing(const std::string& keyPath, const char* name, DWORD number) {
        // Only presence counts; the type and data of an existing value are not looked at. A key
        // that cannot be opened is treated like a missing value, and Value then creates the key or
        // reports why it cannot.
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
            const bool present = RegQueryValueExA(key, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
            RegCloseKey(key);
            if (present) {
                ++unchanged_;
                return;
            }
        }
        Value(keyPath.c_str(), name, number);
    }
    // The text form follows the same rule as the number form above.
    void ValueIfMissing(const std::string& keyPath, const char* name, const std::string& text) {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
            const bool present = RegQueryValueExA(key, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
            RegCloseKey(key);
            if (present) {
                ++unchanged_;
                return;
            }
        }
        Value(keyPath.c_str(), name, text);
    }

    // The outside viewers are found where their own installers register them: the teletext viewer's path under
    // its product's key, the TV viewer as an installed optional component with its application path.
    void Viewers(const std::vector<const setup::LayoutEntry*>& linked) {
        // A viewer is recognised by the folder of its layout entry, not by its file name. An empty
        // value name sets the key's default value. A viewer that was not linked gets nothing
        // written here.
        for (const auto* entry : linked) {
            const std::string path = Join(entry->folder, entry->name);
            if (std::strcmp(entry->folder, setup::kTeletextFolder) == 0) {
                Value("Software\\Vorkel\\Quillet\\General\\TTXPath", "", path);
            } else if (std::strcmp(entry->folder, setup::kTVViewerFolder) == 0) {
                Value("Software\\Microsoft\\Windows\\CurrentVersion\\Setup\\OptionalComponents\\TVX", "Installed",
                      std::string("1"));
                Value("Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\tvx.exe", "", path);
            }
        }
    }

    // The card API's machine keys: its flags, its log files, board 0's attribute defaults and the tuner's
    // country tables.
    void CardApi() {
        // The flags and defaults are written only when missing, so a second run keeps what has
        // been changed since. The tuner tables below are the exception and are brought back to
        // their exact content.
        const std::string root = "SOFTWARE\\Vorkel\\Veltrane";
        for (const char* flag : {"UseSwCODEC", "UseAGPClock", "UseAutoChroma"})
            ValueIfMissing(root, flag, 0u);
        ValueIfMissing(root + "\\APILOG", "Logfilename", Join(setup::kDriverFolder, "VTAPIErr.log"));
        ValueIfMissing(root + "\\APILOG", "Debugfilename", Join(setup::kDriverFolder, "VTAPIDbg.log"));
        struct Default {
            const char* name;
            DWORD value;
        };
        // The backslash in "TVTuner\Band" belongs to the value name: the text is passed as the
        // name, not as part of the key path, so these values lie directly in DefaultValues.
        static const Default kPicture[] = {{"Brightness", 32768}, {"Saturation", 32768}, {"Hue", 32768},
                                           {"Contrast", 32768},   {"Sharpness", 0},      {"Standard", 0},
                                           {"InputChannel", 0},   {"TVTuner\\Band", 0},  {"TVTuner\\Channel", 2}};
        // The sound of the tuner: the audio processor's outputs stay silent at volume 0, so a first start plays
        // at three quarters of the range, balance in the middle, the tone controls flat, loudness off.
        static const Default kSound[] = {{"TVTuner\\AudioVolume", kAudioVolume},
                                         {"TVTuner\\AudioBalance", 32768},
                                         {"TVTuner\\AudioBass", kFlatBass},
                                         {"TVTuner\\AudioTreble", kFlatTreble},
                                         {"TVTuner\\AudioLoudness", 0}};
        // Both groups of board 0 get the same picture and sound defaults; "Tracking" is added for
        // "Intaka" alone after the loop.
        for (const char* group : {"Intaka", "Mjpeg"}) {
            const std::string key = root + "\\0\\" + group + "\\DefaultValues";
            for (const Default& d : kPicture)
                ValueIfMissing(key, d.name, d.value);
            for (const Default& d : kSound)
                ValueIfMissing(key, d.name, d.value);
        }
        ValueIfMissing(root + "\\0\\Intaka\\DefaultValues", "Tracking", 50u);
        static const Default kEncoder[] = {{"Output", 0}, {"Mode", 0}, {"ColorBar", 0}, {"Color", 1}};
        for (const Default& d : kEncoder)
            ValueIfMissing(root + "\\0\\DENC\\DefaultValues", d.name, d.value);

        const std::string freq = root + "\\0\\TVTFreq";
        TunerTables(freq);
        ValueIfMissing(freq, "Country", std::string("USA"));
    }

    // The tuner's country tables are the installer's: each key gets exactly the values of the tables (values of
    // an earlier layout go). The country chosen and the list in use ("CurrentFreq") are the card API's.
    void TunerTables(const std::string& freq) {
        // The country list holds only text values and the table keys only numbers, hence the empty
        // list on the other side of each ExactKey call. An empty list also means that stray values
        // of that sort are removed.
        std::vector<std::pair<std::string, std::string>> entries;
        for (std::size_t i = 0; i < setup::kTunerCountryCount; ++i)
            entries.emplace_back(setup::kTunerCountries[i].name, setup::kTunerCountries[i].entry);
        ExactKey(freq + "\\TVTCountry", {}, entries);
        for (const setup::TunerKey& key : setup::TunerTableKeys())
            ExactKey(freq + "\\" + key.path, key.values, {});
    }

    // Makes a key hold exactly these DWORD and string values; one line for a key that changed.
    void ExactKey(const std::string& path, const std::vector<setup::TunerValue>& numbers,
                  const std::vector<std::pair<std::string, std::string>>& texts) {
        HKEY key = nullptr;
        LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr);
        if (rc != ERROR_SUCCESS) {
            SetLastError(static_cast<DWORD>(rc));
            Failed("cannot open HKLM\\" + path);
            return;
        }
        int written = 0, removed = 0;
        std::vector<std::string> wantedNames;
        // Writes one value if it differs, with the same oversized buffer as SetValue. The name is
        // noted before the comparison, so that a value found unchanged, or one whose write failed,
        // is not taken for a stale one below.
        auto put = [&](const std::string& name, DWORD type, const std::vector<BYTE>& data) {
            wantedNames.push_back(name);
            std::vector<BYTE> current(data.size() + 1);
            DWORD currentType = 0, size = static_cast<DWORD>(current.size());
            const LONG found = RegQueryValueExA(key, name.c_str(), nullptr, &currentType, current.data(), &size);
            current.resize(found == ERROR_SUCCESS ? size : 0);
            if (found == ERROR_SUCCESS && currentType == type && current == data)
                return;
            if (RegSetValueExA(key, name.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size())) ==
                ERROR_SUCCESS)
                ++written;
            else
                Failed("cannot write HKLM\\" + path + " " + name);
        };
        for (const setup::TunerValue& v : numbers)
            put(v.name, REG_DWORD,
                std::vector<BYTE>(reinterpret_cast<const BYTE*>(&v.value),
                                  reinterpret_cast<const BYTE*>(&v.value + 1)));
        for (const auto& [name, text] : texts) {
            std::vector<BYTE> data(text.begin(), text.end());
            data.push_back(0);
            put(name, REG_SZ, data);
        }
        // The stale names are gathered first and deleted afterwards. Deleting during the
        // enumeration would shift the remaining values to lower indexes, and the next index would
        // skip one.
        std::vector<std::string> stale;
        for (DWORD i = 0;; ++i) {
            char name[256];
            // The call overwrites length with the length of the name found, so it has to be set to
            // the full buffer size again for each value.
            DWORD length = sizeof name;
            if (RegEnumValueA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            bool wanted = false;
            // Registry value names ignore case. An exact comparison could see a kept name that is
            // stored in other letters as stale and delete the value that was just matched or
            // written.
            for (const std::string& w : wantedNames)
                wanted = wanted || EqualNoCase(w, name);
            if (!wanted)
                stale.push_back(name);
        }
        for (const std::string& name : stale)
            if (RegDeleteValueA(key, name.c_str()) == ERROR_SUCCESS)
                ++removed;
        RegCloseKey(key);
        // The key as a whole counts once in the summary, however many values were touched.
        if (written || removed)
            Changed("table", "HKLM\\" + path + ": " + std::to_string(written) + " written, " + std::to_string(removed) +
                                 " removed");
        else
            ++unchanged_;
    }

    // The loop stops at the first difference or at the end of the shorter text, and the last line
    // then requires both to have ended: "Band" and "BAND" are equal, "Band" and "Bands" are not.
    // The casts matter because tolower is undefined for negative char values.
    static bool EqualNoCase(const std::string& a, const char* b) {
        std::size_t i = 0;
        for (; i < a.size() && b[i]; ++i)
            if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
                return false;
        return i == a.size() && b[i] == 0;
    }

    // The service keys of the linked kernel drivers, and the order of their groups.
    void Drivers(const std::vector<const setup::LayoutEntry*>& linked) {
        bool any = false;
        for (std::size_t i = 0; i < setup::kDriverServiceCount; ++i) {
            const setup::DriverService& d = setup::kDriverServices[i];
            bool installed = false;
            // A service is written only when its image was linked as a Driver entry, so no key
            // names a driver that this run did not put in place. The names are compared with case.
            for (const auto* entry : linked)
                installed = installed || (entry->kind == setup::Kind::Driver && std::strcmp(entry->name, d.image) == 0);
            if (!installed)
                continue;
            any = true;
            std::string key = std::string("SYSTEM\\CurrentControlSet\\Services\\") + d.service;
            Value(key.c_str(), "Type", 1u);         // kernel driver
            Value(key.c_str(), "Start", 1u);        // system start
            Value(key.c_str(), "ErrorControl", 1u); // normal
            Value(key.c_str(), "ImagePath", std::string("System32\\drivers\\") + d.image);
            Value(key.c_str(), "Group", d.group);
            Value(key.c_str(), "Tag", static_cast<DWORD>(d.tag));
        }
        // With at least one driver installed the full group list is written, including groups that
        // have no installed driver. The value is replaced as a whole, not merged with an earlier
        // list.
        if (any)
            MultiValue(
                "SYSTEM\\CurrentControlSet\\Control\\ServiceGroupOrder", "List",
                std::vector<std::string>(setup::kServiceGroups, setup::kServiceGroups + setup::kServiceGroupCount));
    }

    // The TV-services store's week is fixed to the date given, or follows today (read at its registration).
    void GuideWeek() {
        if (!guideWeekStart_.empty()) {
            Value(kGuideKey, "WeekStart", guideWeekStart_);
            return;
        }
        // Without a date, a "WeekStart" left by an earlier run has to go, or the guide would stay
        // on that fixed week. The key is opened rather than created: if it does not exist there is
        // nothing to remove. A value that is already missing is no error and is not counted.
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kGuideKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
            return;
        const LONG rc = RegDeleteValueA(key, "WeekStart");
        RegCloseKey(key);
        if (rc == ERROR_SUCCESS)
            Changed("value", std::string("HKLM\\") + kGuideKey + " \"WeekStart\" removed");
    }

    void Version(const setup::LayoutEntry& e) {
        telvio::win32::VersionRecord record;
        // Programs are marked as applications and kernel drivers as drivers; every other kind,
        // resource modules included, is marked as a DLL.
        record.fileType = e.kind == setup::Kind::Program ? VFT_APP : e.kind == setup::Kind::Driver ? VFT_DRV : VFT_DLL;
        std::string name = e.name;
        record.strings = {
            {"CompanyName", "Vorkel"},
            {"FileDescription", e.description},
            {"FileVersion", setup::kProductVersion},
            {"InternalName", name.substr(0, name.rfind('.'))},
            {"OriginalFilename", name},
            {"ProductName", "Telvio"},
            {"ProductVersion", setup::kProductVersion},
        };
        std::string target = Join(e.folder, e.name);
        bool changed = false;
        if (!telvio::win32::SetFileVersionRecord(target, record, &changed))
            Failed("cannot write the version record of " + target);
        else if (changed)
            Changed("version", target + " " + setup::kProductVersion);
        else
            ++unchanged_;
    }

    // Loads the installed module by its Windows path and calls its own registration function. A
    // module that cannot be loaded, lacks the function or returns a failure code is counted as
    // failed, and Run goes on with the next entry.
    void Register(const setup::LayoutEntry& e) {
        std::string target = Join(e.folder, e.name);
        HMODULE module = LoadLibraryA(target.c_str());
        if (!module) {
            Failed("cannot load " + target);
            return;
        }
        using RegisterServer = HRESULT (*)();
        auto entry =
            reinterpret_cast<RegisterServer>(reinterpret_cast<void*>(GetProcAddress(module, "DllRegisterServer")));
        if (!entry) {
            Failed(target + " has no DllRegisterServer");
        } else {
            // DllRegisterServer does not tell whether it changed anything, so the change count of
            // the machine hive is compared before and after the call. It is read after loading, so
            // writes made while the module loads are not counted as registration.
            const auto before = telvio::win32::HiveChangeCount(HKEY_LOCAL_MACHINE);
            HRESULT hr = entry();
            if (FAILED(hr)) {
                // Failed prints the last error as an unsigned decimal, so an HRESULT such as
                // 0x80004005 appears as 2147500037.
                SetLastError(static_cast<DWORD>(hr));
                Failed("DllRegisterServer of " + target + " failed");
            } else if (telvio::win32::HiveChangeCount(HKEY_LOCAL_MACHINE) != before) {
                Changed("register", target);
            } else {
                ++unchanged_;
            }
        }
        // Reached on each path after a successful load, and only once the entry point has
        // returned, since its code lives in the module.
        FreeLibrary(module);
    }

    // The classes of a module that has no DllRegisterServer of its own.
    void RegisterClasses(const setup::LayoutEntry& e) {
        const std::string path = Join(e.folder, e.name);
        // One module may own several rows of the table, so the loop does not stop at the first
        // match. Module names are compared with case, so a row has to spell its name exactly as
        // the layout entry does; a module without rows gets nothing written.
        for (std::size_t i = 0; i < setup::kComClassCount; ++i) {
            const setup::ComClass& c = setup::kComClasses[i];
            if (std::strcmp(c.module, e.name) != 0)
                continue;
            const std::string key = std::string("Software\\Classes\\CLSID\\") + c.clsid;
            Value(key.c_str(), "", c.name);
            Value((key + "\\InprocServer32").c_str(), "", path);
            Value((key + "\\InprocServer32").c_str(), "ThreadingModel", c.threadingModel);
        }
    }

    static constexpr const char* kLogName = "telvio-setup.log";
    static constexpr const char* kGuideKey = "SOFTWARE\\TV Services\\Guide";

    fs::path bin_, lib_;
    std::string guideWeekStart_;
    std::FILE* log_ = stdout;
    // changed_ and unchanged_ are for the summary only, notBuilt_ counts missing build outputs,
    // and failed_ alone sets the exit status.
    int changed_ = 0, unchanged_ = 0, notBuilt_ = 0, failed_ = 0;
};

// A "YYYY-MM-DD" date of the calendar.
bool IsDate(const std::string& text) {
    int year = 0, month = 0, day = 0;
    char end = 0;
    // The length and the two dashes fix the layout. The trailing %c must find nothing, so sscanf
    // has to return exactly 3. The month range is checked here because it becomes the index into
    // kDays below.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-' ||
        std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &year, &month, &day, &end) != 3 || year < 1970 || month < 1 ||
        month > 12 || day < 1)
        return false;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // February gets a 29th day in leap years: 2024-02-29 passes and 2024-02-30 does not, while
    // 2100-02-29 fails because 2100 is divisible by 100 but not by 400.
    return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

// The prefix is a folder, made here when missing; anything else is one error, before any work.
bool PrefixUsable() {
    const fs::path prefix = telvio::win32::PrefixRoot();
    std::error_code ec;
    const auto status = fs::status(prefix, ec);
    if (fs::exists(status) && !fs::is_directory(status)) {
        std::fprintf(stderr, "telvio-setup: the prefix %s (TELVIO_PREFIX) is a file, not a folder\n", prefix.c_str());
        return false;
    }
    // create_directories can return false without an error when there was nothing to create, so
    // only false together with a set error code is a failure.
    if (!fs::exists(status) && !fs::create_directories(prefix, ec) && ec) {
        std::fprintf(stderr, "telvio-setup: cannot make the prefix folder %s (TELVIO_PREFIX): %s\n", prefix.c_str(),
                     ec.message().c_str());
        return false;
    }
    // Making entries in a folder needs both write and search permission on it.
    if (access(prefix.c_str(), W_OK | X_OK) != 0) {
        std::fprintf(stderr, "telvio-setup: the prefix folder %s (TELVIO_PREFIX) is not writable: %s\n", prefix.c_str(),
                     std::strerror(errno));
        return false;
    }
    return true;
}

} // namespace

// The exit status is 0 on success, 1 from Run when a step failed, and 2 for bad arguments, a
// missing build or an unusable prefix. The drive calls supply their own status.
int main(int argc, char** argv) {
    fs::path build;
    std::string guideWeekStart;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--drive") {
            // Every following X=... is a drive; none lists the table.
            int status = 0;
            bool any = false;
            // An argument belongs to --drive as long as it contains "="; the first one without it
            // ends the list and is read as an ordinary option.
            while (i + 1 < argc && std::string(argv[i + 1]).find('=') != std::string::npos) {
                any = true;
                // A drive that fails does not stop the ones after it. The last non-zero status is
                // kept and ends the program once this group is done.
                if (int s = setup::SetDrive(argv[++i]))
                    status = s;
            }
            if (!any)
                return setup::ListDrives();
            if (status)
                return status;
            continue;
        }
        if (arg == "--build" && i + 1 < argc) {
            build = argv[++i];
        } else if (arg == "--guide-week-start" && i + 1 < argc) {
            guideWeekStart = argv[++i];
            if (!IsDate(guideWeekStart)) {
                std::fprintf(stderr, "telvio-setup: the guide's week start \"%s\" is not a date (YYYY-MM-DD)\n",
                             guideWeekStart.c_str());
                return 2;
            }
        } else if (arg == "-h" || arg == "--help") {
            std::printf("%s", kUsage);
            return 0;
        } else {
            std::fprintf(stderr, "telvio-setup: unknown argument \"%s\"\n\n%s", arg.c_str(), kUsage);
            return 2;
        }
    }
    // Parsing goes on after a --drive group, so that several groups work and a wrong argument is
    // still reported. This second look then ends the program before the install, even when --build
    // was given too.
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--drive")
            return 0; // drives only
    std::error_code ec;
    // The link leads to the running program, and going up twice drops its name and bin/:
    // /b/bin/telvio-setup gives /b.
    if (build.empty())
        build = fs::canonical("/proc/self/exe", ec).parent_path().parent_path();
    // ec is tested first because it may still hold the failure of canonical above; the
    // is_directory call then reuses it.
    if (ec || !fs::is_directory(build / "bin", ec)) {
        std::fprintf(stderr, "telvio-setup: %s holds no bin/ folder of a build\n", build.c_str());
        return 2;
    }
    if (!PrefixUsable())
        return 2;
    // The path is made absolute so that the build folders do not depend on the current folder.
    return Installer(fs::absolute(build), guideWeekStart).Run();
}
