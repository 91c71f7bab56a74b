// The scheduler's one application object.
#include "SchedulerApp.h"

CSchedulerApp theApp;
