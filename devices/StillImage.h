// The scaler filter's still-picture interface as the graph wrapper calls it: the scaler's own declaration,
// shared by the card's filters and the main program.
#pragma once

#include "vtfilters/ScalerInterfaces.h"
