// The toolkit's one process-wide step: libsodium picks its fastest implementations for
// this processor and readies its random source. Run once, before any other call.
#pragma once

namespace tarnwell::crypto {

// False when the library cannot be initialised (it then must not be used).
[[nodiscard]] bool initialise();

}  // namespace tarnwell::crypto
