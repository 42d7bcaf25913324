/*
 * Writes the three linked rows that make up a chat attachment straight into the library database,
 * without going through any command. The order is conversation, message, attachment, since the
 * later rows carry the id of the earlier ones. Any failing step throws, which ends the test that
 * asked for the row.
 */
#include "attachment_rows.hpp"

#include <stdexcept>

#include "library/library_database.hpp"
#include "library/library_env.hpp"
#include "sqlite/connection.hpp"
#include "support/process_tree.hpp"

namespace velmora::attachments::testing {

void record_attachment_row(const std::filesystem::path& data_dir, const AttachmentRowSpec& row) {
  library::LibraryEnv env{{}, velmora::test::kept(), {}, {}};
  env.app_data_dir = data_dir;
  auto db = library::open_library_db(env);
  if (!db) throw std::runtime_error(db.error());
  // Ignoring a duplicate lets several attachments share one conversation; its first row stays as
  // it was.
  auto done = db->run("INSERT OR IGNORE INTO chat_conversations (id, title, model, created_at, updated_at) "
                      "VALUES (?1, 't', 'm', 1, 1)",
                      row.conversation);
  if (!done) throw std::runtime_error(done.error());
  done = db->run("INSERT INTO chat_messages (id, conversation_id, role, status, created_at) VALUES (?1, ?2, ?3, 'done', ?4)",
                 row.message, row.conversation, row.role, row.created_at);
  if (!done) throw std::runtime_error(done.error());
  // Missing metadata stays an empty optional, distinct from a JSON null, which would dump as the
  // text "null".
  const std::optional<std::string> meta =
      row.metadata ? std::optional<std::string>(row.metadata->dump()) : std::nullopt;
  done = db->run("INSERT OR REPLACE INTO chat_attachments (id, message_id, type, path, metadata_json, created_at) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                 row.id, row.message, row.type, row.path.string(), meta, row.created_at);
  if (!done) throw std::runtime_error(done.error());
}

}  // namespace velmora::attachments::testing
