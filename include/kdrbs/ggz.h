/* kdrCmnBS ggz exports. */
#ifndef KDRBS_GGZ_H
#define KDRBS_GGZ_H
#include "../kdr_common.h"

#endif
