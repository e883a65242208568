#include "app/start.h"

namespace qorvale {

int start(int, char**) { return 0; }

}  // namespace qorvale
