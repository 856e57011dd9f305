/* kdrCmnBS codec exports. */
#ifndef KDRBS_CODEC_H
#define KDRBS_CODEC_H
#include "../kdr_common.h"

#endif
