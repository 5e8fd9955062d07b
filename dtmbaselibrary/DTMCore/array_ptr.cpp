#include "DTMCore/array_ptr.h"

// The one form the library uses, made once here.
template class array_ptr<unsigned char>;
