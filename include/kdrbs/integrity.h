/* kdrCmnBS integrity exports. */
#ifndef KDRBS_INTEGRITY_H
#define KDRBS_INTEGRITY_H
#include "../kdr_common.h"

#endif
