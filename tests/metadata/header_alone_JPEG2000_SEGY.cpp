// Each public header compiles on its own.
#include "metadata/JPEG2000_SEGY.h"
