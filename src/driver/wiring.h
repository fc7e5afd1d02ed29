// The one place where modules that must not know each other are connected:
// hooks a lower room calls are installed here, once, at start-up.
#pragma once

namespace trov {

// Called by the driver before the archive is set up.
void wire_modules();

}  // namespace trov
