// Everything a filter module includes: the interfaces, identifiers and results of the media framework and the
// base classes.
#pragma once

#include "dshow/amfilter.h"
#include "dshow/amvideo.h"
#include "dshow/asyncrdr.h"
#include "dshow/axextend.h"
#include "dshow/combase.h"
#include "dshow/control.h"
#include "dshow/ctlutil.h"
#include "dshow/evcode.h"
#include "dshow/mtype.h"
#include "dshow/pullpin.h"
#include "dshow/reftime.h"
#include "dshow/renbase.h"
#include "dshow/source.h"
#include "dshow/strmctl.h"
#include "dshow/strmif.h"
#include "dshow/transfrm.h"
#include "dshow/transip.h"
#include "dshow/uuids.h"
#include "dshow/vfwmsgs.h"
#include "dshow/wxutil.h"
