/* kdrCmnBS str exports. */
#ifndef KDRBS_STR_H
#define KDRBS_STR_H
#include "../kdr_common.h"

#endif
