// libborvane.so is assembled from the kernel's layer libraries; this file only gives
// the shared library target a source of its own.
#include "borvane.h"
