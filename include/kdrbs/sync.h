/* kdrCmnBS sync exports. */
#ifndef KDRBS_SYNC_H
#define KDRBS_SYNC_H
#include "../kdr_common.h"

#endif
