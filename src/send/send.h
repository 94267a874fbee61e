// The send job: outbox messages become spool files.
#pragma once

namespace brantok {

// Converts every outbox message; returns how many were converted.
int MakeOutgoing();

}  // namespace brantok
