#pragma once
// Setup's wiring: the services, session hooks, dependents counter and
// locators the lower layers reach up through. `main` and the tests both call
// WireSetup, so neither an entry point nor a fixture can forget one and
// quietly take a weaker path.

// Sets every service and hook of a Setup process; calling it again is harmless.
void WireSetup();
