// Compiled with what a plugin links; this include must not resolve.
#include "hostrt/host.h"
