// Shared test helpers (fakes, scripted views, temporary folders).
#include "support/scripted_views.h"
