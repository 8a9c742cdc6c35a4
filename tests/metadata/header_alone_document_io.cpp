// Each public header compiles on its own.
#include "metadata/document_io.h"
