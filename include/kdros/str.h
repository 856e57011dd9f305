/* kdrCmnOS str entries. */
#ifndef KDROS_STR_H
#define KDROS_STR_H
#include "entry.h"

#endif
