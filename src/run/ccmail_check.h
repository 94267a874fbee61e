// The guard against a running cc:Mail.
#pragma once

namespace brantok {

class SystemManager;

// true when the HP System Manager is resident.
bool system_manager_present(const SystemManager& sm);
// Returns when cc:Mail is closed or has no task record; otherwise ends the
// run.
void check_ccmail(const SystemManager& sm);

}  // namespace brantok
