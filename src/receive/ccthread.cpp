#include "receive/receive.h"

namespace brantok {

int ThreadFile(const char* /*infile*/) {
    return 0;
}

}  // namespace brantok
