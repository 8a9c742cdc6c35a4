// Compiles the header on its own: it must include everything it uses.
#include "jp2/gzip_codec.h"
