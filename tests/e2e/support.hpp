// What an end-to-end suite includes: running the built program, files and their encodings,
// the vault file read and edited behind the program's back, and vaults to test on.
#pragma once

#include "encodings.hpp"
#include "files.hpp"
#include "run.hpp"
#include "spawn.hpp"
#include "temp_dir.hpp"
#include "test_vault.hpp"
#include "vault_db.hpp"
