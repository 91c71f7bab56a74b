// A card API that exports every name the capture driver binds except "VTVcapFini"; each entry fails. The
// driver must refuse to load over it although it never calls the missing entry.
#define VCAP_REQUIRED(name)                                                                                            \
    extern "C" __attribute__((visibility("default"))) long name() {                                                    \
        return 1;                                                                                                      \
    }
#define VCAP_OPTIONAL(name) VCAP_REQUIRED(name)
#define VTVcapFini VTVcapFiniMissing
#include "VcapApiNames.h"
