// Compiled with what a plugin links; the SDK's own header must resolve, or
// the other probe's failure would prove nothing.
#include "pluginsdk/pluginsdk.h"
