/* kdrCmnBS authenticode exports. */
#ifndef KDRBS_AUTHENTICODE_H
#define KDRBS_AUTHENTICODE_H
#include "../kdr_common.h"

#endif
