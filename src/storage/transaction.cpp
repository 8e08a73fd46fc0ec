#include "tarnwell/storage/store.hpp"

#include "statement.hpp"
#include "tarnwell/contracts/try.hpp"

namespace tarnwell::storage {

Transaction::Transaction(Transaction&& other) noexcept : m_db(other.m_db), m_finished(other.m_finished) {
  other.m_finished = true;
}

Transaction::~Transaction() {
  if (!m_finished && in_transaction(Connection(m_db))) {
    std::ignore = execute_batch(Connection(m_db), "ROLLBACK");  // nothing useful to do if this fails
  }
}

std::expected<void, StorageError> Transaction::commit() {
  m_finished = true;
  auto r = execute_batch(Connection(m_db), "COMMIT");
  if (!r.has_value() && in_transaction(Connection(m_db))) {
    std::ignore = execute_batch(Connection(m_db), "ROLLBACK");  // the commit error is the one to report
  }
  return r;
}

}  // namespace tarnwell::storage
