#pragma once
// The preflight simulation: the run's operations walked through an install
// operations queue exactly as the install loop walks them, without running
// any payload operation. Each payload handed out gets the payload-database
// rows a successful operation would write, in one transaction, and an
// operation result saying whether that write worked (status 0, else 2), so
// that conflicts and failed dependencies show before anything is installed.
// The transaction is rolled back unless the session property
// "simulationMode" is "1"; the payload and product-configuration databases
// are kept as "_preserved" copies while the walk runs.
//
// The results are the simulation's only; a real run must not report them.
// DropSimulatedResults takes them (and the failures they passed on) away
// again once the workflow has read them. Main thread only.
class InstallerSession;

// Always 0.
int SimulatePayloadOperations(InstallerSession* session);

// Unless the session property "simulationMode" is "1": clears every record's
// operation result and failed-dependency lists, so that the install loop
// starts from nothing and a payload it never reaches has no result. True
// when the results were dropped.
bool DropSimulatedResults(InstallerSession* session);
