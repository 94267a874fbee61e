#include "receive/pickfldr.h"

namespace brantok {

void SelectFolder() {}
void MatchNewsgroupExact(const char*) {}
void MatchNewsgroupSubstring(const char*) {}

}  // namespace brantok
