/* kdrCmnBS strutil exports. */
#ifndef KDRBS_STRUTIL_H
#define KDRBS_STRUTIL_H
#include "../kdr_common.h"

#endif
