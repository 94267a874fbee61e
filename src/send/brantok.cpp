#include "send/send.h"

namespace brantok {

int MakeOutgoing() {
    return 0;
}

}  // namespace brantok
