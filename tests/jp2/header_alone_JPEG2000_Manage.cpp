// Compiles the header on its own: it must include everything it uses.
#include "jp2/JPEG2000_Manage.h"
