/* kdrCmnOS time entries. */
#ifndef KDROS_TIME_H
#define KDROS_TIME_H
#include "entry.h"

#endif
