/* kdrCmnOS dbg entries. */
#ifndef KDROS_DBG_H
#define KDROS_DBG_H
#include "entry.h"

#endif
