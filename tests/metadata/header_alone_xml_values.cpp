// Each public header compiles on its own.
#include "metadata/xml_values.h"
