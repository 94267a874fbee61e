#include "receive/prsdate.h"

namespace brantok {

void ParseDate(char*) {}

}  // namespace brantok
