/* kdrCmnOS file entries. */
#ifndef KDROS_FILE_H
#define KDROS_FILE_H
#include "entry.h"

#endif
