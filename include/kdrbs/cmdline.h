/* kdrCmnBS cmdline exports. */
#ifndef KDRBS_CMDLINE_H
#define KDRBS_CMDLINE_H
#include "../kdr_common.h"

#endif
