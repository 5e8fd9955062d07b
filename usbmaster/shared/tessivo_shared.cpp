// libtessivo.so is the whole of tessivo_core, linked in entire; its exports are the IOL_
// functions of tessivo.h (see tessivo.map). Nothing else is defined for the shared build.
#include "tessivo.h"
