/* kdrCmnBS ini exports. */
#ifndef KDRBS_INI_H
#define KDRBS_INI_H
#include "../kdr_common.h"

#endif
