// The main program's one application object.
#include "KestoApp.h"

CKestoApp theApp;
