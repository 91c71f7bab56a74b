// What the install step puts into the prefix: folders, and the built deliverables under their Windows names.
#pragma once

#include <cstddef>

namespace setup {

constexpr const char* kAppFolder = "C:\\Program Files\\Vorkel\\Telvio";
constexpr const char* kDriverFolder = "C:\\Program Files\\Vorkel\\Drivers";
constexpr const char* kSystemFolder = "C:\\WINDOWS\\SYSTEM32";
constexpr const char* kWindowsFolder = "C:\\WINDOWS";
constexpr const char* kKernelDriverFolder = "C:\\WINDOWS\\SYSTEM32\\drivers";
// The outside viewers the launch panels start, each in its own product's folder.
constexpr const char* kTeletextFolder = "C:\\Program Files\\Vorkel\\Quillet";
constexpr const char* kTVViewerFolder = "C:\\Program Files\\TV Viewer";

// The version every installed file reports in its version record.
constexpr const char* kProductVersion = "1.0.0.0";

enum class Kind {
    Program,      // an executable: found in the build as bin/<stem> or bin/<name>
    Library,      // a shared module: lib/lib<stem>.so, lib/<stem>.so or lib/<name>
    ComServer,    // a shared module that registers itself: its DllRegisterServer is called after linking
    Resources,    // a resource-only module (a compiled resource bundle): lib/<name> or lib/<stem>.res
    Driver,       // a kernel driver module, found like a library
    ClassLibrary, // a shared module that does not register itself: its classes in kComClasses are written
};

struct LayoutEntry {
    const char* folder; // Windows folder it is installed in
    const char* name;   // Windows file name
    Kind kind;
    const char* description;         // "FileDescription" of its version record
    const char* buildName = nullptr; // the build output's own name, when the naming rules do not find it
};

// A kernel driver's service: the key under HKLM\SYSTEM\CurrentControlSet\Services that the kernel loads it
// from, in group order and then tag order.
struct DriverService {
    const char* service; // the key name
    const char* image;   // file name in kKernelDriverFolder
    const char* group;   // one of kServiceGroups
    unsigned tag;        // order inside the group
};

// A COM class of a ClassLibrary module: HKCR\CLSID\{clsid} with the name, and its InprocServer32 with the
// module's installed path and the threading model.
struct ComClass {
    const char* module; // the LayoutEntry's Windows file name
    const char* clsid;  // "{...}"
    const char* name;
    const char* threadingModel;
};

extern const ComClass kComClasses[];
extern const std::size_t kComClassCount;

extern const char* const kServiceGroups[]; // load order of the groups
extern const std::size_t kServiceGroupCount;
extern const DriverService kDriverServices[];
extern const std::size_t kDriverServiceCount;

extern const char* const kFolders[];
extern const std::size_t kFolderCount;
extern const LayoutEntry kLayout[];
extern const std::size_t kLayoutCount;

} // namespace setup
