// The install layout. A deliverable that the build has not produced is skipped, so entries can be listed
// before their code exists; add new deliverables here.
#include "Layout.h"

namespace setup {

const char* const kFolders[] = {
    kAppFolder,          kDriverFolder,       kWindowsFolder,  kSystemFolder,
    kKernelDriverFolder, "C:\\WINDOWS\\TEMP", kTeletextFolder, kTVViewerFolder,
};
const std::size_t kFolderCount = sizeof kFolders / sizeof kFolders[0];

const LayoutEntry kLayout[] = {
    // Programs.
    {kAppFolder, "Telvio.exe", Kind::Program, "Telvio TV and video capture"},
    {kAppFolder, "Tuneway.exe", Kind::Program, "Telvio setup wizard"},
    {kAppFolder, "Scheduler.exe", Kind::Program, "Telvio recording scheduler"},
    {kAppFolder, "Diskrate.exe", Kind::Program, "Telvio disk benchmark"},
    // Outside programs the system starts (their stand-ins).
    {kSystemFolder, "sndvol32.exe", Kind::Program, "Volume control"},
    {kTeletextFolder, "VkTtx.exe", Kind::Program, "Teletext viewer"},
    {kTVViewerFolder, "tvx.exe", Kind::Program, "TV viewer"},

    // Resource libraries: the string library and the looks.
    {kAppFolder, "KestoStr.dll", Kind::Resources, "Telvio string library"},
    {kAppFolder, "KestoBmpVorkel.dll", Kind::Resources, "Telvio look"},
    {kAppFolder, "KestoBmpNoctis.dll", Kind::Resources, "Telvio look Noctis"},
    {kAppFolder, "Vorkel.AVI", Kind::Resources, "Telvio About box animation", "../bin/Vorkel.AVI"},
    {kAppFolder, "Tavrel.ttf", Kind::Resources, "Telvio indicator font", "../bin/Tavrel.ttf"},

    // Time shift.
    {kAppFolder, "Lagline.dll", Kind::ComServer, "Time-shift graph builder"},
    {kAppFolder, "Lagsplit.ax", Kind::ComServer, "Time-shift splitter"},
    {kAppFolder, "Lagenc.ax", Kind::ComServer, "Time-shift encoder"},

    // The MPEG codec kit: the encoder core, the encoder filter and the playback filters.
    {kAppFolder, "ZMXEncCore.dll", Kind::Library, "MPEG encoder core", "libtelvio_codeckit_encoder.so"},
    {kAppFolder, "ZMXConfig.dll", Kind::Library, "MPEG encoder settings library"},
    {kAppFolder, "MotivaEnc.dll", Kind::Library, "MPEG encoder filter library (registered by Lagenc.ax)"},
    {kAppFolder, "Mpeg2Cap.ax", Kind::ComServer, "MPEG-2 capture filter"},
    {kAppFolder, "ZedevMpeg.ax", Kind::ComServer,
     "MPEG video and audio decoders, splitter, mixer and time-shift source"},

    // ActiveX controls.
    {kAppFolder, "Pictra.ocx", Kind::ComServer, "Pictra ActiveX Control module"},
    {kAppFolder, "Raxen.ocx", Kind::ComServer, "Raxen ActiveX Control module"},
    {kAppFolder, "Tempio.ocx", Kind::ComServer, "Tempio OLE Control module"},
    // The maker's outside controls the skinned dialogs and panels are built from.
    {kSystemFolder, "Quorvel.ocx", Kind::ComServer, "Picture buttons control"},
    {kSystemFolder, "Fendra.ocx", Kind::ComServer, "Edit field control"},
    {kSystemFolder, "Lumeth.ocx", Kind::ComServer, "Text label control"},
    {kSystemFolder, "Brisko.ocx", Kind::ComServer, "Level bar control"},
    {kSystemFolder, "Sarvil.ocx", Kind::ComServer, "Time-shift bar control"},

    // Capture-path filters and their property pages.
    {kAppFolder, "Intaka.ax", Kind::ComServer, "Video input filter"},
    {kAppFolder, "Scaler.ax", Kind::ComServer, "Scaler and overlay filter"},
    {kAppFolder, "VTMJPG.ax", Kind::ComServer, "Hardware MJPEG decoder"},
    {kAppFolder, "Stillo.ax", Kind::ComServer, "Bitmap source filter"},
    {kAppFolder, "Depthor.ax", Kind::ComServer, "Bit-depth filter"},
    {kAppFolder, "Prop.dll", Kind::ClassLibrary, "Filter property pages"},

    // Cut-list playback.
    {kAppFolder, "Trimora.ax", Kind::ComServer, "Cut-list source filter"},
    {kAppFolder, "Orvis.ax", Kind::ComServer, "Cut-list source filter"},
    {kAppFolder, "Plavo.dll", Kind::Library, "Cut-list playback plug-in"},

    // The card: its API, the capture driver, the codec library and the kernel drivers.
    {kSystemFolder, "VTAPI.dll", Kind::Library, "Veltrane card API"},
    {kSystemFolder, "VTVCAP32.dll", Kind::Library, "Veltrane capture driver"},
    // The capture driver loads the card API from the driver folder ("DrvPath"): the same module, linked there.
    {kDriverFolder, "VTAPI.dll", Kind::Library, "Veltrane card API"},
    {kDriverFolder, "VTIcmExt.DLL", Kind::Library, "Veltrane software MJPEG codec"},
    {kKernelDriverFolder, "vt2ctrl.sys", Kind::Driver, "Veltrane board control driver"},
    {kKernelDriverFolder, "vt2mjpeg.sys", Kind::Driver, "Veltrane MJPEG driver"},
    {kKernelDriverFolder, "vt2vbi.sys", Kind::Driver, "Veltrane VBI driver"},

    // The display card's drivers the card's drivers reach: its I/O module and its video-port driver.
    {kKernelDriverFolder, "pellix.sys", Kind::Driver, "Display I/O module", "libtelvio_display_pellix.so"},
    {kKernelDriverFolder, "vtvideo.sys", Kind::Driver, "Display video port", "libtelvio_display_video.so"},

    // The media framework's graph manager and system filters (created by class id).
    {kSystemFolder, "tvdshow.ax", Kind::ComServer, "Media framework system filters", "libtelvio_dshow_filters.so"},
    {kSystemFolder, "tvolepg.dll", Kind::ComServer, "Stock font and colour property pages",
     "libtelvio_com_stockpages.so"},

    // Outside components the system loads by name.
    // The TV-services component: its registration also lays out the program guide's store.
    {kSystemFolder, "tvsvcs.dll", Kind::ComServer, "TV services", "libtelvio_tvservices.so"},
    {kSystemFolder, "cpuinf32.dll", Kind::Library, "CPU information library"},
    {kSystemFolder, "User32.dll", Kind::Library, "Window system", "libtelvio_user.so"},
    {kSystemFolder, "RichEd32.dll", Kind::Library, "Rich edit control", "libtelvio_richedit.so"},
    {kSystemFolder, "shell32.dll", Kind::ComServer, "Shell links", "libtelvio_shell_links.so"},
};
const std::size_t kLayoutCount = sizeof kLayout / sizeof kLayout[0];

// The property pages of the video-input filter: their library exports only its class factory.
const ComClass kComClasses[] = {
    {"Prop.dll", "{4E237C10-46E0-11CF-8967-0020AF39E2AE}", "Video Source", "Both"},
    {"Prop.dll", "{4E237C11-46E0-11CF-8967-0020AF39E2AE}", "Video Attributes", "Both"},
    {"Prop.dll", "{4E237C12-46E0-11CF-8967-0020AF39E2AE}", "Audio Attributes", "Both"},
    {"Prop.dll", "{4E237C13-46E0-11CF-8967-0020AF39E2AE}", "TV Tuner", "Both"},
    {"Prop.dll", "{CAFA2C42-83FA-11D0-9BE9-0020AF39E2AE}", "Video Output", "Both"},
    {"Prop.dll", "{CAFA2C43-83FA-11D0-9BE9-0020AF39E2AE}", "Capture Attributes", "Both"},
};
const std::size_t kComClassCount = sizeof kComClasses / sizeof kComClasses[0];

// The display card's drivers come up before the capture card's, which need them.
const char* const kServiceGroups[] = {"Video", "Veltrane Capture"};
const std::size_t kServiceGroupCount = sizeof kServiceGroups / sizeof kServiceGroups[0];

const DriverService kDriverServices[] = {
    {"pellix", "pellix.sys", "Video", 1},
    {"vtvideo", "vtvideo.sys", "Video", 2},
    {"vt2ctrl", "vt2ctrl.sys", "Veltrane Capture", 1},
    {"vt2mjpeg", "vt2mjpeg.sys", "Veltrane Capture", 2},
    {"vt2vbi", "vt2vbi.sys", "Veltrane Capture", 3},
};
const std::size_t kDriverServiceCount = sizeof kDriverServices / sizeof kDriverServices[0];

} // namespace setup
