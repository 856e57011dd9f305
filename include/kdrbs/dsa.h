/* kdrCmnBS dsa exports. */
#ifndef KDRBS_DSA_H
#define KDRBS_DSA_H
#include "../kdr_common.h"

#endif
