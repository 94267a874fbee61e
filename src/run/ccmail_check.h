// The guard against a running cc:Mail.
#pragma once

namespace brantok {

// 1 when the HP System Manager is resident, 0 when not.
int CheckSysMgr();
// Returns when cc:Mail is closed or has no task record; otherwise ends the
// run.
void check_ccmail();

}  // namespace brantok
