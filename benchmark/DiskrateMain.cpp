// The program's one application object.
#include "DiskTstApp.h"

CDiskTstApp theApp;
