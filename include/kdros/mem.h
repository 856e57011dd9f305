/* kdrCmnOS mem entries. */
#ifndef KDROS_MEM_H
#define KDROS_MEM_H
#include "entry.h"

#endif
