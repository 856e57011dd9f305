/* kdrCmnBS file exports. */
#ifndef KDRBS_FILE_H
#define KDRBS_FILE_H
#include "../kdr_common.h"

#endif
