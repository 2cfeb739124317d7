#pragma once
// The silent workflow's checks before anything is written to the machine,
// and the install run: local copies of removable-media payloads, the install
// folder and its validation, the start-menu folder, the cumulative disk
// space (a warning only), the preflight conflict and dependency messages.
// The pieces are free functions over the session so that each can be
// checked alone; the driver's CheckAndInstall stage strings them together
// with the process, requirement, hook, simulation and install-loop steps.
#include <string>
#include <vector>

class InstallerSession;
class LogAppender;
class SessionPayload;

// The selected payloads whose files lie on a media volume must have a local
// copy: each missing one is logged (DS011), then DW045. False when any was
// missing.
bool CheckLocalPayloadCopies(InstallerSession& session, LogAppender* logger);

// "driverINSTALLDIR" takes "INSTALLDIR"; the session then settles
// "INSTALLDIR" for the driver payload (its fixed folder, tokens expanded),
// and "driverINSTALLDIR" follows it. Nothing is settled without a driver.
void SettleInstallDir(InstallerSession& session);

// Validates the install folder: 0 when it may be used, 22 for a path that
// is not well formed, is a volume's root, or lies on a volume that is not
// local or not writable (or on no volume at all), 10 for a case-sensitive
// volume. Each refusal is logged at level 1 with DW041.
int ValidateInstallDir(const std::string& installDir, LogAppender* logger);

// The driver's "StartMenuProgramsSubFolder" installer property, else
// "Velmo" in suite mode, else empty.
std::string ChooseStartMenuFolder(InstallerSession& session);

// The cumulative disk-space check of the ordered payloads as a warning: a
// shortage, or a check that could not be made, logs DW048 at level 3 and
// makes the install loop check each payload. True when everything fits.
// Never throws.
bool CheckCumulativeDiskSpaceWarning(InstallerSession& session, const std::vector<SessionPayload*>& ordered,
                                     LogAppender* logger);

// One message per conflict the preflight simulation found: "<name> cannot
// be installed alongside <other name or code>". `anyResult` tells whether
// any record has an operation result.
void AppendPreflightConflicts(InstallerSession& session, std::vector<std::string>& messages, bool& anyResult);

// One message per unmet dependency: "<name> depends on <product> to be
// installed.". The number appended.
int AppendUnmetDependencies(InstallerSession& session, int installerMode, std::vector<std::string>& messages);
