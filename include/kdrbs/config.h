/* kdrCmnBS config exports. */
#ifndef KDRBS_CONFIG_H
#define KDRBS_CONFIG_H
#include "../kdr_common.h"

#endif
