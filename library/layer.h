// Every header of library/ includes this one first. The code beneath the library object
// (engines/) is built with FLASHLINK_BELOW_LIBRARY, so that an include of library/ there
// stops the build instead of turning the layers round.
#pragma once

#if defined(FLASHLINK_BELOW_LIBRARY)
#error "library/ sits above this code: engines/ may not include it"
#endif
